#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsKeys.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsStateEngine.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsVoiceCloner.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// Everything synthesis needs at run time for one language pack: the models of the placement, their
// discovered names, the constants and the voices loaded so far. Loads lazily, once; a load that fails
// part-way publishes nothing, so the next call starts over.
class PocketTtsModelStore : public quill::Actor {
public:
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits = {});

    asio::awaitable<void> loadIfNeeded();
    asio::awaitable<PocketTtsVoiceData> voiceData(std::string name);

    // What a load published (copied out on the actor).
    struct Loaded {
        quill::ml::MLModelPtr condStep, condPrefill, flowlmStep, flowDecoder, mimiDecoder;
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsConstantsBundle> constants;
        std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiKeys;
        std::optional<std::filesystem::path> languageRoot;
    };
    asio::awaitable<Loaded> snapshot();

    // Voice cloning: the pack-local Mimi encoder when the language has one, else the shared one with
    // the speaker projection.
    asio::awaitable<void> loadMimiEncoderIfNeeded();
    asio::awaitable<quill::ml::MLModelPtr> mimiEncoder();
    asio::awaitable<bool> isMimiEncoderDownloaded();
    asio::awaitable<std::optional<PocketTtsVoiceCloner::SpeakerProjection>> speakerProjection();
    asio::awaitable<PocketTtsVoiceData> cloneVoiceFromFile(std::filesystem::path file);
    asio::awaitable<PocketTtsVoiceData> cloneVoiceFromSamples(std::vector<float> samples);
    // count floats of a headerless file; none (with a warning for a wrong size) otherwise.
    std::optional<std::vector<float>> readProjectionFloats(const std::filesystem::path& file, size_t count) const;

    // Accessors: the value, or modelNotFound with "PocketTTS <what> not loaded".
    static quill::ml::MLModelPtr condStep(const Loaded& s);
    static quill::ml::MLModelPtr condPrefill(const Loaded& s);
    static quill::ml::MLModelPtr flowlmStep(const Loaded& s);
    static quill::ml::MLModelPtr flowDecoder(const Loaded& s);
    static quill::ml::MLModelPtr mimiDecoder(const Loaded& s);
    static PocketTtsConstantsBundle constants(const Loaded& s);
    static std::filesystem::path repositoryDirectory(const Loaded& s);
    static bool hasCondPrefill(const Loaded& s) { return s.condPrefill != nullptr; }

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }

    // The pack's model folder names for a placement and precision: conditioner, flow LM, flow decoder, Mimi.
    static std::array<std::string, 4> modelFileNames(PocketTtsModelPlacement placement, PocketTtsPrecision precision);
    static constexpr const char* stateRefusal =
        "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).";

private:
    Loaded loadModels(const std::filesystem::path& root) const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projectionOnActor();
    PocketTtsVoiceData cloneOnActor(const std::vector<float>& samples);
    Loaded loadStatePipeline(const std::filesystem::path& root) const;

    AppLogger logger_;
    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    Loaded loaded_;  // touched only on the actor
    bool isLoaded_ = false;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    quill::ml::MLModelPtr mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
};

}  // namespace brooksound
