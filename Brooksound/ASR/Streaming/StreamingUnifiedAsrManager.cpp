#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"

#include "Brooksound/ASR/ASRTypes.hpp"

namespace brooksound {

namespace fs = std::filesystem;

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision precision)
    : UnifiedRecognizerBase("UnifiedStreaming", configuration, config, precision, config.windowSamples()), windower_{config} {}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

std::string StreamingUnifiedAsrManager::encoderFile() const {
    return ModelNames::ParakeetUnified::streamingEncoderFileName(precision_, config_.streamingEncoderSuffix());
}

std::optional<std::string> StreamingUnifiedAsrManager::downloadVariant() const {
    if (precision_ == UnifiedEncoderPrecision::fp16) return "fp16";
    return std::nullopt;
}

std::string StreamingUnifiedAsrManager::loadingLine(const fs::path& directory) const {
    return "Loading Parakeet Unified models from " + directory.string() + "...";
}

std::string StreamingUnifiedAsrManager::loadedLine() const {
    return "Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).";
}

void StreamingUnifiedAsrManager::installSession(std::shared_ptr<const VocabularyBoostingSession> session,
                                                size_t termCount) {
    // Text recognized before the session is never rescored.
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = samplesGlobalStart_ + int64_t(samples_.size());
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    UnifiedRecognizerBase::installSession(std::move(session), termCount);
}

// ---- audio and windows ----

asio::awaitable<void> StreamingUnifiedAsrManager::appendAudio(const quill::audio::AudioBuffer& buffer) {
    co_await appendSamples(audioConverter_.resampleBuffer(buffer));
}

asio::awaitable<void> StreamingUnifiedAsrManager::appendSamples(std::vector<float> samples) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    auto work = [this, shared] {
        samples_.insert(samples_.end(), shared->begin(), shared->end());
        if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), shared->begin(), shared->end());
    };
    co_await isolated(work);
}

asio::awaitable<void> StreamingUnifiedAsrManager::processBufferedAudio() {
    auto work = [this] {
        if (!swiftMel_ || !encoder_ || !decoder_ || !jointDecision_) throw ASRError::notInitialized();
        windowLoop(false);
        rescoreVocabularySegment(false);
    };
    co_await isolated(work);
}

asio::awaitable<std::string> StreamingUnifiedAsrManager::finish() {
    auto work = [this] {
        if (!tokenizer_ || !swiftMel_ || !encoder_ || !decoder_ || !jointDecision_) throw ASRError::notInitialized();
        windowLoop(true);
        rescoreVocabularySegment(true);
        return transcriptOnActor();
    };
    co_return co_await isolated(work);
}

