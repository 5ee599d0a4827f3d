#include "Brooksound/Diarization/Nemotron/Nemotron3Frontend.hpp"

#include <algorithm>
#include <cstring>

namespace brooksound {

namespace {
constexpr int64_t kHop = 160, kWin = 400, kHalf = 256;
}

AudioMelSpectrogram makeNemotron3MelSpectrogram(float preemph) {
    return AudioMelSpectrogram(16000, 128, 512, kHop, kWin, 1, AudioMelSpectrogram::LogFloorMode::additive, false, preemph,
                               5.9604645e-08f);
}

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : config_(config), mel_(makeNemotron3MelSpectrogram(0.0f)), melFeatures_(config.melFeatures),
      lcMel_(config.subsamplingFactor * config.chunkLeftContext), coreMel_(config.subsamplingFactor * config.chunkLen),
      rcMel_(config.subsamplingFactor * config.chunkRightContext), capacityMel_(config.chunkMelFramesWithContext()) {}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += int64_t(samples.size());
}

void Nemotron3StreamingFrontend::computeMelFrames(bool isFinal) {
    const int64_t n = samplesReceived_, f = melFramesComputed_;
    int64_t target;
    if (!isFinal) target = n >= kHalf ? (n - kHalf) / kHop + 1 : 0;
    else target = n >= 1 ? (n + 2 * kHalf - kWin) / kHop + 1 : 0;
    if (target <= f) return;

    // Segment of stream samples [hop*f - half, hop*(target-1) + half), pre-emphasised, zero outside the stream.
    const int64_t first = kHop * f - kHalf;
    const int64_t length = kHop * (target - 1 - f) + 2 * kHalf;
    segment_.assign(size_t(length), 0.0f);
    const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + length, n);
    for (int64_t t = from; t < to; ++t) {
        const float x = audio_[size_t(t - audioStart_)];
        const float previous = t == 0 ? 0.0f : audio_[size_t(t - 1 - audioStart_)];
        segment_[size_t(t - first)] = x - kPreemphasis * previous;
    }
    auto result = mel_.computeFlat(segment_, AudioMelSpectrogram::PaddingMode::prePadded, target - f, 0.0f);
    melCache_.insert(melCache_.end(), result.features.begin(),
                     result.features.begin() + (target - f) * melFeatures_);
    melFramesComputed_ = target;

    // Keep one sample before the next frame's span so that its first sample still has its predecessor.
    const int64_t keep = std::min(n, std::max<int64_t>(kHop * target - kHalf - 1, 0));
    if (keep > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + (keep - audioStart_));
        audioStart_ = keep;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool isFinal) {
    computeMelFrames(isFinal);
    const int64_t c = melFramesComputed_, n = nextCoreMel_;
    const bool ready = isFinal ? n < c : c >= n + coreMel_ + rcMel_;
    if (!ready) return std::nullopt;
    const int64_t coreEnd = std::min(n + coreMel_, c);
    const int64_t right = std::min(c - coreEnd, rcMel_);
    const int64_t left = std::min(n, lcMel_);
    const int64_t start = n - left;
    Nemotron3Chunk chunk;
    chunk.features.assign(size_t(capacityMel_ * melFeatures_), 0.0f);
    const int64_t rows = coreEnd + right - start;
    std::memcpy(chunk.features.data(), melCache_.data() + (start - melCacheStart_) * melFeatures_,
                size_t(rows * melFeatures_) * sizeof(float));
    chunk.chunkLength = rows;
    chunk.leftContext = left;
    chunk.rightContext = right;
    nextCoreMel_ = coreEnd;
    const int64_t keepFrom = coreEnd - lcMel_;
    if (keepFrom > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + (keepFrom - melCacheStart_) * melFeatures_);
        melCacheStart_ = keepFrom;
    }
    return chunk;
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               int64_t featLength, int64_t featSeqLength)
    : lcMel_(config.subsamplingFactor * config.chunkLeftContext), rcMel_(config.subsamplingFactor * config.chunkRightContext),
      coreMel_(config.subsamplingFactor * config.chunkLen), melFeatures_(config.melFeatures),
      capacityMel_(config.chunkMelFramesWithContext()), featSeq_(std::move(featSeq)), featLength_(featLength),
      featSeqLength_(featSeqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    if (startFeat_ >= featLength_) return std::nullopt;
    const int64_t coreEnd = std::min(featLength_, startFeat_ + coreMel_);
    const int64_t left = std::min(startFeat_, lcMel_);
    const int64_t start = startFeat_ - left;
    const int64_t right = std::min(featLength_ - coreEnd, rcMel_);
    const int64_t end = coreEnd + right;
    Nemotron3Chunk chunk;
    chunk.features.assign(size_t(std::max(capacityMel_, end - start) * melFeatures_), 0.0f);
    const int64_t available = std::clamp<int64_t>(int64_t(featSeq_.size()) / melFeatures_ - start, 0, end - start);
    std::memcpy(chunk.features.data(), featSeq_.data() + start * melFeatures_, size_t(available * melFeatures_) * sizeof(float));
    chunk.features.resize(size_t(capacityMel_ * melFeatures_));
    chunk.chunkLength = std::max<int64_t>(std::min(end - start, featSeqLength_ - startFeat_ + left), 0);
    chunk.leftContext = left;
    chunk.rightContext = right;
    startFeat_ = coreEnd;
    return chunk;
}

}  // namespace brooksound
