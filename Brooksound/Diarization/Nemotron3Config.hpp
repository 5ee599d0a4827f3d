#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brooksound {

class Nemotron3Error : public std::runtime_error {
public:
    enum class Code { modelLoadFailed, inferenceFailed, invalidState };
    static Nemotron3Error modelLoadFailed(const std::string& m) {
        return {Code::modelLoadFailed, "Failed to load Nemotron 3 diarization model: " + m};
    }
    static Nemotron3Error inferenceFailed(const std::string& m) {
        return {Code::inferenceFailed, "Nemotron 3 diarization inference failed: " + m};
    }
    static Nemotron3Error invalidState(const std::string& m) {
        return {Code::invalidState, "Invalid Nemotron 3 diarization state: " + m};
    }
    Code code() const { return code_; }

private:
    Nemotron3Error(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code_;
};

// Settings of the eight-slot streaming model of the Sortformer family.
struct Nemotron3Config {
    int64_t numSpeakers = 8;
    int64_t preEncoderDims = 512;
    int64_t subsamplingFactor = 8;
    int64_t melFeatures = 128;
    int64_t sampleRate = 16000;
    int64_t upsampleFactor = 8;
    int64_t chunkLen = 0;
    int64_t chunkLeftContext = 0;
    int64_t chunkRightContext = 0;
    int64_t fifoLen = 0;
    int64_t spkcacheLen = 264;
    int64_t spkcacheUpdatePeriod = 0;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int64_t spkcacheSilFramesPerSpk = 1;
    int64_t maxIndex = 99999;
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph = false;

    Nemotron3Config(int64_t chunkLen, int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                    int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    static const Nemotron3Config& offline();
    static const Nemotron3Config& low();
    static const Nemotron3Config& verylow();
    static const Nemotron3Config& ultra();
    static const Nemotron3Config& fast();
    static const Nemotron3Config& efficient();
    static const Nemotron3Config& fast24();
    static const Nemotron3Config& fast32();
    static const Nemotron3Config& fast128();
    // A preset by name; "<name>-int8" names the same preset with "_int8.mlmodelc" files.
    static std::optional<Nemotron3Config> preset(const std::string& name);

    int64_t chunkFramesWithContext() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    int64_t chunkMelFramesWithContext() const { return chunkFramesWithContext() * subsamplingFactor; }
    int64_t totalSequenceFrames() const { return fifoLen + spkcacheLen + chunkFramesWithContext(); }
    std::string modelSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    static float melFrameDurationSeconds() { return 0.01f; }
    double chunkDurationSeconds() const { return double(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const { return double((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01; }

    friend bool operator==(const Nemotron3Config&, const Nemotron3Config&) = default;
};

// Fixed-size, zero-padded model input buffers.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;
    int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    int64_t fifoLength = 0;
    std::vector<float> fifoPreds;

    explicit Nemotron3StreamingState(const Nemotron3Config& config);
};

struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    int64_t frameCount = 0;
    int64_t numSpeakers = 8;
};

struct Nemotron3Segment {
    int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;
};

}  // namespace brooksound
