#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"

namespace brooksound {

namespace {
constexpr const char* kLanguageRaw[] = {"english",    "french_24l",     "german",  "german_24l",
                                        "italian",    "italian_24l",    "portuguese", "portuguese_24l",
                                        "spanish",    "spanish_24l"};
}

std::string rawValue(PocketTtsLanguage language) { return kLanguageRaw[static_cast<int>(language)]; }

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw) {
    for (PocketTtsLanguage l : allPocketTtsLanguages)
        if (raw == kLanguageRaw[static_cast<int>(l)]) return l;
    return std::nullopt;
}

int layerCount(PocketTtsLanguage language) {
    switch (language) {
    case PocketTtsLanguage::french24L:
    case PocketTtsLanguage::german24L:
    case PocketTtsLanguage::italian24L:
    case PocketTtsLanguage::portuguese24L:
    case PocketTtsLanguage::spanish24L: return 24;
    default: return 6;
    }
}

std::string repositorySubpath(PocketTtsLanguage language) { return "v2.1/" + rawValue(language); }

const char* caseName(PocketTtsPrecision precision) { return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8"; }

std::string rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

std::optional<PocketTtsModelPlacement> pocketTtsPlacementFromRawValue(std::string_view raw) {
    for (auto p : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (raw == rawValue(p)) return p;
    return std::nullopt;
}

PocketTtsComputeUnits PocketTtsComputeUnits::withoutNeuralEngine() {
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly,
            MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(MLComputeUnits units) { return {units, units, units, units, units}; }

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolve(PocketTtsModelPlacement placement) const {
    MLComputeUnits flowDefault =
        placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

std::string computeUnitsLabel(int raw) {
    switch (raw) {
    case 0: return "cpuOnly";
    case 1: return "cpuAndGPU";
    case 2: return "all";
    case 3: return "cpuAndNeuralEngine";
    default: return "unknown(" + std::to_string(raw) + ")";
    }
}

std::string computeUnitsLabel(MLComputeUnits units) { return computeUnitsLabel(static_cast<int>(units)); }

namespace {
std::string describe(PocketTTSError::Kind kind, const std::string& m) {
    switch (kind) {
    case PocketTTSError::Kind::downloadFailed: return "Download failed: " + m;
    case PocketTTSError::Kind::corruptedModel: return "Model " + m + " is corrupted";
    case PocketTTSError::Kind::modelNotFound: return "Model " + m + " not found";
    case PocketTTSError::Kind::processingFailed: return "Processing failed: " + m;
    }
    return m;
}
}  // namespace

PocketTTSError::PocketTTSError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

}  // namespace brooksound
