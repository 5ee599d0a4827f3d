#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStore.hpp"

namespace quillmere {

// Keys of remote cleanup services in the credential store, under the model's id as upper-case UUID
// text (the account the remote transcription keys use). Keys never enter the configuration document.
// Errors of the store pass on unchanged.
class RemoteLLMKeyStore {
public:
    explicit RemoteLLMKeyStore(RemoteModelCredentialStore& credentialStore) : store_(credentialStore) {}

    static std::string credentialID(const quill::UUID& modelID) { return modelID.uuidString(); }

    // The stored keys of these models; a model without a stored key has no entry.
    asio::awaitable<std::unordered_map<quill::UUID, std::string>> apiKeys(std::vector<RemoteLLMModel> models);
    // The models with `apiKey` set from the store (none where nothing is stored).
    asio::awaitable<std::vector<RemoteLLMModel>> withAPIKeys(std::vector<RemoteLLMModel> models);
    asio::awaitable<void> setAPIKey(std::string apiKey, quill::UUID modelID);
    // Gives a duplicated model the key of its original; false when the original has none.
    asio::awaitable<bool> copyAPIKey(quill::UUID fromModelID, quill::UUID toModelID);
    // Removing a missing key is no error.
    asio::awaitable<void> deleteAPIKey(quill::UUID modelID);

private:
    RemoteModelCredentialStore& store_;
};

} // namespace quillmere
