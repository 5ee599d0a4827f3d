#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include <asio/awaitable.hpp>

#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Config/ConfigStoreCore.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStore.hpp"

namespace quillmere {

struct InlineKeyMigrationResult {
    // The configuration to keep using: moved keys are no longer carried inline.
    AppConfig config;
    // Models whose key is now in the credential store, and models whose key the store refused.
    std::vector<quill::UUID> moved;
    std::vector<quill::UUID> kept;
};

// Moves the service keys that an older configuration document holds inline into the credential store
// (account: the model's id as upper-case UUID text), then writes the document without them and removes
// them from the configuration's backup rows. A key reaches the store before any copy of it is removed;
// a key the store refuses stays where it was, so nothing is lost. `saveKey(key, credentialID)` throws
// when the store cannot take the key. Errors of the document writes are thrown after the store holds
// the keys.
InlineKeyMigrationResult moveInlineKeysToCredentialStore(
    ConfigStoreCore& configStore, const std::filesystem::path& databaseURL, AppConfig config,
    const std::function<void(const std::string& apiKey, const std::string& credentialID)>& saveKey);

// The same through the configuration store's and the credential store's actors.
asio::awaitable<InlineKeyMigrationResult> moveInlineKeysToCredentialStore(AppConfigPersisting& configStore,
                                                                          std::filesystem::path databaseURL,
                                                                          AppConfig config,
                                                                          RemoteModelCredentialStore& credentialStore);

} // namespace quillmere
