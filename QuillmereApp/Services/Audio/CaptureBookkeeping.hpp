#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere {

// Limits how often level updates leave the capture queue: a speech-state change goes out at once,
// a same-state change only after quiet audio time and with a large enough level change.
struct RealtimeLevelUpdateGate {
    double minimumInterval = 0.05;
    double minimumLevelDelta = 0.01;
    double elapsedSinceEmission = 0;
    std::optional<double> lastEmittedLevel;
    std::optional<bool> lastEmittedSpeechState;

    bool shouldEmit(bool isSpeech, double level, double elapsed);
    void reset();
};

// At most one unforced diagnostics update per interval of system uptime.
struct RealtimeDiagnosticsUpdateGate {
    double minimumInterval = 0.1;
    std::optional<double> lastEmissionTime;

    bool shouldEmit(double now, bool force);
    void reset() { lastEmissionTime.reset(); }
};

// Samples waiting for the detector; consumed samples are removed in large steps only.
struct AudioSampleFIFO {
    std::vector<float> storage;
    std::int64_t readIndex = 0;

    std::int64_t count() const { return std::int64_t(storage.size()) - readIndex; }
    void append(const std::vector<float>& samples);
    void append(const float* samples, std::size_t count);
    // None when n is not positive or fewer than n samples wait.
    std::optional<std::vector<float>> pop(std::int64_t n);
    void compact();
    void removeAll();
};

// The most recent samples with their session positions, for pre-roll and continuation tails.
struct PositionedSampleHistory {
    std::int64_t capacity = 44032;
    std::vector<float> storage;
    std::int64_t readIndex = 0;
    std::int64_t startSample = 0;

    explicit PositionedSampleHistory(std::int64_t capacity = 44032) : capacity(capacity) {}

    std::int64_t retainedCount() const { return std::int64_t(storage.size()) - readIndex; }
    std::int64_t endSample() const { return startSample + retainedCount(); }
    // A buffer that does not continue the history restarts it at its own position.
    void append(const std::vector<float>& samples, std::int64_t startSample);
    std::vector<float> samples(std::int64_t from, std::int64_t to) const;
    void clear();
};

// One batch of 16 kHz samples for the streaming preview.
struct StreamingPreviewSampleBatch {
    std::vector<float> samples;
    double sourceSampleRate = 16000;
    friend bool operator==(const StreamingPreviewSampleBatch&, const StreamingPreviewSampleBatch&) = default;
};

// The last `seconds` of samples (at least one sample); empty for a rate not above 0.
std::vector<float> suffixSamples(const std::vector<float>& samples, double sampleRate, double seconds);

} // namespace quillmere
