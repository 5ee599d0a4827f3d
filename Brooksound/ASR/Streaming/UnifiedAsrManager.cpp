#include "Brooksound/ASR/Streaming/UnifiedAsrManager.hpp"

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Audio/AudioSampleSource.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {
constexpr int64_t kOfflineWindowSamples = 16000 * 15;  // the encoder's fixed input
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<quill::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision precision)
    : UnifiedRecognizerBase("UnifiedOffline", configuration, config, precision, kOfflineWindowSamples), layout_{config} {}

std::string UnifiedAsrManager::encoderFile() const { return ModelNames::ParakeetUnified::encoderFileName(precision_); }

std::optional<std::string> UnifiedAsrManager::downloadVariant() const {
    return precision_ == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
}

std::string UnifiedAsrManager::loadingLine(const fs::path& directory) const {
    return "Loading Parakeet Unified offline models from " + directory.string() + "...";
}

std::string UnifiedAsrManager::loadedLine() const {
    return "Parakeet Unified offline models loaded (15 s window, 2 s overlap).";
}

// ---- transcription ----

std::vector<TokenTuple> UnifiedAsrManager::runEncoderWindow(const std::vector<float>& samples, int64_t start,
                                                            int64_t end) const {
    if (!swiftMel_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
    std::vector<float> buffer(size_t(kOfflineWindowSamples), 0.0f);
    std::copy(samples.begin() + start, samples.begin() + end, buffer.begin());
    auto features = swiftMel_->computeFeatures(buffer, end - start);
    quill::ml::MLDictionaryFeatureProvider input{{"mel", features.mel}, {"mel_length", features.melLength}};
    auto output = encoder_->prediction(input);
    auto encoded = output->multiArray("encoder");
    auto encodedLength = output->multiArray("encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    rnntDecoder_->reset();
    const int64_t frames = std::min<int64_t>(int64_t(encodedLength->value(int64_t(0))), encoded->shape()[2]);
    std::vector<TokenTuple> records;
    for (const auto& e : rnntDecoder_->decode(*encoded, 0, frames, start / config_.frameSamples))
        records.push_back({e.token, e.frame, e.prob, 0});
    return records;
}

std::vector<TokenTuple> UnifiedAsrManager::transcribeChunked(const std::vector<float>& samples) const {
    const auto& vocabulary = tokenizer_->idToToken();
    ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(samples), int64_t(samples.size()), 2.0, 1280, 0);
    const auto boundaryIds = ChunkProcessor::boundaryTokenIds(vocabulary);
    const auto canonicalIds = ChunkProcessor::caseFoldCanonicalIds(vocabulary);
    std::vector<TokenTuple> merged;
    for (int64_t start : layout_.windowStarts(int64_t(samples.size()))) {
        const int64_t end = std::min<int64_t>(int64_t(samples.size()), start + layout_.windowSamples());
        auto window = runEncoderWindow(samples, start, end);
        if (merged.empty())
            merged = std::move(window);
        else if (!window.empty())
            merged = processor.mergeSeam(merged, window, boundaryIds, canonicalIds);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
    return processor.removeRepeatedWords(merged, vocabulary);
}

std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const std::vector<TokenTuple>& records, size_t sampleCount) const {
    std::vector<UnifiedTokenRecord> plain;
    for (const auto& r : records) plain.push_back({r.token, r.timestamp, r.confidence});
    return makeUnifiedTokenTimings(plain, *tokenizer_, double(sampleCount) / double(config_.sampleRate),
                                   double(config_.frameSamples) / double(config_.sampleRate));
}

std::string UnifiedAsrManager::applyVocabularyBoosting(const std::string& text, const std::vector<TokenTuple>& records,
                                                       const std::vector<float>& samples) const {
    if (!vocabularyBoosting_ || !tokenizer_) return text;
    try {
        if (auto output = vocabularyBoosting_->rescoreBlocking(text, timingsOf(records, samples.size()), samples))
            return output->text;
    } catch (const std::exception& e) {
        logger_.warning(std::string("Vocabulary boosting skipped: ") + e.what());
    }
    return text;
}

std::string UnifiedAsrManager::transcribeOnActor(const std::vector<float>& samples) const {
    if (!tokenizer_) throw ASRError::notInitialized();
    const auto records = transcribeChunked(samples);
    std::vector<int> ids;
    for (const auto& r : records) ids.push_back(r.token);
    return applyVocabularyBoosting(tokenizer_->decode(ids), records, samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimingsOnActor(
    const std::vector<float>& samples) const {
    if (!tokenizer_) throw ASRError::notInitialized();
    const auto records = transcribeChunked(samples);
    std::vector<int> ids;
    for (const auto& r : records) ids.push_back(r.token);
    TranscriptionWithTimings result{tokenizer_->decode(ids), timingsOf(records, samples.size())};
    if (vocabularyBoosting_)
        if (auto output = vocabularyBoosting_->rescoreBlocking(result.text, result.tokenTimings, samples))
            result.text = output->text;
    return result;
}

asio::awaitable<std::string> UnifiedAsrManager::transcribe(std::vector<float> samples) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    auto work = [this, shared] { return transcribeOnActor(*shared); };
    co_return co_await isolated(work);
}

asio::awaitable<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeWithTimings(
    std::vector<float> samples) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    auto work = [this, shared] { return transcribeWithTimingsOnActor(*shared); };
    co_return co_await isolated(work);
}

asio::awaitable<std::string> UnifiedAsrManager::transcribe(const quill::audio::AudioBuffer& buffer) {
    co_return co_await transcribe(audioConverter_.resampleBuffer(buffer));
}

// ---- streaming contract ----

asio::awaitable<void> UnifiedAsrManager::appendAudio(const quill::audio::AudioBuffer& buffer) {
    co_await appendSamples(audioConverter_.resampleBuffer(buffer));
}

asio::awaitable<void> UnifiedAsrManager::appendSamples(std::vector<float> samples) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    auto work = [this, shared] { bufferedSamples_.insert(bufferedSamples_.end(), shared->begin(), shared->end()); };
    co_await isolated(work);
}

asio::awaitable<std::string> UnifiedAsrManager::finish() {
    auto work = [this] {
        std::string text = transcribeOnActor(bufferedSamples_);
        bufferedSamples_.clear();
        lastTranscript_ = text;
        if (partialCallback_) partialCallback_(text);
        return text;
    };
    co_return co_await isolated(work);
}

void UnifiedAsrManager::resetOnActor() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

asio::awaitable<void> UnifiedAsrManager::reset() {
    auto work = [this] { resetOnActor(); };
    co_await isolated(work);
}

asio::awaitable<void> UnifiedAsrManager::cleanup() {
    auto work = [this] {
        try {
            resetOnActor();
        } catch (...) {
            // cleanup reports nothing
        }
        releaseModels("UnifiedAsrManager resources cleaned up");
    };
    co_await isolated(work);
}

asio::awaitable<std::string> UnifiedAsrManager::currentTranscript() {
    auto work = [this] { return lastTranscript_; };
    co_return co_await isolated(work);
}


}  // namespace brooksound
