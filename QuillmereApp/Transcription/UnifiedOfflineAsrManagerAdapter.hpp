#pragma once
#include <memory>

#include "Brooksound/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "QuillmereApp/Transcription/BrookAsrManaging.hpp"
#include "QuillmereApp/Transcription/BrookCustomVocabularySupport.hpp"

namespace quillmere {

// The unified offline recognizer behind BrookAsrManaging: audio to 16 kHz, the whole of it transcribed
// with token timings, then corrected against the custom vocabulary. The language code is not used.
class UnifiedOfflineAsrManagerAdapter final : public BrookAsrManaging {
public:
    explicit UnifiedOfflineAsrManagerAdapter(std::shared_ptr<brooksound::UnifiedAsrManager> manager,
                                             brooksound::AudioConverter audioConverter = brooksound::AudioConverter(),
                                             std::shared_ptr<BrookCustomVocabularySupport> vocabularySupport = nullptr);

    asio::awaitable<brooksound::ASRResult> transcribeFile(std::filesystem::path url, std::optional<std::string> languageCode,
                                                          std::vector<CustomVocabularyEntry> customVocabulary) override;
    asio::awaitable<brooksound::ASRResult> transcribeSamples(std::vector<float> samples, double sampleRate,
                                                             std::optional<std::string> languageCode,
                                                             std::vector<CustomVocabularyEntry> customVocabulary) override;
    asio::awaitable<void> cleanup() override;

    const std::shared_ptr<brooksound::UnifiedAsrManager>& manager() const { return manager_; }

private:
    asio::awaitable<brooksound::ASRResult> transcribe(std::vector<float> samples, std::chrono::steady_clock::time_point start,
                                                      std::vector<CustomVocabularyEntry> customVocabulary);

    std::shared_ptr<brooksound::UnifiedAsrManager> manager_;
    brooksound::AudioConverter audioConverter_;
    std::shared_ptr<BrookCustomVocabularySupport> vocabularySupport_;
};

// Loads the unified English model: the 70/7/1 streaming recognizer first (its encoder is the live
// preview's; progress 0 to 0.5), released again, then the offline recognizer (0.5 to 1.0).
asio::awaitable<std::shared_ptr<BrookAsrManaging>> loadUnifiedEnglishRecognizer(brooksound::ProgressHandler progress);
// Every file of the unified English model is in the default models folder.
bool unifiedEnglishModelsExist();

}  // namespace quillmere
