#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStore.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStoreError.hpp"

namespace quillmere {

inline constexpr const char* kRemoteTranscriptionCredentialService = "com.larkwell.quillmere.remote-transcription";

// The generic-password operations the store is built on; the desktop's Secret Service by default.
// Each throws quill::SecretServiceError on failure.
struct GenericPasswordOperations {
    std::function<std::optional<std::string>(std::string_view service, std::string_view account)> lookup;
    std::function<void(std::string_view service, std::string_view account, std::string_view password,
                       std::string_view label)>
        store;
    std::function<void(std::string_view service, std::string_view account)> clear;

    static GenericPasswordOperations secretService();
};

// Remote models' API keys in the system's secret store: one generic password per credential
// identifier (the account) under one service name. Keys are stored byte for byte; reading a missing
// item gives none, deleting one is no error. An actor: its operations run one at a time, each making
// its secret-store calls synchronously on the actor.
class KeychainRemoteModelCredentialStore final : public quill::Actor, public RemoteModelCredentialStore {
public:
    explicit KeychainRemoteModelCredentialStore(std::string service = kRemoteTranscriptionCredentialService,
                                                GenericPasswordOperations operations =
                                                    GenericPasswordOperations::secretService());

    const std::string& service() const { return service_; }

    asio::awaitable<std::optional<std::string>> apiKey(std::string credentialID) override;
    asio::awaitable<void> setAPIKey(std::string apiKey, std::string credentialID) override;
    asio::awaitable<void> deleteAPIKey(std::string credentialID) override;

    // The same operations run directly on the caller's thread.

    // Throws RemoteModelCredentialStoreError("load"). A stored value that is not UTF-8 reads as none.
    std::optional<std::string> loadAPIKey(const std::string& credentialID) const;
    // Stores or replaces the key. Throws RemoteModelCredentialStoreError("save").
    void saveAPIKey(const std::string& apiKey, const std::string& credentialID) const;
    // Throws RemoteModelCredentialStoreError("remove").
    void removeAPIKey(const std::string& credentialID) const;

private:
    std::string service_;
    GenericPasswordOperations operations_;
};

} // namespace quillmere
