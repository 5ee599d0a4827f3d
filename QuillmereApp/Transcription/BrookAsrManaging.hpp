#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/Shared/Language.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Transcription/BrookCustomVocabularySupport.hpp"

namespace quillmere {

// A loaded batch recognizer as the on-device engine uses it. Implementations are actors.
class BrookAsrManaging {
public:
    virtual ~BrookAsrManaging() = default;
    virtual asio::awaitable<brooksound::ASRResult> transcribeFile(std::filesystem::path url,
                                                                  std::optional<std::string> languageCode,
                                                                  std::vector<CustomVocabularyEntry> customVocabulary) = 0;
    virtual asio::awaitable<brooksound::ASRResult> transcribeSamples(std::vector<float> samples, double sampleRate,
                                                                     std::optional<std::string> languageCode,
                                                                     std::vector<CustomVocabularyEntry> customVocabulary) = 0;
    // Releases the loaded models; never fails.
    virtual asio::awaitable<void> cleanup() = 0;
};

// The speech package's language hint for a code ("de", "pt-BR", a language name...); none for none,
// "auto" and languages the batch recognizer has no hint for.
std::optional<brooksound::Language> languageHint(const std::optional<std::string>& languageCode);

inline constexpr const char* kBrookSampleFilePrefix = "quillmere-brook-samples-";

// The batch recognizer behind BrookAsrManaging. Samples longer than the streaming threshold (30 s at
// 16 kHz) go through a temporary WAV file at the caller's rate, so the recognizer's long-audio path
// reads them; the file is removed after use whatever the outcome. Results are corrected against the
// custom vocabulary by the support (the shared one unless given).
class BrookAsrManager final : public BrookAsrManaging {
public:
    explicit BrookAsrManager(std::shared_ptr<brooksound::AsrManager> manager,
                             std::shared_ptr<BrookCustomVocabularySupport> vocabularySupport = nullptr);

    asio::awaitable<brooksound::ASRResult> transcribeFile(std::filesystem::path url, std::optional<std::string> languageCode,
                                                          std::vector<CustomVocabularyEntry> customVocabulary) override;
    asio::awaitable<brooksound::ASRResult> transcribeSamples(std::vector<float> samples, double sampleRate,
                                                             std::optional<std::string> languageCode,
                                                             std::vector<CustomVocabularyEntry> customVocabulary) override;
    asio::awaitable<void> cleanup() override;

    const std::shared_ptr<brooksound::AsrManager>& manager() const { return manager_; }
    // Called with the temporary sample file while it exists (tests watch the long-audio path).
    void setSampleFileObserver(std::function<void(const std::filesystem::path&)> observer) {
        sampleFileObserver_ = std::move(observer);
    }

private:
    std::shared_ptr<brooksound::AsrManager> manager_;
    std::shared_ptr<BrookCustomVocabularySupport> vocabularySupport_;
    std::function<void(const std::filesystem::path&)> sampleFileObserver_;
};

} // namespace quillmere