void StreamingUnifiedAsrManager::windowLoop(bool isFinal) {
    for (;;) {
        // Restored when the window fails, so the next call reruns it.
        const UnifiedStreamingWindower windowerBefore = windower_;
        const size_t idsBefore = accumulatedTokenIds_.size();
        const std::vector<TokenTiming> pendingBefore = pendingTokenTimings_;
        const std::string cacheBefore = transcriptCache_;
        const std::vector<TokenTiming> vocabBefore = vocabTimings_;
        auto window = windower_.nextWindow(samplesGlobalStart_ + int64_t(samples_.size()), isFinal);
        if (!window) return;
        try {
            runWindow(*window);
        } catch (...) {
            windower_ = windowerBefore;
            accumulatedTokenIds_.resize(idsBefore);
            pendingTokenTimings_ = pendingBefore;
            transcriptCache_ = cacheBefore;
            vocabTimings_ = vocabBefore;
            throw;
        }
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::runWindow(const UnifiedStreamingWindow& window) {
    if (!swiftMel_ || !encoder_) throw ASRError::notInitialized();
    const int64_t first = window.startSample - samplesGlobalStart_, last = window.endSample - samplesGlobalStart_;
    if (first < 0 || last > int64_t(samples_.size()))
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    std::vector<float> buffer(size_t(config_.windowSamples()), 0.0f);
    std::copy(samples_.begin() + first, samples_.begin() + last, buffer.begin());
    auto features = swiftMel_->computeFeatures(buffer, last - first);
    quill::ml::MLDictionaryFeatureProvider input{{"mel", features.mel}, {"mel_length", features.melLength}};
    auto output = encoder_->prediction(input);
    auto encoded = output->multiArray("encoder");
    auto encodedLength = output->multiArray("encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    const int64_t valid = std::min<int64_t>(int64_t(encodedLength->value(int64_t(0))), encoded->shape()[2]);
    const int64_t from = windower_.decodedFrames - window.startFrame, to = valid - window.holdBackFrames;
    if (from < 0 || from >= to) {
        ++processedChunks_;
        return;
    }
    const auto emissions = rnntDecoder_->decode(*encoded, from, to, window.startFrame);
    windower_.decodedFrames = window.startFrame + to;
    for (const auto& e : emissions) accumulatedTokenIds_.push_back(e.token);
    if (tokenizer_) {
        const double frameSeconds = double(config_.frameSamples) / double(config_.sampleRate);
        for (const auto& e : emissions) {
            auto piece = tokenizer_->piece(e.token);
            if (!piece) continue;
            const std::string text = Tokenizer::replacingWordStarts(*piece);
            const double start = frameSeconds * e.frame;
            TokenTiming timing{text, e.token, start, start + frameSeconds, e.prob};
            appendClampedTiming(pendingTokenTimings_, timing);
            if (vocabularyBoosting_)
                appendClampedTiming(vocabTimings_, timing);
            else
                transcriptCache_ += text;
        }
    }
    ++processedChunks_;
    if (!emissions.empty() && partialCallback_) partialCallback_(transcriptOnActor());
}

void StreamingUnifiedAsrManager::trimSamples() {
    const int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const int64_t d = keepFrom - samplesGlobalStart_;
    if (samplesGlobalStart_ < keepFrom && d >= 1 && d <= int64_t(samples_.size())) {
        samples_.erase(samples_.begin(), samples_.begin() + d);
        samplesGlobalStart_ = keepFrom;
    }
}

void StreamingUnifiedAsrManager::trimVocabAudio(int64_t count) {
    if (count < 1) return;
    count = std::min<int64_t>(count, int64_t(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::rescoreVocabularySegment(bool force) {
    if (!vocabularyBoosting_) return;
    if (vocabTimings_.empty()) {
        if (int64_t(vocabAudio_.size()) > config_.windowSamples())
            trimVocabAudio(int64_t(vocabAudio_.size()) - config_.windowSamples());
        return;
    }
    if (!force && int64_t(vocabAudio_.size()) < int64_t(double(config_.sampleRate) * vocabSegmentSeconds_)) return;
    size_t cut = vocabTimings_.size();
    if (!force) {
        std::optional<size_t> lastWordStart;
        for (size_t i = vocabTimings_.size(); i-- > 0;)
            if (!vocabTimings_[i].token.empty() && vocabTimings_[i].token.front() == ' ') {
                lastWordStart = i;
                break;
            }
        if (!lastWordStart || *lastWordStart == 0) return;
        cut = *lastWordStart;
    }
    std::string text;
    for (size_t i = 0; i < cut; ++i) text += vocabTimings_[i].token;
    const double offset = double(vocabAudioGlobalStart_) / double(config_.sampleRate);
    std::vector<TokenTiming> shifted;
    bool dropped = false;
    for (size_t i = 0; i < cut; ++i) {
        if (vocabTimings_[i].startTime < offset) {
            dropped = true;
            continue;
        }
        TokenTiming t = vocabTimings_[i];
        t.startTime -= offset;
        t.endTime = std::max(t.endTime - offset, 0.0);
        shifted.push_back(t);
    }
    std::string newText = text;
    if (!dropped) {
        if (auto output = vocabularyBoosting_->rescoreBlocking(text, shifted, vocabAudio_)) {
            // The session trims its input: the segment's leading space comes back.
            newText = (!text.empty() && text.front() == ' ' ? " " : "") + output->text;
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + std::ptrdiff_t(cut));
    if (!vocabTimings_.empty()) {
        const int64_t keepFrom =
            int64_t((vocabTimings_.front().startTime - vocabPreRollSeconds_) * double(config_.sampleRate));
        if (vocabAudioGlobalStart_ < keepFrom)
            trimVocabAudio(std::min<int64_t>(int64_t(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
    } else {
        trimVocabAudio(int64_t(vocabAudio_.size()));
    }
    if (newText != text && partialCallback_) partialCallback_(transcriptOnActor());
}

// ---- results ----

std::string StreamingUnifiedAsrManager::transcriptOnActor() const {
    std::string text;
    if (!vocabularyBoosting_) {
        text = transcriptCache_;
    } else {
        text = rescoredTranscript_;
        for (const auto& t : vocabTimings_) text += t.token;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    return text.substr(a, b - a);
}

asio::awaitable<std::string> StreamingUnifiedAsrManager::currentTranscript() {
    auto work = [this] { return transcriptOnActor(); };
    co_return co_await isolated(work);
}

asio::awaitable<std::vector<TokenTiming>> StreamingUnifiedAsrManager::drainPendingTokenTimings() {
    auto work = [this] { return std::exchange(pendingTokenTimings_, {}); };
    co_return co_await isolated(work);
}

asio::awaitable<std::vector<WordTiming>> StreamingUnifiedAsrManager::drainPendingWordTimings() {
    auto tokens = co_await drainPendingTokenTimings();
    co_return WordTiming::fromTokenTimings(tokens);
}

void StreamingUnifiedAsrManager::resetOnActor() {
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower{config_};
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    processedChunks_ = 0;
    vocabAudioGlobalStart_ = 0;
    if (rnntDecoder_) rnntDecoder_->reset();
}

asio::awaitable<void> StreamingUnifiedAsrManager::reset() {
    auto work = [this] { resetOnActor(); };
    co_await isolated(work);
}

asio::awaitable<void> StreamingUnifiedAsrManager::cleanup() {
    auto work = [this] {
        try {
            resetOnActor();
        } catch (...) {
            // cleanup reports nothing
        }
        releaseModels("StreamingUnifiedAsrManager resources cleaned up");
    };
    co_await isolated(work);
}

asio::awaitable<int> StreamingUnifiedAsrManager::processedChunks() {
    auto work = [this] { return processedChunks_; };
    co_return co_await isolated(work);
}

asio::awaitable<size_t> StreamingUnifiedAsrManager::retainedSampleCount() {
    auto work = [this] { return samples_.size(); };
    co_return co_await isolated(work);
}

}  // namespace brooksound
