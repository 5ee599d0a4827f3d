#include "Brooksound/Diarization/LSEEND/LSEENDFeatureProvider.hpp"

#include <algorithm>

namespace brooksound {

StreamingChunkQueue::StreamingChunkQueue(int64_t chunkSize, int64_t leftContext, int64_t rightContext, int64_t stride)
    : stride_(stride), contextFloats_((leftContext + rightContext) * stride), chunkFloats_(chunkSize * stride),
      paddedChunkFloats_(chunkSize * stride + (leftContext + rightContext) * stride), leftContextFloats_(leftContext * stride) {
    buffer_.reserve(size_t(2 * std::max<int64_t>(paddedChunkFloats_, 0)));
    buffer_.assign(size_t(std::max<int64_t>(leftContextFloats_, 0)), 0.0f);
}

int64_t StreamingChunkQueue::availableChunks() const {
    if (chunkFloats_ <= 0) return 0;
    return std::max<int64_t>(0, (pendingCount() - contextFloats_) / chunkFloats_);
}

// Consumed floats are dropped only when the storage would otherwise have to grow.
void StreamingChunkQueue::makeRoom(int64_t count) {
    if (int64_t(buffer_.capacity()) < int64_t(buffer_.size()) + count && head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
        head_ = 0;
    }
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(int64_t(values.size()));
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::appendZeros(int64_t count) {
    if (count <= 0) return;
    makeRoom(count);
    buffer_.insert(buffer_.end(), size_t(count), 0.0f);
}

std::optional<std::vector<float>> StreamingChunkQueue::popChunk() {
    if (pendingCount() < paddedChunkFloats_ || paddedChunkFloats_ <= 0) return std::nullopt;
    std::vector<float> window(buffer_.begin() + head_, buffer_.begin() + head_ + paddedChunkFloats_);
    head_ += chunkFloats_;
    return window;
}

std::optional<std::vector<float>> StreamingChunkQueue::popAllChunks() {
    if (pendingCount() < paddedChunkFloats_ || chunkFloats_ <= 0) return std::nullopt;
    const int64_t n = (pendingCount() - contextFloats_) / chunkFloats_;
    std::vector<float> window(buffer_.begin() + head_, buffer_.begin() + head_ + n * chunkFloats_ + contextFloats_);
    head_ += n * chunkFloats_;
    return window;
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.assign(size_t(std::max<int64_t>(leftContextFloats_, 0)), 0.0f);
}

namespace {

AudioMelSpectrogram makeMel(const LSEENDMetadata& m) {
    return AudioMelSpectrogram(m.sampleRate, m.nMels, m.nFFT(), m.hopLength, m.winLength, 1,
                               AudioMelSpectrogram::LogFloorMode::clamped, true, 0.0f, 1e-10f);
}

std::vector<float> makeMask(const LSEENDMetadata& m) {
    std::vector<float> mask(size_t(std::max<int64_t>(m.convDelay, 0)), 0.0f);
    mask.insert(mask.end(), size_t(std::max<int64_t>(m.chunkSize, 0)), 1.0f);
    return mask;
}

std::string sizeMismatch(int64_t given, int64_t expected) {
    return "Input size mismatch: new=" + std::to_string(given) + " expected=" + std::to_string(expected);
}

} // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> snapshot)
    : metadata_(m), melSpectrogram_(makeMel(m)), converter_(quill::audio::AudioFormat::monoFloat(double(m.sampleRate))),
      input_(m, snapshot ? std::optional<LSEENDState>(snapshot->state) : std::nullopt),
      melQueue_(m.chunkSize * m.subsampling, m.contextSize, m.contextSize + 1 - m.subsampling, m.nMels),
      audioQueue_(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1),
      cmnMean_(size_t(m.nMels), 0.0f), decoderMask_(makeMask(m)),
      flushSampleCount_(m.hopLength * (m.contextSize + m.convDelay * m.subsampling) + m.nFFT() / 2), chunkFrames_(m.chunkSize),
      nMels_(m.nMels) {
    if (snapshot) {
        melQueue_ = snapshot->melQueue;
        audioQueue_ = snapshot->audioQueue;
        cmnMean_ = snapshot->cmnMean;
        cmnCount_ = snapshot->cmnCount;
        decoderMaskEnd_ = snapshot->decoderMaskEnd;
    }
}

int64_t LSEENDFeatureProvider::readyChunkCount() const {
    std::lock_guard lock(lock_);
    return melQueue_.availableChunks();
}

int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
    std::lock_guard lock(lock_);
    return decoderMaskEnd_;
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard lock(lock_);
    return melQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard lock(lock_);
    return audioQueue_;
}

void LSEENDFeatureProvider::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate, bool processNow) {
    std::vector<float> converted;
    std::span<const float> values = samples;
    if (sourceSampleRate && !samples.empty() && *sourceSampleRate != converter_.targetFormat().sampleRate) {
        converted = converter_.resampleSamples(std::vector<float>(samples.begin(), samples.end()), *sourceSampleRate,
                                               converter_.targetFormat().sampleRate);
        values = converted;
    }
    std::lock_guard lock(lock_);
    audioQueue_.append(values);
    if (processNow) processPendingAudio();
}

