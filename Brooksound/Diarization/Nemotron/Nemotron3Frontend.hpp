#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Diarization/Nemotron3Config.hpp"

namespace brooksound {

// One model input of mel rows: `features` holds the chunk capacity (left context + core + right context,
// in mel frames) of rows, zero past the content; lengths and contexts count mel frames.
struct Nemotron3Chunk {
    std::vector<float> features;
    int64_t chunkLength = 0;
    int64_t leftContext = 0;
    int64_t rightContext = 0;
};

// The Nemotron-3 mel analysis (fixed, whatever the configuration says) with the given pre-emphasis.
AudioMelSpectrogram makeNemotron3MelSpectrogram(float preemph);

// Live 16 kHz audio to model chunks. Each mel frame is computed once, as soon as the audio under it has
// arrived; only the audio and rows that later chunks still need are kept. Streaming in any piece sizes and
// then flushing gives exactly the chunks the feature loader cuts from the complete pass.
class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);

    void appendAudio(std::span<const float> samples);
    void computeMelFrames(bool isFinal);
    std::optional<Nemotron3Chunk> nextChunk(bool isFinal);
    void reset();

    int64_t samplesReceived() const { return samplesReceived_; }
    int64_t melFramesComputed() const { return melFramesComputed_; }
    int64_t audioStart() const { return audioStart_; }
    int64_t bufferedSamples() const { return int64_t(audio_.size()); }
    int64_t melCacheStart() const { return melCacheStart_; }
    int64_t nextCoreMel() const { return nextCoreMel_; }

    static constexpr float kPreemphasis = 0.97f;

private:
    Nemotron3Config config_;
    AudioMelSpectrogram mel_;
    int64_t melFeatures_, lcMel_, coreMel_, rcMel_, capacityMel_;
    std::vector<float> audio_;
    int64_t audioStart_ = 0;
    int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    int64_t melCacheStart_ = 0;
    int64_t melFramesComputed_ = 0;
    int64_t nextCoreMel_ = 0;
    std::vector<float> segment_;
};

// Cuts the same chunks out of a complete mel sequence (frame-major).
class Nemotron3FeatureLoader {
public:
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int64_t featLength,
                           int64_t featSeqLength);
    std::optional<Nemotron3Chunk> next();

private:
    int64_t lcMel_, rcMel_, coreMel_, melFeatures_, capacityMel_;
    std::vector<float> featSeq_;
    int64_t featLength_, featSeqLength_;
    int64_t startFeat_ = 0;
};

}  // namespace brooksound
