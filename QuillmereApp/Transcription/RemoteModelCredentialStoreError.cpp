#include "QuillmereApp/Transcription/RemoteModelCredentialStoreError.hpp"

namespace quillmere {

RemoteModelCredentialStoreError RemoteModelCredentialStoreError::keychainFailure(std::string operation,
                                                                                 std::int32_t status,
                                                                                 std::string detail) {
    if (detail.empty()) detail = "OSStatus " + std::to_string(status);
    auto description = "Keychain " + operation + " failed: " + detail;
    return RemoteModelCredentialStoreError(std::move(operation), status, std::move(description));
}

} // namespace quillmere
