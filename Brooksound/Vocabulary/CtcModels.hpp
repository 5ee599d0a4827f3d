#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

enum class CtcModelVariant { ctc110m, ctc06b };

std::string rawValue(CtcModelVariant variant);
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(const std::string& raw);
std::string displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);
const std::vector<CtcModelVariant>& allCtcModelVariants();

// The CTC models of vocabulary boosting: the mel front end, the encoder with its CTC head, the vocabulary.
struct CtcModels {
    quill::ml::MLModelPtr melSpectrogram;
    quill::ml::MLModelPtr encoder;
    quill::ml::MLModelConfiguration configuration;
    std::map<int64_t, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    static constexpr const char* melSpectrogramFile = "MelSpectrogram.mlmodelc";
    static constexpr const char* audioEncoderFile = "AudioEncoder.mlmodelc";

    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    static bool modelsExist(const std::filesystem::path& directory);
    static quill::ml::MLModelConfiguration modelConfiguration();

    // Blocking forms (they run hub transfers on the calling thread) and their coroutine forms.
    static std::filesystem::path downloadBlocking(const std::optional<std::filesystem::path>& directory,
                                                  CtcModelVariant variant, bool force,
                                                  const HubSession& session = sharedDownloadSession());
    static CtcModels loadBlocking(const std::filesystem::path& directory, CtcModelVariant variant,
                                  const HubSession& session = sharedDownloadSession());
    static CtcModels loadDirectBlocking(const std::filesystem::path& directory, CtcModelVariant variant);

    static asio::awaitable<std::filesystem::path> download(std::optional<std::filesystem::path> directory,
                                                           CtcModelVariant variant, bool force,
                                                           HubSession session = sharedDownloadSession());
    static asio::awaitable<CtcModels> load(std::filesystem::path directory, CtcModelVariant variant,
                                           HubSession session = sharedDownloadSession());
    static asio::awaitable<CtcModels> loadDirect(std::filesystem::path directory, CtcModelVariant variant);
    static asio::awaitable<CtcModels> downloadAndLoad(std::optional<std::filesystem::path> directory,
                                                      CtcModelVariant variant,
                                                      HubSession session = sharedDownloadSession());

    static std::map<int64_t, std::string> loadVocabulary(const std::filesystem::path& directory);
};

} // namespace brooksound
