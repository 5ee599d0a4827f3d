#include "Brooksound/ASR/Live/SlidingWindowAsrManager.hpp"

#include <algorithm>
#include <cstdio>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Shared/StringUtils.hpp"

namespace brooksound {

namespace {
constexpr int64_t kFrame = SlidingWindowAsrConfig::kSamplesPerFrame;

std::string threeDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string trimmedWhitespace(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

size_t characterCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : audioConverter_(quill::audio::AudioFormat::monoFloat(16000)), config_(std::move(config)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestDecimal(config_.chunkSeconds) +
                 "s left=" + shortestDecimal(config_.leftContextSeconds) +
                 "s right=" + shortestDecimal(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    input_.finish();
    if (updates_) updates_->finish();
}

asio::awaitable<void> SlidingWindowAsrManager::configureVocabularyBoosting(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> rescorerConfig) {
    const size_t termCount = vocabulary.terms.size();
    auto session = std::make_shared<const VocabularyBoostingSession>(
        co_await VocabularyBoostingSession::create(std::move(vocabulary), std::move(ctcModels), std::move(rescorerConfig)));
    auto work = [this, session, termCount] {
        vocabularyBoosting_ = session;
        logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                     " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
    };
    co_await isolated(work);
}

asio::awaitable<void> SlidingWindowAsrManager::downloadAndLoadModels(std::optional<std::filesystem::path> directory,
                                                                     ProgressHandler progress) {
    logger_.info("Loading ASR models...");
    auto folder = co_await AsrModels::downloadAsync(directory, false, AsrModelVersion::v3,
                                                    ParakeetEncoderPrecision::int8, progress);
    auto models = co_await AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                           std::nullopt, progress);
    co_await loadModels(std::move(models));
}

asio::awaitable<void> SlidingWindowAsrManager::loadModels(AsrModels models) {
    auto work = [this, models = std::move(models)]() -> asio::awaitable<void> {
        logger_.info("Loading SlidingWindowAsrManager with provided models");
        auto manager = std::make_shared<AsrManager>(config_.asrConfig());
        asrManager_ = manager;
        co_await manager->initialize(models);
        logger_.info("SlidingWindowAsrManager loaded successfully");
    };
    co_await isolated(work);
}

TdtDecoderState SlidingWindowAsrManager::newDecoderState() const {
    int layers = 2;
    if (asrManager_) {
        // Read on this actor; the recognizer's models only change in its initialize, awaited above.
        if (auto models = asrManager_->asrModels(); models && models->version == AsrModelVersion::tdtCtc110m) layers = 1;
    }
    return TdtDecoderState(layers);
}

asio::awaitable<void> SlidingWindowAsrManager::start(AudioSource source) {
    auto self = shared_from_this();
    auto work = [this, self, source] {
        config_.validate();
        if (!asrManager_) throw ASRError::notInitialized();
        // One input stream, one reader: a second task would race the first for buffers.
        if (recognizerTask_) throw SlidingWindowAsrError::streamAlreadyExists(source);
        logger_.info("Starting sliding-window ASR engine for source: " + std::string(toString(source)) + "...");
        audioSource_ = source;
        decoderState_.emplace(newDecoderState());
        segmentIndex_ = 0;
        transcript_.clearHistory();
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        lastConversionError_.reset();
        startTime_ = std::chrono::system_clock::now();
        recognizerTask_ = quill::spawn(executor(), [self]() -> asio::awaitable<void> { co_await self->runRecognition(); });
        logger_.info("Sliding-window ASR engine started successfully");
    };
    co_await isolated(work);
}

void SlidingWindowAsrManager::streamAudio(const quill::audio::AudioBuffer& buffer) { input_.send(buffer); }

std::vector<float> SlidingWindowAsrManager::samplesOf(const quill::audio::AudioBuffer& buffer) const {
    const auto& f = buffer.format();
    const auto& t = audioConverter_.targetFormat();
    if (f.sampleRate == t.sampleRate && f.channelCount == t.channelCount && f.commonFormat == t.commonFormat &&
        f.interleaved == t.interleaved) {
        if (!buffer.hasFloatChannelData() || buffer.frameLength() == 0) return {};
        const float* p = buffer.planeAs<float>(0);
        return {p, p + buffer.frameLength()};
    }
    return audioConverter_.convertBuffer(buffer, t);
}

asio::awaitable<void> SlidingWindowAsrManager::runRecognition() {
    logger_.info("Recognition task started, waiting for audio...");
    for (;;) {
        auto buffer = co_await input_.next();
        if (!buffer) break;
        if (co_await quill::isCancelled()) break;
        std::vector<float> samples;
        std::exception_ptr failure;
        try {
            samples = samplesOf(*buffer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (quill::isCancellation(failure)) co_return;
            if (co_await quill::isCancelled()) co_return;
            auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
            logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
            lastConversionError_ = wrapped;
            attemptErrorRecovery(std::make_exception_ptr(wrapped));
            continue;
        }
        co_await appendSamples(std::move(samples));
    }
    // A cancelled task decodes nothing more: every window would end as cancelled.
    if (co_await quill::isCancelled()) co_return;
    co_await flushRemainingAudio();
    logger_.info("Recognition task completed");
}

std::vector<float> SlidingWindowAsrManager::bufferedSlice(int64_t start, int64_t end) const {
    const int64_t lo = std::max<int64_t>(0, start - bufferStartIndex_);
    const int64_t hi = std::min<int64_t>(int64_t(sampleBuffer_.size()), end - bufferStartIndex_);
    if (hi <= lo) return {};
    return {sampleBuffer_.begin() + lo, sampleBuffer_.begin() + hi};
}

void SlidingWindowAsrManager::trimBuffer() {
    const int64_t keep = std::max<int64_t>(0, nextWindowCenterStart_ - config_.leftSamples() - config_.chunkSamples());
    const int64_t drop = keep - bufferStartIndex_;
    if (drop > 0 && int64_t(sampleBuffer_.size()) >= drop) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

asio::awaitable<void> SlidingWindowAsrManager::appendSamples(std::vector<float> samples) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const int64_t chunk = config_.chunkSamples(), right = config_.rightSamples(), left = config_.leftSamples();
    for (;;) {
        const int64_t bufferEnd = totalSamples();
        const int64_t center = nextWindowCenterStart_;
        const int64_t windowEnd = center + chunk + right;
        if (bufferEnd < windowEnd) break;
        const int64_t windowStart = std::max<int64_t>(0, center - left);
        const uint64_t generation = resetGeneration_;
        auto window = bufferedSlice(windowStart, windowEnd);
        if (window.empty()) break;
        co_await processWindow(std::move(window), windowStart, false);
        // reset() may have run during the window: scheduling then starts over from sample 0.
        if (resetGeneration_ != generation) break;
        nextWindowCenterStart_ = center + chunk;
        trimBuffer();
    }
}

asio::awaitable<void> SlidingWindowAsrManager::flushRemainingAudio() {
    const int64_t chunk = config_.chunkSamples(), left = config_.leftSamples();
    while (nextWindowCenterStart_ < totalSamples()) {
        const int64_t center = nextWindowCenterStart_;
        const int64_t bufferEnd = totalSamples();
        const int64_t length = std::min(bufferEnd - center, chunk);
        const int64_t end = center + length;
        int64_t start = std::max<int64_t>(0, center - left);
        const bool last = end >= bufferEnd;
        if (last) start = std::min(start, std::max<int64_t>(0, end - chunk - left));
        const uint64_t generation = resetGeneration_;
        auto window = bufferedSlice(start, end);
        if (window.empty()) break;
        co_await processWindow(std::move(window), start, last);
        if (resetGeneration_ != generation) break;
        nextWindowCenterStart_ = center + length;
        trimBuffer();
    }
}

asio::awaitable<void> SlidingWindowAsrManager::processWindow(std::vector<float> samples, int64_t windowStartSample,
                                                             bool isLastChunk) {
    const auto t0 = std::chrono::steady_clock::now();
    if (recentWindows_.size() == 64) recentWindows_.erase(recentWindows_.begin());
    recentWindows_.push_back({windowStartSample, int64_t(samples.size()), isLastChunk});
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        co_return;
    }
    auto asr = asrManager_;
    if (!asr) co_return;
    auto working = std::make_shared<TdtDecoderState>(TdtDecoderState::copying(*decoderState_));
    const int frameOffset = int(windowStartSample / kFrame);
    SlidingWindowSeamResult result;
    std::exception_ptr failure;
    try {
        result = co_await asr->transcribeSlidingWindow(samples, *working, transcript_.accumulatedTokens,
                                                       transcript_.accumulatedTokenTimestamps, frameOffset,
                                                       isLastChunk, config_.language);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (quill::isCancellation(failure)) co_return;
        if (co_await quill::isCancelled()) co_return;
        ++failedWindowCount_;
        auto wrapped = SlidingWindowAsrError::modelProcessingFailed(failure);
        lastWindowError_ = wrapped;
        logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                      "): " + wrapped.what());
        attemptErrorRecovery(std::make_exception_ptr(wrapped));
        co_return;
    }
    decoderState_ = std::move(*working);

    // The recognizer may have been released or replaced while the window decoded.
    asr = asrManager_;
    std::function<std::string(const std::vector<int>&)> render = [&asr](const std::vector<int>& ids) {
        return asr->tokensToText(ids);
    };
    transcript_.takeBack(result.droppedPreviousTokenCount, asr ? &render : nullptr);
    std::vector<int> globalFrames;
    for (int t : result.timestamps) globalFrames.push_back(t + frameOffset);
    if (!asr) co_return;

    const std::string windowText = asr->tokensToText(result.tokens);
    const float confidence =
        asr->averageTokenConfidence(result.tokens.size(), trimmedWhitespace(windowText).empty(), result.confidences);
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto timings = asr->createTokenTimings(result.tokens, globalFrames, result.confidences, {});

    transcript_.appendWindow(result.tokens, globalFrames);
    ++segmentIndex_;
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + windowText + "', " +
                  threeDecimals(processingTime) + "s");

