#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "Platform/Concurrency/Actor.hpp"

// The public entry of the StyleTTS2 engine: English text, a phoneme string or symbol ids, spoken in the voice and
// style of a reference recording, as 24 kHz mono samples. Text is cut into chunks of at most 255 characters that
// are synthesized one after another and joined without a gap.
namespace brooksound {

class StyleTTS2Manager : public quill::Actor {
public:
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);

    static asio::awaitable<std::shared_ptr<StyleTTS2Manager>> create(
        std::optional<std::filesystem::path> directory = std::nullopt,
        quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);

    asio::awaitable<void> initialize();
    asio::awaitable<bool> isInitialized();

    // seed 0 selects the noise source's fixed default seed; alpha and beta: 1 = predicted style only,
    // 0 = reference style only.
    asio::awaitable<std::vector<float>> synthesizeText(std::string text, std::filesystem::path referenceAudio,
                                                       std::uint64_t seed = 0,
                                                       float alpha = StyleTTS2Constants::defaultAlpha,
                                                       float beta = StyleTTS2Constants::defaultBeta);
    // Not chunked: more than 255 symbols fail with noBucketAvailable.
    asio::awaitable<std::vector<float>> synthesizeIPA(std::string ipa, std::filesystem::path referenceAudio,
                                                      std::uint64_t seed = 0,
                                                      float alpha = StyleTTS2Constants::defaultAlpha,
                                                      float beta = StyleTTS2Constants::defaultBeta);
    // The ids as given (no pad id added).
    asio::awaitable<std::vector<float>> synthesizeTokens(std::vector<std::int32_t> tokens,
                                                         std::filesystem::path referenceAudio, std::uint64_t seed = 0,
                                                         float alpha = StyleTTS2Constants::defaultAlpha,
                                                         float beta = StyleTTS2Constants::defaultBeta);
    asio::awaitable<std::vector<float>> synthesizeTokens(std::vector<std::int32_t> tokens,
                                                         std::vector<float> referenceMel, int referenceFrames,
                                                         std::uint64_t seed = 0,
                                                         float alpha = StyleTTS2Constants::defaultAlpha,
                                                         float beta = StyleTTS2Constants::defaultBeta);
    // The reference mel the synthesis calls compute for that file (mel-major, 80 x frames).
    asio::awaitable<std::pair<std::vector<float>, int>> extractReferenceMel(std::filesystem::path referenceAudio);
    asio::awaitable<void> cleanup();

    // The synthesizer of a ready manager (null otherwise), for tests and benches that watch its stages.
    asio::awaitable<std::shared_ptr<StyleTTS2Synthesizer>> synthesizer();

private:
    std::pair<std::vector<float>, int> loadReference(const std::filesystem::path& url) const;
    std::pair<std::vector<float>, int> referencePath(const std::filesystem::path& url) const;
    asio::awaitable<std::vector<float>> synthesizeWhole(std::vector<std::int32_t> tokens,
                                                        std::filesystem::path referenceAudio, std::uint64_t seed,
                                                        float alpha, float beta);

    AppLogger logger_;
    std::optional<std::filesystem::path> directory_;
    quill::ml::MLComputeUnits computeUnits_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::optional<StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

} // namespace brooksound
