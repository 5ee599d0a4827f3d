#include "QuillmereApp/Transcription/UnifiedOfflineAsrManagerAdapter.hpp"

#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelNames.hpp"

namespace quillmere {

using brooksound::ASRResult;
using brooksound::UnifiedConfig;
using brooksound::UnifiedEncoderPrecision;

UnifiedOfflineAsrManagerAdapter::UnifiedOfflineAsrManagerAdapter(std::shared_ptr<brooksound::UnifiedAsrManager> manager,
                                                                 brooksound::AudioConverter audioConverter,
                                                                 std::shared_ptr<BrookCustomVocabularySupport> vocabularySupport)
    : manager_(std::move(manager)),
      audioConverter_(std::move(audioConverter)),
      vocabularySupport_(vocabularySupport ? std::move(vocabularySupport) : BrookCustomVocabularySupport::shared()) {}

asio::awaitable<ASRResult> UnifiedOfflineAsrManagerAdapter::transcribe(std::vector<float> samples,
                                                                       std::chrono::steady_clock::time_point start,
                                                                       std::vector<CustomVocabularyEntry> customVocabulary) {
    const size_t count = samples.size();
    auto transcription = co_await manager_->transcribeWithTimings(samples);
    ASRResult result;
    result.text = std::move(transcription.text);
    result.confidence = 1.0f;
    result.duration = double(count) / 16000.0;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.tokenTimings = std::move(transcription.tokenTimings);
    if (customVocabulary.empty()) co_return result;
    co_return co_await vocabularySupport_->applyVocabulary(std::move(result), std::move(customVocabulary), std::move(samples));
}

asio::awaitable<ASRResult> UnifiedOfflineAsrManagerAdapter::transcribeFile(std::filesystem::path url,
                                                                           std::optional<std::string>,
                                                                           std::vector<CustomVocabularyEntry> customVocabulary) {
    const auto start = std::chrono::steady_clock::now();
    co_return co_await transcribe(audioConverter_.resampleAudioFile(url), start, std::move(customVocabulary));
}

asio::awaitable<ASRResult> UnifiedOfflineAsrManagerAdapter::transcribeSamples(std::vector<float> samples, double sampleRate,
                                                                              std::optional<std::string>,
                                                                              std::vector<CustomVocabularyEntry> customVocabulary) {
    const auto start = std::chrono::steady_clock::now();
    co_return co_await transcribe(audioConverter_.resample(samples, sampleRate), start, std::move(customVocabulary));
}

asio::awaitable<void> UnifiedOfflineAsrManagerAdapter::cleanup() { co_await manager_->cleanup(); }

namespace {
// The fraction mapped into [offset, offset + 0.5], the phase unchanged.
brooksound::ProgressHandler halfProgress(brooksound::ProgressHandler progress, double offset) {
    if (!progress) return {};
    return [progress, offset](const brooksound::DownloadProgress& p) {
        progress(brooksound::DownloadProgress{offset + p.fractionCompleted * 0.5, p.phase});
    };
}
}  // namespace

asio::awaitable<std::shared_ptr<BrookAsrManaging>> loadUnifiedEnglishRecognizer(brooksound::ProgressHandler progress) {
    auto streaming = std::make_shared<brooksound::StreamingUnifiedAsrManager>(
        std::nullopt, UnifiedConfig::streaming(70, 7, 1), UnifiedEncoderPrecision::int8);
    co_await streaming->loadModels(std::nullopt, std::nullopt, halfProgress(progress, 0.0));
    co_await streaming->cleanup();
    streaming.reset();
    auto offline = std::make_shared<brooksound::UnifiedAsrManager>(std::nullopt, UnifiedConfig::streaming(70, 13, 13),
                                                                   UnifiedEncoderPrecision::int8);
    co_await offline->loadModels(std::nullopt, std::nullopt, halfProgress(progress, 0.5));
    co_return std::make_shared<UnifiedOfflineAsrManagerAdapter>(std::move(offline));
}

bool unifiedEnglishModelsExist() {
    namespace U = brooksound::ModelNames::ParakeetUnified;
    const auto folder = brooksound::unifiedModelDirectory(brooksound::ModelHub::defaultModelsDirectory());
    const std::string files[] = {"parakeet_unified_decoder.mlmodelc",
                                 "parakeet_unified_joint_decision_single_step.mlmodelc",
                                 "vocab.json",
                                 "metadata.json",
                                 U::streamingEncoderFileName(UnifiedEncoderPrecision::int8, "70_7_1"),
                                 U::encoderFileName(UnifiedEncoderPrecision::int8)};
    std::error_code error;
    for (const auto& file : files)
        if (!std::filesystem::exists(folder / file, error)) return false;
    return true;
}

}  // namespace quillmere