    std::string finalText = windowText;
    std::optional<std::vector<std::string>> detected, applied;
    std::vector<VocabularyRescorer::RescoringResult> appliedReplacements;
    if (vocabularyBoosting_) {
        const auto windowTimings = asr->createTokenTimings(result.tokens, result.timestamps, result.confidences, {});
        if (auto boosting = vocabularyBoosting_) {
            auto output = co_await boosting->rescore(windowText, windowTimings, samples);
            detected.emplace();
            if (output) {
                finalText = output->text;
                detected = output->detectedTerms;
                for (const auto& r : output->replacements)
                    if (r.shouldReplace) appliedReplacements.push_back(r);
                std::vector<std::string> terms;
                for (const auto& r : appliedReplacements)
                    if (r.replacementWord) terms.push_back(*r.replacementWord);
                if (!terms.empty()) applied = std::move(terms);
            }
        }
    }

    const int64_t total = totalSamples();
    const bool confirm = SlidingWindowTranscript::shouldConfirm(total, confidence, config_.minContextForConfirmation,
                                                                config_.confirmationThreshold);
    logger_.debug(transcript_.updateTranscript(finalText, confidence, confirm, double(total) / 16000.0,
                                               config_.minContextForConfirmation));
    transcript_.lastWindowRenderedLastWord =
        SlidingWindowTranscript::lastRenderedWord(windowText, finalText, appliedReplacements);

