#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDModel.hpp"

namespace brooksound {

// A float buffer with a read position that releases fixed-size chunks with left and right context;
// each chunk advances the position by the chunk only, so consecutive windows overlap by the context.
class StreamingChunkQueue {
public:
    StreamingChunkQueue(int64_t chunkSize, int64_t leftContext, int64_t rightContext, int64_t stride);

    int64_t stride() const { return stride_; }
    int64_t contextFloats() const { return contextFloats_; }
    int64_t chunkFloats() const { return chunkFloats_; }
    int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    int64_t leftContextFloats() const { return leftContextFloats_; }
    int64_t pendingCount() const { return int64_t(buffer_.size()) - head_; }
    bool isEmpty() const { return buffer_.empty(); }
    bool hasChunk() const { return pendingCount() >= paddedChunkFloats_; }
    int64_t availableChunks() const;

    void append(std::span<const float> values);
    void appendZeros(int64_t count);
    std::optional<std::vector<float>> popChunk();
    std::optional<std::vector<float>> popAllChunks();
    void reset();

private:
    void makeRoom(int64_t count);

    int64_t stride_, contextFloats_, chunkFloats_, paddedChunkFloats_, leftContextFloats_;
    int64_t head_ = 0;
    std::vector<float> buffer_;
};

// The streaming front end of the LS-EEND diarizer: audio queue -> base-10 log-mel frames normalized by the
// running mean -> mel windows with the decoder mask, written into the shared model input. One lock guards
// everything; the prediction on the returned input runs outside it.
class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue, audioQueue;
        std::vector<float> cmnMean;
        int64_t cmnCount = 0;
        int64_t decoderMaskEnd = 0;
    };

    LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot = std::nullopt);

    int64_t readyChunkCount() const;
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate, bool processNow);
    int64_t addAudioFile(const std::filesystem::path& file);
    void flush(bool processNow);
    // The shared input filled for the next step, or null when no mel window is ready.
    LSEENDInput* nextInput();
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot, bool keepingModelState);
    void reset();

    const AudioConverter& converter() const { return converter_; }
    LSEENDInput& input() { return input_; }
    int64_t decoderMaskEnd() const;
    int64_t flushSampleCount() const { return flushSampleCount_; }
    const std::vector<float>& decoderMaskPattern() const { return decoderMask_; }
    StreamingChunkQueue melQueue() const;
    StreamingChunkQueue audioQueue() const;
    // Appends samples already at the model's rate and turns them into mel frames.
    void appendConverted(std::span<const float> samples);

private:
    void processPendingAudio();

    LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_, audioQueue_;
    std::vector<float> cmnMean_;
    int64_t cmnCount_ = 0;
    int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;
    int64_t flushSampleCount_;
    int64_t chunkFrames_;
    int64_t nMels_;

public:
    static constexpr float log10Scale = 0.43429446f;
};

}  // namespace brooksound
