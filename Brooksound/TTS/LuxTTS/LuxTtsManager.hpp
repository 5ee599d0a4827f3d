#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// Voice-cloning English speech from a short prompt clip and its transcript, at 48 kHz. Long texts are spoken
// as a chain of balanced spans, each conditioned on the previous span's audio; a span whose audio pauses where
// the text does not is drawn again with other seeds and the cleanest pass is kept.
class LuxTtsManager : public quill::Actor {
public:
    // The variant defaults to BROOKSOUND_LUXTTS_VARIANT ("gpu" or "ane"), else "gpu".
    static std::string defaultVariant();

    explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                           std::string variant = defaultVariant(),
                           std::optional<quill::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);
    static asio::awaitable<std::shared_ptr<LuxTtsManager>> create(
        std::optional<std::filesystem::path> directory = std::nullopt, std::string variant = defaultVariant(),
        std::optional<quill::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    asio::awaitable<bool> isInitialized();
    asio::awaitable<void> initialize(ProgressHandler progress = {});
    // Releases the models (the phonemizer data stays); initialize loads them again.
    asio::awaitable<void> cleanup();

    asio::awaitable<LuxTtsSynthesisResult> synthesize(std::string text, std::filesystem::path promptAudio,
                                                      std::string promptTranscript, std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                                      int maxRedraws = LuxTtsConstants::defaultMaxRedraws,
                                                      float speed = LuxTtsConstants::defaultSpeed);
    asio::awaitable<LuxTtsSynthesisResult> synthesizePhonemes(std::string phonemes, std::filesystem::path promptAudio,
                                                              std::string promptPhonemes,
                                                              std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                                              int maxRedraws = LuxTtsConstants::defaultMaxRedraws,
                                                              float speed = LuxTtsConstants::defaultSpeed,
                                                              int expectedPauses = 0);
    asio::awaitable<LuxTtsSynthesisResult> synthesizeTokens(std::vector<std::int64_t> tokens,
                                                            std::filesystem::path promptAudio,
                                                            std::vector<std::int64_t> promptTokens,
                                                            std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                                            int maxRedraws = LuxTtsConstants::defaultMaxRedraws,
                                                            float speed = LuxTtsConstants::defaultSpeed,
                                                            int expectedPauses = 0);
    // The phonemizer data, read from the package's resources on first use and kept.
    asio::awaitable<std::shared_ptr<const LuxTtsG2p>> loadG2p();

    // Sees the stage name and seconds of every prediction of later syntheses (tests count passes and steps,
    // benches time the predictions). Set it before synthesizing, not while a synthesis runs.
    void setPredictionObserver(std::function<void(std::string_view stage, double seconds)> observer);

private:
    asio::awaitable<LuxTtsSynthesisResult> synthesizeContinuation(std::vector<std::int64_t> textTokens,
                                                                  std::filesystem::path promptAudio,
                                                                  std::vector<std::int64_t> promptTokens,
                                                                  std::uint64_t seed, int maxRedraws,
                                                                  std::vector<double> expectedPauses, float speed);
    std::shared_ptr<const LuxTtsG2p> loadG2pOnActor();

    AppLogger logger_{"LuxTtsManager"};
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<quill::ml::MLComputeUnits> computeUnitsOverride_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<LuxTtsSynthesizer> synthesizer_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
    std::function<void(std::string_view, double)> observer_;
};

} // namespace brooksound
