// The on-device engine's model table and the pure operations over it.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "Platform/Text/TextFolding.hpp"

namespace quillmere {

using Target = BrooksoundEngineAdapter::ModelLoadTarget;
using Definition = BrooksoundEngineAdapter::ModelDefinition;

namespace {

std::vector<TranscriptionLanguage> languages(std::initializer_list<const char*> codes) {
    std::vector<TranscriptionLanguage> out;
    for (const char* code : codes) out.emplace_back(code);
    return out;
}

const std::vector<TranscriptionLanguage>& parakeetMultilingualLanguages() {
    static const auto list = languages({"auto", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu",
                                        "it", "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"});
    return list;
}

const std::vector<TranscriptionLanguage>& nemotronMultilingualLanguages() {
    static const auto list = languages({"auto", "ar", "bg", "bn", "cs", "da", "de", "el", "en", "es", "et", "fa",
                                        "fi", "fr", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kn", "ko",
                                        "lt", "lv", "ml", "mr", "ms", "nl", "no", "pl", "pt", "ro", "ru", "sk",
                                        "sl", "sv", "ta", "te", "th", "tr", "uk", "vi", "zh"});
    return list;
}

std::vector<TranscriptionLanguage> nemotronRealtimeLanguages() {
    std::vector<TranscriptionLanguage> out;
    for (const auto& language : nemotronMultilingualLanguages()) {
        if (language.rawValue() != "auto" && language.rawValue() != "en") out.push_back(language);
    }
    return out;
}

Definition row(Target target, std::string id, std::string name, std::string version,
               std::vector<TranscriptionLanguage> langs, int64_t sizeBytes, std::optional<std::string> quantization,
               int speed, int accuracy, ModelUseCase useCase) {
    ModelDescriptor d;
    d.id = std::move(id);
    d.engineID = "brook";
    d.name = std::move(name);
    d.version = std::move(version);
    d.languages = std::move(langs);
    d.source = "huggingface";
    d.sizeBytes = sizeBytes;
    d.quantization = std::move(quantization);
    d.speedRating = speed;
    d.accuracyRating = accuracy;
    d.useCase = useCase;
    d.capabilities = {ModelCapability::customVocabulary};
    return {std::move(d), target};
}

std::string trimmed(const std::string& text) { return quill::trimmingWhitespaceAndNewlines(text); }

} // namespace

// Every model is offered: no platform here lacks what one of them needs.
const std::vector<Definition>& BrooksoundEngineAdapter::modelDefinitions() {
    static const std::vector<Definition> table{
        row(Target::parakeetV3, "Brookworks/parakeet-tdt-0.6b-v3-coreml", "Parakeet TDT 0.6B v3 (CPU)", "0.6b-v3",
            parakeetMultilingualLanguages(), 2660000000, std::nullopt, 4, 4, ModelUseCase::coreMultilingual),
        row(Target::parakeetUltra, "Brookworks/parakeet-ultra-coreml", "Parakeet TDT 0.6B Ultra (CPU)", "0.6b-ultra",
            parakeetMultilingualLanguages(), 630000000, "int8", 4, 5, ModelUseCase::coreMultilingual),
        row(Target::parakeetV2, "Brookworks/parakeet-tdt-0.6b-v2-coreml", "Parakeet TDT 0.6B v2 (CPU)", "0.6b-v2",
            languages({"en"}), 2430000000, std::nullopt, 4, 5, ModelUseCase::englishAccuracy),
        row(Target::parakeetTdtCtc110M, "Brookworks/parakeet-tdt-ctc-110m-coreml", "Parakeet TDT-CTC 110M (CPU)", "110m",
            languages({"en"}), 436000000, std::nullopt, 5, 3, ModelUseCase::fastDownload),
        row(Target::parakeetQuaver2, "Brookworks/quaver-2-coreml", "Parakeet Quaver-2 English (CPU)", "0.6b-quaver2",
            languages({"en"}), 360000000, "five-value", 5, 4, ModelUseCase::fastDownload),
        row(Target::parakeetUnifiedEnglish, "Brookworks/parakeet-unified-en-0.6b-coreml", "Parakeet Unified English (CPU)",
            "0.6b-unified", languages({"en"}), 1400000000, "int8", 5, 5, ModelUseCase::englishAccuracy),
        row(Target::nemotronMultilingual2240, "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
            "Nemotron 3.5 ASR Multilingual (CPU)", "0.6b-coreml-multilingual-2240ms", nemotronMultilingualLanguages(),
            1250000000, "mixed INT8/6-bit", 4, 4, ModelUseCase::extendedLanguages),
        row(Target::nemotronMultilingual560, "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms",
            "Nemotron 3.5 ASR Multilingual Realtime (CPU)", "0.6b-coreml-multilingual-560ms", nemotronRealtimeLanguages(),
            1250000000, "mixed INT8/6-bit", 5, 3, ModelUseCase::extendedLanguages),
    };
    return table;
}

const Definition& BrooksoundEngineAdapter::modelDefinition(const std::string& modelID) {
    for (const auto& definition : modelDefinitions()) {
        if (definition.descriptor.id == modelID) return definition;
    }
    throw AppError::transcriptionFailed("Unsupported Brooksound model: " + modelID);
}

Target BrooksoundEngineAdapter::loadTarget(const std::string& modelID, const std::optional<std::string>& language) {
    const auto& definition = modelDefinition(modelID);
    std::optional<std::string> subtag;
    if (language && !trimmed(*language).empty()) {
        std::string code = trimmed(*language);
        std::replace(code.begin(), code.end(), '_', '-');
        code = quill::lowercasedInCurrentLocale(code);
        std::stringstream pieces(code);
        std::string piece;
        while (std::getline(pieces, piece, '-')) {
            if (!piece.empty()) {
                subtag = piece;
                break;
            }
        }
    }
    if (!subtag || *subtag == "auto" || *subtag == "en") return definition.target;
    switch (definition.target) {
    case Target::parakeetV3: return Target::parakeetV3StableMultilingual;
    case Target::parakeetUltra: return Target::parakeetUltraStableMultilingual;
    default: return definition.target;
    }
}

std::string BrooksoundEngineAdapter::effectiveLanguage(const std::optional<std::string>& requested,
                                                       const ModelDescriptor& descriptor) {
    if (requested && !trimmed(*requested).empty()) return *requested;
    std::vector<std::string> codes;
    for (const auto& language : descriptor.languages) {
        if (language.rawValue() != "auto") codes.push_back(language.rawValue());
    }
    if (codes.size() == 1) return codes.front();
    return "auto";
}

std::vector<TranscriptionLanguage> BrooksoundEngineAdapter::supportedLanguages() {
    std::set<std::string> codes;
    for (const auto& definition : modelDefinitions()) {
        for (const auto& language : definition.descriptor.languages) {
            if (language.rawValue() != "auto") codes.insert(language.rawValue());
        }
    }
    std::vector<TranscriptionLanguage> out;
    for (const auto& code : codes) out.emplace_back(code);
    return out;
}

brooksound::ASRConfig BrooksoundEngineAdapter::asrConfig(Target target) {
    auto config = brooksound::ASRConfig::defaultConfig();
    if (target == Target::parakeetV3StableMultilingual || target == Target::parakeetUltraStableMultilingual) {
        config.melChunkContextOverride = false;
        config.dualDecodeArbitration = true;
    }
    return config;
}

namespace {
ModelDownloadProgressHandler rescaled(ModelDownloadProgressHandler handler, double scale, double offset) {
    if (!handler) return [](const brooksound::DownloadProgress&) {};
    return [handler = std::move(handler), scale, offset](const brooksound::DownloadProgress& progress) {
        auto value = progress;
        value.fractionCompleted = progress.fractionCompleted * scale + offset;
        handler(value);
    };
}
} // namespace

ModelDownloadProgressHandler BrooksoundEngineAdapter::forwardingProgressHandler(ModelDownloadProgressHandler handler) {
    return rescaled(std::move(handler), 1.0, 0.0);
}
ModelDownloadProgressHandler BrooksoundEngineAdapter::firstHalfProgressHandler(ModelDownloadProgressHandler handler) {
    return rescaled(std::move(handler), 0.5, 0.0);
}
ModelDownloadProgressHandler BrooksoundEngineAdapter::secondHalfProgressHandler(ModelDownloadProgressHandler handler) {
    return rescaled(std::move(handler), 0.5, 0.5);
}

namespace {
std::string describe(const brooksound::DownloadProgress& progress) {
    using Kind = brooksound::DownloadPhase::Kind;
    std::ostringstream out;
    out << "DownloadProgress(fractionCompleted: " << progress.fractionCompleted << ", phase: ";
    switch (progress.phase.kind) {
    case Kind::downloading:
        out << "downloading(completedFiles: " << progress.phase.completedFiles << ", totalFiles: " << progress.phase.totalFiles << ")";
        break;
    case Kind::compiling: out << "compiling(modelName: \"" << progress.phase.modelName << "\")"; break;
    case Kind::listing: out << "listing"; break;
    }
    out << ")";
    return out.str();
}
} // namespace

void BrooksoundEngineAdapter::logDownloadProgress(const std::string& modelID, const brooksound::DownloadProgress& progress) {
    AppDebugLog::brookPrewarm().debug([&] { return "download progress model=" + modelID + " progress=" + describe(progress); });
}

void BrooksoundEngineAdapter::logDebug(const std::function<std::string()>& message) {
    AppDebugLog::brookPrewarm().debug(message);
}

} // namespace quillmere
