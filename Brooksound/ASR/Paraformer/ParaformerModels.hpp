#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <asio/awaitable.hpp>

#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

using ParaformerVocabulary = TokenVocabulary;

enum class ParaformerPrecision { fp16, int8 };
const char* rawValue(ParaformerPrecision precision);
std::optional<ParaformerPrecision> paraformerPrecisionFromRaw(std::string_view raw);

// The four models and the vocabulary of the Chinese Paraformer recognizer.
struct ParaformerModels {
    quill::ml::MLModelPtr preprocessor;
    quill::ml::MLModelPtr encoder;
    quill::ml::MLModelPtr cifAlphas;
    quill::ml::MLModelPtr decoder;
    ParaformerVocabulary vocabulary;

    static constexpr const char* folderName = "paraformer-large-zh";

    // Loads the models of the precision and "vocab.json" from a model folder.
    static ParaformerModels load(const std::filesystem::path& directory, ParaformerPrecision precision);
    // "<name>.mlmodelc" of the folder; a lone "<name>.mlpackage" is refused, since packages cannot be
    // compiled here.
    static quill::ml::MLModelPtr loadModel(const std::string& name, const std::filesystem::path& directory,
                                           const quill::ml::MLModelConfiguration& configuration);
    static NameSet requiredModelNames(ParaformerPrecision precision);
    static bool modelsExist(const std::filesystem::path& directory, ParaformerPrecision precision);

    // The model folder under the models root (the package's default one when none is given).
    static std::filesystem::path modelFolder(const std::optional<std::filesystem::path>& modelsDirectory);

    static asio::awaitable<std::filesystem::path> download(ParaformerPrecision precision, bool force,
                                                           ProgressHandler progress = {},
                                                           std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                           std::optional<HubSession> session = std::nullopt);
    static asio::awaitable<ParaformerModels> downloadAndLoad(ParaformerPrecision precision, ProgressHandler progress = {},
                                                             std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                             std::optional<HubSession> session = std::nullopt);
};

} // namespace brooksound
