#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/StreamingAudioConverter.hpp"

namespace quillmere {


// What the stream processor needs of the detector (the real one, or a scripted one in tests).
class WakeWordScoring {
public:
    virtual ~WakeWordScoring() = default;
    virtual bool isPrimed() const = 0;
    virtual void reset() = 0;
    virtual std::optional<float> scoreHops(const std::vector<float>& samples, int hopCount) = 0;
    virtual std::optional<float> primeAndScore(const std::vector<float>& samples) = 0;
};

// The voice-activity probe of runs that listen only during speech.
class WakeWordSpeechProbing {
public:
    virtual ~WakeWordSpeechProbing() = default;
    // The speech probability of one block, or none when the detector cannot run.
    virtual asio::awaitable<std::optional<float>> probe(std::vector<float> samples) = 0;
    virtual asio::awaitable<void> reset() = 0;
};

struct WakeWordTriggerGate {
    float threshold = 0.4f;
    int requiredHops = 1;
    int hopsAboveThreshold = 0;
    friend bool operator==(const WakeWordTriggerGate&, const WakeWordTriggerGate&) = default;
};

// Skips hops that are not clearly louder than the recent noise floor.
struct WakeWordSoundGate {
    bool isOpen = false;
    std::vector<float> recentRMS;   // the last 40 hops at most
    std::vector<bool> recentSound;  // the last 5 hops at most
    int quietHops = 0;

    // Whether the hop counts as sound; opens after 3 sound hops of the last 5, closes after 12 quiet ones.
    bool update(float rms);
    friend bool operator==(const WakeWordSoundGate&, const WakeWordSoundGate&) = default;
};

struct FloatRingBuffer {
    std::vector<float> storage;
    std::size_t writeIndex = 0;
    std::size_t count = 0;

    explicit FloatRingBuffer(std::size_t capacity = 0) : storage(capacity, 0.0f) {}
    void append(const float* samples, std::size_t n);
    // The newest min(k, count) samples, oldest first.
    std::vector<float> latest(std::size_t k) const;
};

struct WakeWordListenerStats {
    int hops = 0;
    int soundHops = 0;
    int scoredHops = 0;
    int primes = 0;
    int catchUps = 0;
    float peakScore = 0;
    float noiseFloor = 0;
    friend bool operator==(const WakeWordListenerStats&, const WakeWordListenerStats&) = default;
};

// One listening run: converts mono audio to 16 kHz, cuts it into hops of 1280 samples and decides hop by
// hop, through the sound, speech, cooldown and trigger gates, whether to score it and whether a detection
// has happened. Everything runs on the run's serial queue.
class WakeWordStreamProcessor : public std::enable_shared_from_this<WakeWordStreamProcessor> {
public:
    static constexpr int kHop = 1280;
    static constexpr int kContext = 480;
    static constexpr std::size_t kHistoryCapacity = 32480;
    static constexpr int kCooldownSamples = 32000;
    static constexpr int kLagLimitHops = 16;
    static constexpr std::size_t kSpeechBlock = 4096;
    static constexpr std::size_t kSpeechBacklog = 8192;
    static constexpr int kStatsWindowHops = 125;
    static constexpr float speechProbabilityGate = 0.5f;  // wakeWordProbabilityGate of the standard profile
    static constexpr int speechHoldHops = 25;             // wakeWordSpeechHoldHops of the standard profile

    using DetectionHandler = std::function<void(WakeWordStreamProcessor&, float)>;

    WakeWordStreamProcessor(quill::Executor queue, std::shared_ptr<WakeWordScoring> detector,
                            std::unique_ptr<StreamingAudioConverter> converter, WakeWordTriggerGate triggerGate,
                            std::shared_ptr<WakeWordSpeechProbing> speechProbe, DetectionHandler onDetection);
    ~WakeWordStreamProcessor();

    // On the queue.
    void ingest(const std::vector<float>& samples);
    // Enqueues the stop: batches enqueued before it still run.
    void stop();

    // Read on the queue (tests).
    const WakeWordListenerStats& stats() const { return stats_; }
    const WakeWordSoundGate& soundGate() const { return soundGate_; }
    const WakeWordTriggerGate& triggerGate() const { return triggerGate_; }
    int cooldownRemaining() const { return cooldownRemaining_; }
    int detectorLagHops() const { return detectorLagHops_; }
    int speechHoldRemaining() const { return speechHoldRemaining_; }
    bool isSpeechProbeInFlight() const { return isSpeechProbeInFlight_; }
    bool isStopped() const { return isStopped_; }
    std::int64_t scoredHopCount() const { return scoredHopCount_; }
    std::size_t historyCount() const { return history_.count; }
    const quill::Executor& queue() const { return queue_; }

private:
    void processHop(const float* hop);
    void enterIdle();
    void skipHop();
    void feedSpeechProbe(const float* hop);
    void applySpeechProbeResult(std::uint64_t generation, std::optional<float> probability);

    quill::Executor queue_;
    std::shared_ptr<WakeWordScoring> detector_;
    std::unique_ptr<StreamingAudioConverter> converter_;
    WakeWordTriggerGate triggerGate_;
    std::shared_ptr<WakeWordSpeechProbing> speechProbe_;
    DetectionHandler onDetection_;
    FloatRingBuffer history_{kHistoryCapacity};
    std::vector<float> pendingHop_;
    WakeWordSoundGate soundGate_;
    int cooldownRemaining_ = 0;
    int detectorLagHops_ = 0;
    bool isStopped_ = false;
    bool isIdle_ = true;
    std::vector<float> speechPending_;
    bool isSpeechProbeInFlight_ = false;
    int speechHoldRemaining_ = 0;
    std::uint64_t speechGeneration_ = 0;
    std::int64_t scoredHopCount_ = 0;
    WakeWordListenerStats stats_;
};

} // namespace quillmere