int64_t LSEENDFeatureProvider::addAudioFile(const std::filesystem::path& file) {
    const auto samples = converter_.resampleAudioFile(file);
    appendConverted(samples);
    return int64_t(samples.size());
}

void LSEENDFeatureProvider::appendConverted(std::span<const float> samples) {
    std::lock_guard lock(lock_);
    audioQueue_.append(samples);
    processPendingAudio();
}

void LSEENDFeatureProvider::flush(bool processNow) {
    std::lock_guard lock(lock_);
    audioQueue_.appendZeros(flushSampleCount_);
    const int64_t chunk = audioQueue_.chunkFloats();
    if (chunk > 0) {
        const int64_t r = std::max<int64_t>(0, audioQueue_.pendingCount() - audioQueue_.contextFloats()) % chunk;
        const int64_t pad = (chunk - r) % chunk;
        if (pad > 0) audioQueue_.appendZeros(pad);
    }
    if (processNow) processPendingAudio();
}

void LSEENDFeatureProvider::processPendingAudio() {
    auto window = audioQueue_.popAllChunks();
    if (!window) return;
    auto mel = melSpectrogram_.computeFlat(*window, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt, 0.0f);
    auto& features = mel.features;
    const int64_t frames = mel.frameCount;
    features.resize(size_t(frames * nMels_));
    for (int64_t f = 0; f < frames; ++f) {
        float* x = features.data() + f * nMels_;
        cmnCount_ += 1;
        const float w = 1.0f / float(cmnCount_);
        for (int64_t b = 0; b < nMels_; ++b) {
            x[b] *= log10Scale;
            cmnMean_[size_t(b)] += w * (x[b] - cmnMean_[size_t(b)]);
            x[b] -= cmnMean_[size_t(b)];
        }
    }
    melQueue_.append(features);
}

LSEENDInput* LSEENDFeatureProvider::nextInput() {
    std::lock_guard lock(lock_);
    processPendingAudio();
    auto window = melQueue_.popChunk();
    if (!window) return nullptr;
    const int64_t patternLength = int64_t(decoderMask_.size());
    const int64_t end = std::min(decoderMaskEnd_ + chunkFrames_, patternLength);
    decoderMaskEnd_ = end;
    const int64_t start = end - chunkFrames_;
    const int64_t warmup = std::min(chunkFrames_, patternLength - end);
    if (input_.decoderMask->count() != chunkFrames_)
        throw LSEENDError::invalidInputSize(sizeMismatch(chunkFrames_, input_.decoderMask->count()));
    input_.decoderMask->writeFloats(decoderMask_.data() + start);
    if (int64_t(window->size()) != input_.melFeatures->count())
        throw LSEENDError::invalidInputSize(sizeMismatch(int64_t(window->size()), input_.melFeatures->count()));
    input_.melFeatures->writeFloats(window->data());
    input_.warmupFrames = warmup;
    return &input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::snapshot() const {
    std::lock_guard lock(lock_);
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::restore(const Snapshot& snapshot, bool keepingModelState) {
    std::lock_guard lock(lock_);
    if (!keepingModelState) input_.setState(snapshot.state);
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard lock(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    audioQueue_.reset();
    melQueue_.reset();
    input_.resetState();
}

}  // namespace brooksound
