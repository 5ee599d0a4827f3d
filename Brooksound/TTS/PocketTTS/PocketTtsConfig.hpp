#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/MLRuntime/MLModelDescription.hpp"

// The PocketTTS engine's vocabulary: language packs, precision, placement, compute units, fixed numbers
// and its one error type.
namespace brooksound {

enum class PocketTtsLanguage {
    english, french24L, german, german24L, italian, italian24L, portuguese, portuguese24L, spanish, spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 10> allPocketTtsLanguages{
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,  PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,    PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L,
};

std::string rawValue(PocketTtsLanguage language);
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw);
int layerCount(PocketTtsLanguage language);
// The pack's folder inside the repository and the model cache: "v2.1/<raw value>".
std::string repositorySubpath(PocketTtsLanguage language);

enum class PocketTtsPrecision { fp16, int8 };
const char* caseName(PocketTtsPrecision precision);

enum class PocketTtsModelPlacement { gpu, ane, aneState };
std::string rawValue(PocketTtsModelPlacement placement);
std::optional<PocketTtsModelPlacement> pocketTtsPlacementFromRawValue(std::string_view raw);

using quill::ml::MLComputeUnits;

// Compute units per model; an absent field takes the engine's default for that model.
struct PocketTtsComputeUnits {
    std::optional<MLComputeUnits> conditioner;
    std::optional<MLComputeUnits> flowLM;
    std::optional<MLComputeUnits> flowDecoder;
    std::optional<MLComputeUnits> mimiDecoder;
    std::optional<MLComputeUnits> mimiEncoder;

    struct Resolved {
        MLComputeUnits conditioner;
        MLComputeUnits flowLM;
        MLComputeUnits flowDecoder;
        MLComputeUnits mimiDecoder;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    static PocketTtsComputeUnits automatic() { return {}; }
    static PocketTtsComputeUnits withoutNeuralEngine();
    static PocketTtsComputeUnits uniform(MLComputeUnits units);
    Resolved resolve(PocketTtsModelPlacement placement) const;

    friend bool operator==(const PocketTtsComputeUnits&, const PocketTtsComputeUnits&) = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown(<n>)".
std::string computeUnitsLabel(MLComputeUnits units);
std::string computeUnitsLabel(int rawUnits);

struct PocketTtsConstants {
    static constexpr int sampleRate = 24000;
    static constexpr int samplesPerFrame = 1920;
    static constexpr int latentDim = 32;
    static constexpr int modelDim = 1024;
    static constexpr int vocabSize = 4001;
    static constexpr int embeddingDim = 1024;
    static constexpr int shortTextPrefixSpaces = 8;
    static constexpr int condPrefillChunkSize = 256;
    static constexpr float defaultTemperature = 0.7f;
    static constexpr float eosThreshold = -4.0f;
    static constexpr int shortTextFramesAfterEos = 3;
    static constexpr int longTextFramesAfterEos = 1;
    static constexpr int extraFramesAfterEos = 2;
    static constexpr int shortTextWordLimit = 5;
    static constexpr int maxTokensPerChunk = 50;
    static constexpr int kvCacheCapacity = 512;
    static constexpr int maxSequenceLength = 512;
    static constexpr const char* defaultVoice = "alba";
    static constexpr int maxVoicePromptFrames = 125;
    static constexpr const char* modelsDirectoryName = "Models";
};

class PocketTTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    PocketTTSError(Kind kind, std::string message);
    static PocketTTSError downloadFailed(std::string m) { return {Kind::downloadFailed, std::move(m)}; }
    static PocketTTSError corruptedModel(std::string m) { return {Kind::corruptedModel, std::move(m)}; }
    static PocketTTSError modelNotFound(std::string m) { return {Kind::modelNotFound, std::move(m)}; }
    static PocketTTSError processingFailed(std::string m) { return {Kind::processingFailed, std::move(m)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace brooksound
