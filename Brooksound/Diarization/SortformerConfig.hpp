#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brooksound/Models/ModelNames.hpp"

namespace brooksound {

class SortformerError : public std::runtime_error {
public:
    enum class Code {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(const std::string& m) { return {Code::modelLoadFailed, m}; }
    static SortformerError preprocessorFailed(const std::string& m) { return {Code::preprocessorFailed, m}; }
    static SortformerError inferenceFailed(const std::string& m) { return {Code::inferenceFailed, m}; }
    static SortformerError invalidState(const std::string& m) { return {Code::invalidState, m}; }
    static SortformerError configurationError(const std::string& m) { return {Code::configurationError, m}; }
    static SortformerError insufficientChunkLength(const std::string& m) { return {Code::insufficientChunkLength, m}; }
    static SortformerError insufficientPredsLength(const std::string& m) { return {Code::insufficientPredsLength, m}; }
    static SortformerError notInitialized() { return {Code::notInitialized, {}}; }
    static SortformerError invalidAudioData() { return {Code::invalidAudioData, {}}; }

    Code code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    SortformerError(Code code, std::string message);
    Code code_;
    std::string message_;
};

// Streaming settings of a Sortformer model. Sizes are encoder frames (8 mel frames, 80 ms).
class SortformerConfig {
public:
    using Variant = ModelNames::Sortformer::Variant;
    using Precision = ModelNames::Sortformer::ModelPrecision;

    // Normalizes chunkLen (at least 1), spkcacheLen (room for every speaker's silence frames plus one) and
    // spkcacheUpdatePeriod (between one chunk and a full FIFO plus one chunk). Throws
    // SortformerError::configurationError for a predScoreThreshold above 1 or a size below 0.
    SortformerConfig(std::optional<Variant> modelVariant, Precision precision, int64_t chunkLen, int64_t chunkLeftContext,
                     int64_t chunkRightContext, int64_t fifoLen, int64_t spkcacheLen, int64_t spkcacheUpdatePeriod,
                     float silenceThreshold = 0.2f, float predScoreThreshold = 0.25f, float scoresBoostLatest = 0.05f,
                     float strongBoostRate = 0.75f, float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f,
                     int64_t spkcacheSilFramesPerSpk = 3, bool debugMode = false);

    static const SortformerConfig& defaults();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();
    static const SortformerConfig& preset(Variant variant);

    std::optional<Variant> modelVariant() const { return modelVariant_; }
    int64_t numSpeakers() const { return 4; }
    int64_t preEncoderDims() const { return 512; }
    int64_t subsamplingFactor() const { return 8; }
    int64_t chunkLen() const { return chunkLen_; }
    int64_t chunkLeftContext() const { return chunkLeftContext_; }
    int64_t chunkRightContext() const { return chunkRightContext_; }
    int64_t fifoLen() const { return fifoLen_; }
    int64_t spkcacheLen() const { return spkcacheLen_; }
    int64_t spkcacheUpdatePeriod() const { return spkcacheUpdatePeriod_; }
    int64_t spkcacheSilFramesPerSpk() const { return spkcacheSilFramesPerSpk_; }
    int64_t sampleRate() const { return 16000; }
    int64_t melWindow() const { return 400; }
    int64_t melStride() const { return 160; }
    int64_t melFeatures() const { return 128; }
    int64_t maxIndex() const { return 99999; }

    // Settable after construction.
    Precision precision = Precision::fp16;
    bool debugMode = false;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    float frameDurationSeconds() const {
        return float(subsamplingFactor()) * float(melStride()) / float(sampleRate());
    }
    int64_t chunkMelFramesWithContext() const {
        return (chunkLen_ + chunkLeftContext_ + chunkRightContext_) * subsamplingFactor();
    }
    int64_t chunkMelFrames() const { return chunkLen_ * subsamplingFactor(); }
    bool isCompatible(const SortformerConfig& other) const {
        return chunkMelFramesWithContext() == other.chunkMelFramesWithContext() && fifoLen_ == other.fifoLen_ &&
               spkcacheLen_ == other.spkcacheLen_;
    }

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;

private:
    std::optional<Variant> modelVariant_;
    int64_t chunkLen_ = 6;
    int64_t chunkLeftContext_ = 1;
    int64_t chunkRightContext_ = 7;
    int64_t fifoLen_ = 40;
    int64_t spkcacheLen_ = 188;
    int64_t spkcacheUpdatePeriod_ = 31;
    int64_t spkcacheSilFramesPerSpk_ = 3;
};

// The speaker cache and FIFO carried from chunk to chunk; embeddings and predictions frame-major.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int64_t silenceFrameCount = 0;

    SortformerStreamingState() = default;
    explicit SortformerStreamingState(const SortformerConfig& config);
    // Empties everything; the mean silence embedding goes back to zeros of its width, as in a fresh state.
    void reset();
};

struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int64_t numSpeakers = 4;
    int64_t confirmedFrameCount() const { return int64_t(confirmed.size()) / numSpeakers; }
    int64_t tentativeFrameCount() const { return int64_t(tentative.size()) / numSpeakers; }
};

// Cuts a whole recording's log-mel features into model chunks with left and right context. Lengths in
// mel frames.
struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> features;
        int64_t validLength = 0;
        int64_t leftOffset = 0;
        int64_t rightOffset = 0;
    };

    int64_t numChunks = 0;
    int64_t lc = 0;
    int64_t rc = 0;
    int64_t chunkLen = 0;
    int64_t melFeatures = 0;
    std::vector<float> featSeq;
    int64_t featLength = 0;
    int64_t featSeqLength = 0;
    int64_t startFeat = 0;
    int64_t endFeat = 0;

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);
    // The next chunk whose right context is complete. With includingTail, once those are used up, the frames
    // left over come as one last chunk without right context; otherwise they are never given out.
    std::optional<Chunk> loadNextChunk(bool includingTail = false);
};

namespace ModelNames::Sortformer {
// The streaming preset of the variant's name.
SortformerConfig defaultConfig(Variant variant);
// The configuration describes the variant's model input shapes.
bool matches(Variant variant, const SortformerConfig& config);
} // namespace ModelNames::Sortformer

}  // namespace brooksound
