#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"

#include <unicode/ustring.h>

#include "Platform/Secrets/SecretService.hpp"

namespace quillmere {
namespace {

bool isValidUTF8(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

template <typename Fn>
auto mapErrors(const char* operation, Fn&& fn) {
    try {
        return fn();
    } catch (const quill::SecretServiceError& error) {
        throw RemoteModelCredentialStoreError::keychainFailure(operation, error.code(), error.message());
    }
}

} // namespace

GenericPasswordOperations GenericPasswordOperations::secretService() {
    return {quill::secret_service::lookupPassword, quill::secret_service::storePassword,
            quill::secret_service::clearPassword};
}

KeychainRemoteModelCredentialStore::KeychainRemoteModelCredentialStore(std::string service,
                                                                       GenericPasswordOperations operations)
    : service_(std::move(service)), operations_(std::move(operations)) {}

asio::awaitable<std::optional<std::string>> KeychainRemoteModelCredentialStore::apiKey(std::string credentialID) {
    // The work is named before the await: GCC 12 mishandles capturing temporaries inside co_await.
    auto work = [this, id = credentialID] { return loadAPIKey(id); };
    co_return co_await isolated(work);
}

asio::awaitable<void> KeychainRemoteModelCredentialStore::setAPIKey(std::string apiKey, std::string credentialID) {
    auto work = [this, key = apiKey, id = credentialID] { saveAPIKey(key, id); };
    co_await isolated(work);
}

asio::awaitable<void> KeychainRemoteModelCredentialStore::deleteAPIKey(std::string credentialID) {
    auto work = [this, id = credentialID] { removeAPIKey(id); };
    co_await isolated(work);
}

std::optional<std::string> KeychainRemoteModelCredentialStore::loadAPIKey(const std::string& credentialID) const {
    auto value = mapErrors("load", [&] { return operations_.lookup(service_, credentialID); });
    if (!value || !isValidUTF8(*value)) return std::nullopt;
    return value;
}

void KeychainRemoteModelCredentialStore::saveAPIKey(const std::string& apiKey, const std::string& credentialID) const {
    mapErrors("save", [&] { operations_.store(service_, credentialID, apiKey, "Quillmere API key " + credentialID); });
}

void KeychainRemoteModelCredentialStore::removeAPIKey(const std::string& credentialID) const {
    mapErrors("remove", [&] { operations_.clear(service_, credentialID); });
}

} // namespace quillmere