    if (updates_) {
        updates_->send(SlidingWindowTranscriptionUpdate{finalText, confirm, confidence,
                                                        std::chrono::system_clock::now(), result.tokens, timings,
                                                        std::move(detected), std::move(applied)});
    }
}

asio::awaitable<quill::Channel<SlidingWindowTranscriptionUpdate>> SlidingWindowAsrManager::transcriptionUpdates() {
    std::weak_ptr<SlidingWindowAsrManager> weak = weak_from_this();
    auto work = [this, weak] {
        quill::Channel<SlidingWindowTranscriptionUpdate> channel;
        const uint64_t generation = ++updatesGeneration_;
        if (updates_) updates_->finish();
        updates_ = channel;
        auto executor = this->executor();
        channel.onTermination([weak, generation, executor](quill::ChannelTermination) {
            auto clear = [weak, generation]() -> asio::awaitable<void> {
                // Only the stream that ended is forgotten, never a newer one.
                if (auto self = weak.lock(); self && self->updatesGeneration_ == generation) self->updates_.reset();
                co_return;
            };
            quill::spawn(executor, clear);
        });
        return channel;
    };
    co_return co_await isolated(work);
}

asio::awaitable<std::string> SlidingWindowAsrManager::finish() {
    auto work = [this]() -> asio::awaitable<std::string> {
        logger_.info("Finishing sliding-window ASR...");
        input_.finish();
        if (recognizerTask_) {
            std::exception_ptr failure;
            try {
                co_await recognizerTask_->value();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                logger_.error("Recognition task failed: " + errorDescription(failure));
                std::rethrow_exception(failure);
            }
        }
        if (processedChunks_ == 0 && lastWindowError_) {
            logger_.error("All " + std::to_string(failedWindowCount_) +
                          " window(s) failed to process; throwing last error instead of returning an empty transcript");
            throw *lastWindowError_;
        }
        // Every buffer that came failed conversion: an empty transcript would hide that.
        if (processedChunks_ == 0 && lastConversionError_) throw *lastConversionError_;
        if (failedWindowCount_ > 0)
            logger_.warning(std::to_string(failedWindowCount_) +
                            " window(s) failed during streaming; transcript may be missing segments");
        std::string text;
        if (!vocabularyBoosting_ && !transcript_.accumulatedTokens.empty() && asrManager_)
            text = asrManager_->tokensToText(transcript_.accumulatedTokens);
        else
            text = SlidingWindowTranscript::joinNonEmpty(transcript_.confirmedTranscript, transcript_.volatileTranscript);
        logger_.info("Final transcription: " + std::to_string(characterCount(text)) + " characters");
        co_return text;
    };
    co_return co_await isolated(work);
}

asio::awaitable<void> SlidingWindowAsrManager::reset() {
    auto work = [this] {
        transcript_.volatileTranscript.clear();
        transcript_.confirmedTranscript.clear();
        processedChunks_ = 0;
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        lastConversionError_.reset();
        startTime_ = std::chrono::system_clock::now();
        sampleBuffer_.clear();
        bufferStartIndex_ = 0;
        nextWindowCenterStart_ = 0;
        ++resetGeneration_;
        if (asrManager_) decoderState_.emplace(newDecoderState());
        segmentIndex_ = 0;
        transcript_.clearHistory();
        logger_.info("SlidingWindowAsrManager reset for source: " + std::string(toString(audioSource_)));
    };
    co_await isolated(work);
}

asio::awaitable<void> SlidingWindowAsrManager::cleanup() {
    auto work = [this]() -> asio::awaitable<void> {
        // Forgotten first, so a window resuming during the release skips instead of using it.
        auto manager = std::move(asrManager_);
        asrManager_.reset();
        if (manager) co_await manager->cleanup();
        logger_.info("SlidingWindowAsrManager resources cleaned up");
    };
    co_await isolated(work);
}

asio::awaitable<void> SlidingWindowAsrManager::cancel() {
    auto work = [this] {
        input_.finish();
        if (recognizerTask_) recognizerTask_->cancel();
        if (updates_) updates_->finish();
        logger_.info("SlidingWindowAsrManager cancelled");
    };
    co_await isolated(work);
}

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr& error) {
    logger_.warning("Attempting error recovery for: " + errorDescription(error));
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& e) {
        using C = SlidingWindowAsrError::Code;
        switch (e.code()) {
            case C::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
            case C::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
            case C::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
            case C::modelProcessingFailed:
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderState();
                break;
            case C::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
            case C::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
            case C::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
    } catch (...) {
        resetDecoderState();
    }
}

