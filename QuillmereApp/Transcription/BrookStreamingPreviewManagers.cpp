#include "QuillmereApp/Transcription/BrookStreamingPreviewManagers.hpp"

#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/NemotronMultilingualAsrManager.hpp"

namespace quillmere {

quill::audio::AudioBuffer makeMonoPreviewBuffer(const std::vector<float>& samples, double sampleRate,
                                                const char* failureMessage) {
    const auto format = quill::audio::AudioFormat::monoFloat(sampleRate);
    std::optional<quill::audio::AudioBuffer> buffer;
    if (format.isValid() && samples.size() <= std::numeric_limits<uint32_t>::max())
        buffer = quill::audio::AudioBuffer::make(format, uint32_t(samples.size()));
    if (!buffer || !buffer->floatChannelData(0)) throw AppError::recordingFailed(failureMessage);
    buffer->setFrameLength(uint32_t(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return std::move(*buffer);
}

namespace {

template <typename Recognizer>
class PreviewManager final : public BrookStreamingPreviewManaging {
public:
    explicit PreviewManager(std::shared_ptr<Recognizer> recognizer) : recognizer_(std::move(recognizer)) {}

    asio::awaitable<void> loadModels() override { co_await recognizer_->loadModels(); }
    asio::awaitable<void> prepareLanguage(std::optional<std::string>) override { co_return; }
    asio::awaitable<void> appendSamples(std::vector<float> samples, double sampleRate) override {
        const auto buffer = makeMonoPreviewBuffer(samples, sampleRate, "Unable to prepare streaming preview audio buffer.");
        co_await recognizer_->appendAudio(buffer);
    }
    asio::awaitable<void> processBufferedAudio() override { co_await recognizer_->processBufferedAudio(); }
    asio::awaitable<std::string> finish() override { co_return co_await recognizer_->finish(); }
    asio::awaitable<void> reset() override { co_await recognizer_->reset(); }
    asio::awaitable<void> cleanup() override { co_await recognizer_->cleanup(); }
    asio::awaitable<void> setPartialTranscriptCallback(std::function<void(std::string)> callback) override {
        brooksound::TranscriptCallback forward = [callback](const std::string& text) { callback(text); };
        co_await recognizer_->setPartialCallback(forward);
    }
    asio::awaitable<void> clearPartialTranscriptCallback() override {
        brooksound::TranscriptCallback nothing = [](const std::string&) {};
        co_await recognizer_->setPartialCallback(nothing);
    }

private:
    std::shared_ptr<Recognizer> recognizer_;
};

}  // namespace

std::shared_ptr<BrookStreamingPreviewManaging> makeEouPreviewManager(
    std::shared_ptr<brooksound::StreamingEouAsrManager> recognizer) {
    return std::make_shared<PreviewManager<brooksound::StreamingEouAsrManager>>(std::move(recognizer));
}

std::shared_ptr<BrookStreamingPreviewManaging> makeUnifiedPreviewManager(
    std::shared_ptr<brooksound::StreamingUnifiedAsrManager> recognizer) {
    return std::make_shared<PreviewManager<brooksound::StreamingUnifiedAsrManager>>(std::move(recognizer));
}

std::shared_ptr<BrookStreamingPreviewManaging> makeStreamingPreviewManager(RealtimePreviewStrategy strategy) {
    switch (strategy) {
        case RealtimePreviewStrategy::chunkedModelPreview:
        case RealtimePreviewStrategy::brookStreamingEnglishPreview:
            return makeEouPreviewManager(std::make_shared<brooksound::StreamingEouAsrManager>(
                quill::ml::MLModelConfiguration{}, brooksound::StreamingChunkSize::ms320, 1280, false));
        case RealtimePreviewStrategy::parakeetUnifiedEnglishPreview:
            return makeUnifiedPreviewManager(std::make_shared<brooksound::StreamingUnifiedAsrManager>(
                std::nullopt, brooksound::UnifiedConfig::streaming(70, 7, 1), brooksound::UnifiedEncoderPrecision::int8));
        case RealtimePreviewStrategy::nemotronMultilingualRealtimePreview:
            return std::make_shared<NemotronMultilingualAsrManager>(NemotronMultilingualAsrManager::Tier::realtime560,
                                                                    std::nullopt);
    }
    throw AppError::transcriptionFailed("Unknown streaming preview strategy.");
}

}  // namespace quillmere
