#pragma once
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Brooksound/Models/Repo.hpp"

// The two Cadenza sizes, the engine's fixed numbers and its one error type.
namespace brooksound {

enum class CadenzaVariant { micro, nano };

inline constexpr std::array<CadenzaVariant, 2> allCadenzaVariants{CadenzaVariant::micro, CadenzaVariant::nano};

// "micro" / "nano": also the model folder below the repository folder.
std::string rawValue(CadenzaVariant variant);
// Exact raw values only ("Micro" is no variant).
std::optional<CadenzaVariant> cadenzaVariant(std::string_view raw);
Repo repo(CadenzaVariant variant);

struct CadenzaConstants {
    static constexpr int sampleRate = 24000;
    static constexpr int hopLength = 256;
    static constexpr int maxTokens = 512;
    static constexpr std::array<int, 8> bucketFrames{256, 384, 512, 640, 768, 896, 1024, 2048};
    static constexpr int maxFrames = bucketFrames.back();
    static constexpr int maxChunkCharacters = 240;
    static constexpr float defaultNoiseScale = 0.667f;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr double fadeMilliseconds = 5.0;

    static constexpr int latentChannels(CadenzaVariant variant) {
        return variant == CadenzaVariant::micro ? 192 : 128;
    }
};

class CadenzaError : public std::exception {
public:
    enum class Kind {
        downloadFailed, modelFileNotFound, corruptedModel, phonemizationFailed, inputProcessingFailed,
        durationOverflow, predictionFailed, notInitialized,
    };

    static CadenzaError downloadFailed(const std::string& text);
    static CadenzaError modelFileNotFound(const std::string& fileName);
    static CadenzaError corruptedModel(const std::string& fileName, const std::string& detail);
    static CadenzaError phonemizationFailed(const std::string& text);
    static CadenzaError inputProcessingFailed(const std::string& text);
    static CadenzaError durationOverflow(int frames, int largestBucket);
    static CadenzaError predictionFailed(const std::string& text);
    static CadenzaError notInitialized();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    CadenzaError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

} // namespace brooksound
