#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"

// Puts into the model cache what the PocketTTS model store loads: language packs, the Mimi encoders,
// voices and the small constant files older caches lack. Everything mirrors the hub repository's layout
// under <cache root>/Models/pocket-tts.
namespace brooksound::PocketTtsResourceDownloader {

inline constexpr const char* repositoryId = "Brookworks/pocket-tts-coreml";

DownloadConfig downloadConfig();
// <directory or the synthesis cache>/Models/pocket-tts
std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);
std::set<std::string> requiredNames(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
// True for what a pack download leaves out: system files, model packages, compiled models the pack does
// not need, anything under a "constants" folder.
bool shouldSkipRemoteFile(const std::string& path, const std::set<std::string>& required);
void removeUnusedVariants(const std::filesystem::path& languageFolder, PocketTtsPrecision precision);
// <hub>/<repository>/resolve/main/<path>; ModelRegistry::Error when it is no URL.
std::string fileURL(const std::string& relativePath);

asio::awaitable<std::filesystem::path> ensureLanguagePack(PocketTtsLanguage language,
                                                          std::optional<std::filesystem::path> directory,
                                                          PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                          ProgressHandler progress);
asio::awaitable<std::filesystem::path> ensureSharedMimiEncoder(std::optional<std::filesystem::path> directory);
// None: use the shared encoder. Throws only cancellation.
asio::awaitable<std::optional<std::filesystem::path>> ensurePerLanguageMimiEncoder(
    PocketTtsLanguage language, std::optional<std::filesystem::path> directory);
asio::awaitable<PocketTtsVoiceData> downloadVoice(std::string name, PocketTtsLanguage language,
                                                  std::filesystem::path languageRoot);

}  // namespace brooksound::PocketTtsResourceDownloader
