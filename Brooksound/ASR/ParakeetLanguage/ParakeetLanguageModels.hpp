#pragma once
#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <asio/awaitable.hpp>

#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// What differs between the languages of a Parakeet bundle. A configuration is a type with these static
// members; jointFileName and fp32EncoderFileName are null when the bundle has none.
template <class C>
concept ParakeetLanguageModelConfig = requires {
    { C::blankId } -> std::convertible_to<int64_t>;
    { C::repo } -> std::convertible_to<Repo>;
    { C::displayName } -> std::convertible_to<const char*>;
    { C::logCategory } -> std::convertible_to<const char*>;
    { C::preprocessorFileName } -> std::convertible_to<const char*>;
    { C::encoderFileName } -> std::convertible_to<const char*>;
    { C::decoderFileName } -> std::convertible_to<const char*>;
    { C::vocabularyFileName } -> std::convertible_to<const char*>;
    { C::jointFileName } -> std::convertible_to<const char*>;
    { C::selectableEncoderPrecision } -> std::convertible_to<bool>;
    { C::fp32EncoderFileName } -> std::convertible_to<const char*>;
};

// The configuration as plain values, so the loader is written once.
struct ParakeetBundleDescription {
    int64_t blankId = 0;
    Repo repo;
    std::string displayName, logCategory, preprocessorFileName, encoderFileName, decoderFileName, vocabularyFileName;
    std::optional<std::string> jointFileName;
    bool selectableEncoderPrecision = false;
    std::optional<std::string> fp32EncoderFileName;

    template <ParakeetLanguageModelConfig C>
    static ParakeetBundleDescription of() {
        const auto optional = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
        return {int64_t(C::blankId), C::repo, C::displayName, C::logCategory, C::preprocessorFileName,
                C::encoderFileName, C::decoderFileName, C::vocabularyFileName, optional(C::jointFileName),
                bool(C::selectableEncoderPrecision), optional(C::fp32EncoderFileName)};
    }

    // The fp32 encoder when it is offered and int8 is not wanted, else the default one.
    std::string chosenEncoder(bool int8Encoder) const;
    std::vector<std::string> loadFileList(bool int8Encoder) const;
    std::vector<std::string> downloadFileList(bool int8Encoder, bool includeAlternateEncoder) const;
};

struct ParakeetLoadedBundle {
    quill::ml::MLModelPtr preprocessor, encoder, decoder, joint;
    quill::ml::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    int64_t blankId = 0;
};

namespace parakeetbundle {
asio::awaitable<ParakeetLoadedBundle> load(ParakeetBundleDescription d, std::filesystem::path directory, bool int8Encoder,
                                           std::optional<quill::ml::MLModelConfiguration> configuration,
                                           ProgressHandler progress, std::optional<HubSession> session);
asio::awaitable<std::filesystem::path> download(ParakeetBundleDescription d, std::optional<std::filesystem::path> directory,
                                                bool int8Encoder, bool includeAlternateEncoder, bool force,
                                                ProgressHandler progress, std::optional<HubSession> session);
bool modelsExist(const ParakeetBundleDescription& d, const std::filesystem::path& directory);
TokenVocabulary loadVocabulary(const ParakeetBundleDescription& d, const std::filesystem::path& directory);
std::filesystem::path defaultCacheDirectory(const ParakeetBundleDescription& d);
quill::ml::MLModelConfiguration defaultConfiguration();
} // namespace parakeetbundle

// A Parakeet bundle of one language: preprocessor, encoder, decoder, optional joint, vocabulary, blank id.
template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels {
    quill::ml::MLModelPtr preprocessor;
    quill::ml::MLModelPtr encoder;
    quill::ml::MLModelPtr decoder;
    quill::ml::MLModelPtr joint;  // null without a joint model
    quill::ml::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    int64_t blankId = Config::blankId;

    static ParakeetBundleDescription description() { return ParakeetBundleDescription::of<Config>(); }

    // `directory` is the repository folder; its parent is the models root the hub routine works in.
    static asio::awaitable<ParakeetLanguageModels> load(std::filesystem::path directory, bool int8Encoder = true,
                                                        std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                                                        ProgressHandler progress = {},
                                                        std::optional<HubSession> session = std::nullopt) {
        ParakeetLoadedBundle b = co_await parakeetbundle::load(description(), std::move(directory), int8Encoder,
                                                               std::move(configuration), std::move(progress),
                                                               std::move(session));
        co_return ParakeetLanguageModels{b.preprocessor, b.encoder, b.decoder, b.joint, b.configuration,
                                         std::move(b.vocabulary), b.blankId};
    }
    static asio::awaitable<std::filesystem::path> download(std::optional<std::filesystem::path> directory = std::nullopt,
                                                           bool int8Encoder = true, bool includeAlternateEncoder = false,
                                                           bool force = false, ProgressHandler progress = {},
                                                           std::optional<HubSession> session = std::nullopt) {
        co_return co_await parakeetbundle::download(description(), std::move(directory), int8Encoder,
                                                    includeAlternateEncoder, force, std::move(progress), std::move(session));
    }
    static asio::awaitable<ParakeetLanguageModels> downloadAndLoad(
        std::optional<std::filesystem::path> directory = std::nullopt, bool int8Encoder = true,
        std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt, ProgressHandler progress = {},
        std::optional<HubSession> session = std::nullopt) {
        auto folder = co_await download(std::move(directory), int8Encoder, false, false, progress, session);
        co_return co_await load(std::move(folder), int8Encoder, std::move(configuration), std::move(progress),
                                std::move(session));
    }
    static bool modelsExist(const std::filesystem::path& directory) {
        return parakeetbundle::modelsExist(description(), directory);
    }
    static TokenVocabulary loadVocabulary(const std::filesystem::path& directory) {
        return parakeetbundle::loadVocabulary(description(), directory);
    }
    static std::filesystem::path defaultCacheDirectory() { return parakeetbundle::defaultCacheDirectory(description()); }
    static quill::ml::MLModelConfiguration defaultConfiguration() { return parakeetbundle::defaultConfiguration(); }
    static AppLogger logger() { return AppLogger(Config::logCategory); }
};

} // namespace brooksound
