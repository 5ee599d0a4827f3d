// Per-buffer processing on the session executor: level, speech state, 16 kHz conversion, session file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"

namespace quillmere {

namespace {

constexpr double kModelInputSampleRate = 16000.0;
constexpr std::int64_t kLevelAnalysisBufferInterval = 4;
constexpr double kSmoothingAlpha = 0.22;
constexpr double kSpeechActivationDuration = 0.08;
constexpr double kSpeechDeactivationDuration = 0.16;
constexpr int kConverterQuality = 127;

const quill::audio::AudioFileSettings kSessionFileSettings{"wav", "pcm_f32le", 16000, 1, 0};

AppError processingFailure(const std::string& description) {
    return AppError::recordingFailed("Audio processing failed: " + description);
}


} // namespace

void RealtimeAudioCaptureService::processInputBuffer(const quill::audio::AudioBuffer& buffer) {
    if (!isRecording_ && !stopDrainRequested_) return;
    try {
        const double rate = buffer.format().sampleRate;
        if (!(rate > 0)) throw AppError::recordingFailed("Audio input has an invalid sample rate");
        latestInputSampleRate_ = rate;
        ++levelAnalysisBufferCount_;
        levelAnalysisDuration_ += static_cast<double>(buffer.frameLength()) / rate;

        const bool analyseLevel = levelAnalysisBufferCount_ >= kLevelAnalysisBufferInterval;
        auto mono = monoSamplesAndLevel(buffer, analyseLevel);
        if (mono.samples.empty()) throw AppError::recordingFailed("Unable to convert audio input to mono");

        if (analyseLevel) {
            smoothedLevel_ = std::min(std::max(mono.level, 0.0), 1.0) * kSmoothingAlpha + smoothedLevel_ * (1 - kSmoothingAlpha);
            const double window = levelAnalysisDuration_;
            levelAnalysisBufferCount_ = 0;
            levelAnalysisDuration_ = 0;
            updateLevelSpeechState(smoothedLevel_, window);
            if (levelUpdateGate_.shouldEmit(isLikelySpeech_, smoothedLevel_, window) && onLevelUpdate_) {
                onLevelUpdate_(smoothedLevel_);
            }
        }

        appendSessionSamples(convertToModelRate(std::move(mono.samples), rate), "capture-start");
        if (capturesPreviewChunks()) {
            if (auto chunk = closeChunkCapture(false)) publishPreviewChunk(std::move(*chunk));
        }
        if (captureMode_ == CaptureMode::fastChunks) {
            if (auto chunk = closeFastChunkCapture(false)) publishFastChunk(std::move(*chunk));
        }
    } catch (const AppError& error) {
        failCapture(error);
    } catch (...) {
        failCapture(processingFailure(describeCaptureError(std::current_exception())));
    }
    publishDiagnostics(false);
}

std::vector<float> RealtimeAudioCaptureService::convertToModelRate(std::vector<float> samples, double rate) {
    if (std::abs(rate - kModelInputSampleRate) <= 0.5) return samples;
    if (!modelRateStreamingConverter_ || std::abs(modelRateStreamingConverter_->sourceSampleRate() - rate) >= 0.5) {
        auto converter = StreamingAudioConverter::make(rate, kModelInputSampleRate,
                                                       SampleRateConverterAlgorithm::mastering, kConverterQuality);
        if (!converter) throw StreamingAudioConverterError::failedToCreateConverter();
        // The old converter still holds the end of the previous rate's audio: it goes out first, so
        // nothing is lost and positions stay contiguous.
        flushResamplerTail();
        modelRateStreamingConverter_ = std::move(converter);
    }
    return modelRateStreamingConverter_->convert(samples);
}

void RealtimeAudioCaptureService::appendSessionSamples(const std::vector<float>& samples, const char* openReason) {
    if (samples.empty()) return;
    const std::int64_t start = sessionWriter_ ? sessionWriter_->frameCount : 0;
    appendToSessionWriter(samples);
    if (captureMode_ == CaptureMode::fastChunks && !fastChunkCapture_) {
        openFastChunkCapture(start, openReason, kModelInputSampleRate);
    }
    if (capturesPreviewChunks()) {
        appendPreviewBuffer(samples, start, kModelInputSampleRate, static_cast<double>(samples.size()) / kModelInputSampleRate);
    }
    if (captureMode_ == CaptureMode::fastChunks) appendFastChunkBuffer(samples, start, kModelInputSampleRate);
    const bool forwards = captureMode_ == CaptureMode::brookStreamingPreview ||
                          (captureMode_ == CaptureMode::fastChunks && hasStreamingPreviewStrategy() &&
                           streamingPreviewForwardingEnabled_);
    if (forwards) forwardToStreamingPreview(samples, kModelInputSampleRate);
    if (shouldRunSilero()) enqueueSileroBacklog(samples, start);
}

void RealtimeAudioCaptureService::updateLevelSpeechState(double level, double duration) {
    const double t = config_.silenceThreshold;
    const double speechThreshold = std::min(t * 1.05, 1.0);
    const double silenceThreshold = std::max(t * 0.9, 0.0);
    bool speech = isLikelySpeech_;
    if (level >= speechThreshold) {
        speech = true;
    } else if (level <= silenceThreshold) {
        speech = false;
    }
    if (speech) {
        consecutiveSpeechDuration_ += duration;
        consecutiveSilenceDuration_ = 0;
    } else {
        consecutiveSilenceDuration_ += duration;
        consecutiveSpeechDuration_ = 0;
    }
    if (isLikelySpeech_) {
        if (consecutiveSilenceDuration_ >= kSpeechDeactivationDuration) {
            isLikelySpeech_ = false;
            latestSpeechEvent_ = AudioProcessingSpeechEvent::speechEnd;
        }
    } else if (consecutiveSpeechDuration_ >= kSpeechActivationDuration) {
        isLikelySpeech_ = true;
        latestSpeechEvent_ = AudioProcessingSpeechEvent::speechStart;
    }
}

void RealtimeAudioCaptureService::openSessionWriter() {
    std::filesystem::path url;
    if (fullSessionAudioURL_) {
        url = *fullSessionAudioURL_;
        std::error_code error;
        if (url.has_parent_path()) {
            std::filesystem::create_directories(url.parent_path(), error);
            if (error) throw processingFailure(error.message());
        }
        std::filesystem::remove(url, error);
    } else {
        url = temporaryAudioFile("quillmere-realtime-session-", "wav",
                                 "Audio processing failed: no private temporary folder");
        // Recordings are private: the file exists with mode 0600 before the writer opens it.
        int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw processingFailure(std::strerror(errno));
        ::close(fd);
    }
    SessionWriter writer{url, nullptr, 0};
    try {
        writer.file = std::make_unique<quill::audio::AudioFileWriter>(url, kSessionFileSettings);
    } catch (const std::exception& error) {
        throw processingFailure(error.what());
    }
    AppDebugLog::realtimeCapture().debug([&] { return "opened 16 kHz mono session writer path=" + url.string(); });
    sessionWriter_ = std::move(writer);
}

void RealtimeAudioCaptureService::appendToSessionWriter(const std::vector<float>& samples) {
    const auto n = static_cast<uint32_t>(samples.size());
    if (n == 0) return;
    if (!sessionWriter_) openSessionWriter();
    SessionWriter& writer = *sessionWriter_;
    const float* plane = samples.data();
    try {
        writer.file->writePlanar(&plane, n);
    } catch (const std::exception& error) {
        throw processingFailure(error.what());
    }
    writer.frameCount += n;
}

void RealtimeAudioCaptureService::flushResamplerTail() {
    if (!modelRateStreamingConverter_) return;
    std::vector<float> tail;
    try {
        tail = modelRateStreamingConverter_->flush();
    } catch (const StreamingAudioConverterError& error) {
        throw processingFailure(error.errorDescription());
    }
    modelRateStreamingConverter_.reset();
    appendSessionSamples(tail, "resampler-tail");
}

std::optional<std::filesystem::path> RealtimeAudioCaptureService::closeSessionWriter() {
    flushResamplerTail();
    if (!sessionWriter_) return std::nullopt;
    SessionWriter writer = std::move(*sessionWriter_);
    sessionWriter_.reset();
    std::exception_ptr finishFailure;
    try {
        writer.file->finish();
    } catch (...) {
        finishFailure = std::current_exception();
    }
    writer.file.reset();
    if (writer.frameCount < 1) {
        AppDebugLog::realtimeCapture().debug(
            [&] { return "drop empty session recording file=" + writer.url.filename().string(); });
        std::error_code ignored;
        std::filesystem::remove(writer.url, ignored);
        return std::nullopt;
    }
    if (finishFailure) {
        try {
            std::rethrow_exception(finishFailure);
        } catch (const std::exception& error) {
            throw processingFailure(error.what());
        }
    }
    return writer.url;
}

} // namespace quillmere