void SlidingWindowAsrManager::resetDecoderState() {
    if (!asrManager_) return;
    decoderState_.emplace(newDecoderState());
    logger_.info("Successfully reset decoder state during error recovery");
}

asio::awaitable<std::string> SlidingWindowAsrManager::volatileTranscript() {
    co_return co_await isolated([this] { return transcript_.volatileTranscript; });
}
asio::awaitable<std::string> SlidingWindowAsrManager::confirmedTranscript() {
    co_return co_await isolated([this] { return transcript_.confirmedTranscript; });
}
asio::awaitable<AudioSource> SlidingWindowAsrManager::audioSource() {
    co_return co_await isolated([this] { return audioSource_; });
}

asio::awaitable<SlidingWindowAsrManager::Counters> SlidingWindowAsrManager::counters() {
    co_return co_await isolated([this] {
        Counters c;
        c.recentWindows = recentWindows_;
        c.segmentIndex = segmentIndex_;
        c.processedChunks = processedChunks_;
        c.failedWindowCount = failedWindowCount_;
        c.bufferStartIndex = bufferStartIndex_;
        c.bufferedSamples = int64_t(sampleBuffer_.size());
        c.nextWindowCenterStart = nextWindowCenterStart_;
        c.lastProcessedFrame = transcript_.lastProcessedFrame;
        c.accumulatedTokens = transcript_.accumulatedTokens;
        c.lastWindowRenderedLastWord = transcript_.lastWindowRenderedLastWord;
        c.accumulatedTokenTimestamps = transcript_.accumulatedTokenTimestamps;
        c.hasLastWindowError = lastWindowError_.has_value();
        c.hasRecognizer = asrManager_ != nullptr;
        c.recognitionRunning = recognizerTask_ && !recognizerTask_->isDone();
        return c;
    });
}

}  // namespace brooksound
