#pragma once
// Shared pieces of the model library page tests.
#include <memory>
#include <stdexcept>
#include <string>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStore.hpp"

namespace quillmere::testing {

// A credential store that passes everything to another one, except that writes (and removals) fail while
// `failingWrites` (`failingRemovals`) is set, as a locked or broken keyring would.
class FailingCredentialStore final : public RemoteModelCredentialStore {
public:
    explicit FailingCredentialStore(std::shared_ptr<RemoteModelCredentialStore> inner) : inner_(std::move(inner)) {}
    asio::awaitable<std::optional<std::string>> apiKey(std::string id) override { return inner_->apiKey(std::move(id)); }
    asio::awaitable<void> setAPIKey(std::string key, std::string id) override {
        if (failingWrites) throw std::runtime_error(writeFailure);
        return inner_->setAPIKey(std::move(key), std::move(id));
    }
    asio::awaitable<void> deleteAPIKey(std::string id) override {
        if (failingRemovals) throw std::runtime_error("The keyring refused to remove the item.");
        return inner_->deleteAPIKey(std::move(id));
    }
    bool failingWrites = false;
    bool failingRemovals = false;
    std::string writeFailure = "Couldn't save the API key: the keyring is locked.";

private:
    std::shared_ptr<RemoteModelCredentialStore> inner_;
};

// Two profiles, "beta" and "Alpha", both dictating with the local model `modelID`.
inline AppConfig profilesUsingModelConfig(const std::string& modelID) {
    auto config = twoProfileConfig();
    config.profiles[0].name = "beta";
    config.profiles[1].name = "Alpha";
    for (auto& p : config.profiles) {
        p.selectedModelID = modelID;
        p.modelSelectionMode = ModelSelectionMode::manual;
        p.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, modelID};
    }
    return config;
}

} // namespace quillmere::testing
