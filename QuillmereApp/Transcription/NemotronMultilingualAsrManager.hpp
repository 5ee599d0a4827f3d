#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Brooksound/ASR/MultilingualStreaming/StreamingNemotronMultilingualAsrManager.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Transcription/BrookAsrManaging.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"

namespace quillmere {

// The multilingual streaming recognizer as the engine's batch recognizer and as a live preview manager.
// Long audio is cut into 6 to 12 s segments at quiet points, each decoded from a clean state and the
// texts joined; preview audio is brought to 16 kHz first. Every instance owns its own recognizer.
class NemotronMultilingualAsrManager final : public quill::Actor,
                                             public BrookAsrManaging,
                                             public BrookStreamingPreviewManaging {
public:
    enum class Tier { balanced2240, realtime560 };
    static std::string rawValue(Tier tier);           // "2240ms", "560ms"
    static std::optional<Tier> tier(std::string_view rawValue);
    static int64_t chunkMilliseconds(Tier tier);       // 2240, 560

    // No directory: the tier's variant is downloaded into (or found in) the model cache.
    NemotronMultilingualAsrManager(Tier tier, std::optional<std::filesystem::path> modelDirectory,
                                   std::shared_ptr<brooksound::StreamingNemotronMultilingualAsrManager> recognizer = nullptr,
                                   brooksound::AudioConverter audioConverter = brooksound::AudioConverter());
    ~NemotronMultilingualAsrManager() override;

    Tier tier() const { return tier_; }
    const std::shared_ptr<brooksound::StreamingNemotronMultilingualAsrManager>& recognizer() const { return recognizer_; }

    // Loads once; later calls return at once until cleanup(). A failure leaves it unloaded.
    asio::awaitable<void> loadModels(brooksound::ProgressHandler progress);
    asio::awaitable<std::optional<std::filesystem::path>> loadedVariantDirectory();
    asio::awaitable<size_t> pendingSampleCount();

    // Live preview.
    asio::awaitable<void> loadModels() override;
    asio::awaitable<void> prepareLanguage(std::optional<std::string> languageCode) override;
    asio::awaitable<void> appendSamples(std::vector<float> samples, double sampleRate) override;
    asio::awaitable<void> processBufferedAudio() override;
    asio::awaitable<std::string> finish() override;
    asio::awaitable<void> reset() override;
    asio::awaitable<void> cleanup() override;
    asio::awaitable<void> setPartialTranscriptCallback(std::function<void(std::string)> callback) override;
    asio::awaitable<void> clearPartialTranscriptCallback() override;

    // Batch transcription.
    asio::awaitable<brooksound::ASRResult> transcribeFile(std::filesystem::path url, std::optional<std::string> languageCode,
                                                          std::vector<CustomVocabularyEntry> customVocabulary) override;
    asio::awaitable<brooksound::ASRResult> transcribeSamples(std::vector<float> samples, double sampleRate,
                                                             std::optional<std::string> languageCode,
                                                             std::vector<CustomVocabularyEntry> customVocabulary) override;

    // The model's locale tag for an application language code ("auto" when there is none).
    static std::string streamingLanguageCode(const std::optional<std::string>& languageCode);
    // Sample ranges [start, end) of at most 12 s, cut in the middle of the quietest 30 ms window 6 to
    // 12 s after the previous cut, never leaving less than 2 s behind the last cut.
    static std::vector<std::pair<size_t, size_t>> splitIntoSegments(const std::vector<float>& samples);
    // Trimmed non-empty texts, joined without a separator for Chinese, Japanese and Thai, else with a space.
    static std::string joinSegmentTexts(const std::vector<std::string>& texts, const std::optional<std::string>& languageCode);
    static std::vector<brooksound::CustomVocabularyTerm> vocabularyTerms(const std::vector<CustomVocabularyEntry>& entries);

    // Where a tier's files may lie in the model cache, in search order.
    static std::vector<std::filesystem::path> modelDirectoryCandidates(Tier tier);
    static bool isModelInstalled(Tier tier);
    // Removes every candidate that exists; the first failure is thrown and the rest left alone.
    static void removeInstalledModels(Tier tier);

private:
    asio::awaitable<void> loadOnActor(brooksound::ProgressHandler progress);
    asio::awaitable<void> applyLanguage(std::string tag);
    asio::awaitable<void> installRecognizerCallback();
    asio::awaitable<void> prepareForTranscription(std::optional<std::string> languageCode,
                                                  std::vector<CustomVocabularyEntry> customVocabulary);
    asio::awaitable<brooksound::ASRResult> transcribeSegments(std::vector<float> samples, std::optional<std::string> languageCode,
                                                              std::chrono::steady_clock::time_point start);

    const Tier tier_;
    const std::optional<std::filesystem::path> modelDirectory_;
    std::shared_ptr<brooksound::StreamingNemotronMultilingualAsrManager> recognizer_;
    brooksound::AudioConverter audioConverter_;
    // On the actor.
    std::optional<std::filesystem::path> loadedVariantDirectory_;
    std::vector<float> pendingSamples_;
    std::string preparedLanguageCode_ = "auto";
    std::function<void(std::string)> partialTranscriptCallback_;
};

}  // namespace quillmere
