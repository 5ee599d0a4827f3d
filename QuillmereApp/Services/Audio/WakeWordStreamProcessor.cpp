#include "QuillmereApp/Services/Audio/WakeWordStreamProcessor.hpp"

#include <algorithm>
#include <cmath>

#include <asio/post.hpp>

#include "QuillmereApp/Services/Audio/StreamingAudioConverter.hpp"

namespace quillmere {

namespace {
constexpr std::size_t kRecentRMSHops = 40;
constexpr std::size_t kRecentSoundHops = 5;
constexpr float kMinimumSoundRMS = 0.002f;
constexpr float kSoundFactor = 2.5f;
constexpr int kQuietHopsToClose = 11;

template <typename T>
void keepLast(std::vector<T>& v, std::size_t n) {
    if (v.size() > n) v.erase(v.begin(), v.end() - std::ptrdiff_t(n));
}
} // namespace

bool WakeWordSoundGate::update(float rms) {
    float threshold = kMinimumSoundRMS;
    if (!recentRMS.empty()) threshold = std::max(kSoundFactor * *std::min_element(recentRMS.begin(), recentRMS.end()), kMinimumSoundRMS);
    recentRMS.push_back(rms);
    keepLast(recentRMS, kRecentRMSHops);
    bool sound = rms >= threshold;
    recentSound.push_back(sound);
    keepLast(recentSound, kRecentSoundHops);
    if (isOpen) {
        if (sound) {
            quietHops = 0;
        } else if (++quietHops > kQuietHopsToClose) {
            isOpen = false;
            recentSound.clear();
        }
    } else if (std::count(recentSound.begin(), recentSound.end(), true) > 2) {
        isOpen = true;
        quietHops = 0;
    }
    return sound;
}

void FloatRingBuffer::append(const float* samples, std::size_t n) {
    const std::size_t capacity = storage.size();
    if (capacity == 0 || n == 0) return;
    std::size_t written = std::min(n, capacity);
    std::size_t pos = (writeIndex + n - written) % capacity;
    const float* src = samples + (n - written);
    for (std::size_t k = 0; k < written; ++k) {
        storage[pos] = src[k];
        if (++pos == capacity) pos = 0;
    }
    writeIndex = (writeIndex + n) % capacity;
    count = std::min(capacity, count + n);
}

std::vector<float> FloatRingBuffer::latest(std::size_t k) const {
    const std::size_t capacity = storage.size();
    std::size_t m = std::min(k, count);
    std::vector<float> out(m);
    if (m == 0) return out;
    std::size_t start = (writeIndex + capacity - m) % capacity;
    for (std::size_t q = 0; q < m; ++q) out[q] = storage[(start + q) % capacity];
    return out;
}

WakeWordStreamProcessor::WakeWordStreamProcessor(quill::Executor queue, std::shared_ptr<WakeWordScoring> detector,
                                                 std::unique_ptr<StreamingAudioConverter> converter,
                                                 WakeWordTriggerGate triggerGate,
                                                 std::shared_ptr<WakeWordSpeechProbing> speechProbe,
                                                 DetectionHandler onDetection)
    : queue_(std::move(queue)), detector_(std::move(detector)), converter_(std::move(converter)), triggerGate_(triggerGate),
      speechProbe_(std::move(speechProbe)), onDetection_(std::move(onDetection)) {
    triggerGate_.requiredHops = std::max(1, triggerGate_.requiredHops);
    pendingHop_.reserve(2560);
    speechPending_.reserve(kSpeechBacklog + kHop);
}

WakeWordStreamProcessor::~WakeWordStreamProcessor() = default;

void WakeWordStreamProcessor::stop() {
    std::weak_ptr<WakeWordStreamProcessor> weak = weak_from_this();
    asio::post(queue_, [weak] {
        if (auto self = weak.lock()) self->isStopped_ = true;
    });
}

void WakeWordStreamProcessor::ingest(const std::vector<float>& samples) {
    if (isStopped_) return;
    if (converter_) {
        try {
            std::vector<float> converted = converter_->convert(samples);
            pendingHop_.insert(pendingHop_.end(), converted.begin(), converted.end());
        } catch (const std::exception&) {
            return;  // the batch is dropped
        }
    } else {
        pendingHop_.insert(pendingHop_.end(), samples.begin(), samples.end());
    }
    std::size_t pos = 0;
    while (pendingHop_.size() - pos >= std::size_t(kHop)) {
        processHop(pendingHop_.data() + pos);
        pos += kHop;
    }
    pendingHop_.erase(pendingHop_.begin(), pendingHop_.begin() + std::ptrdiff_t(pos));
}

void WakeWordStreamProcessor::skipHop() {
    triggerGate_.hopsAboveThreshold = 0;
    if (detector_->isPrimed() && ++detectorLagHops_ >= kLagLimitHops) {
        detector_->reset();
        detectorLagHops_ = 0;
    }
}

void WakeWordStreamProcessor::processHop(const float* hop) {
    history_.append(hop, kHop);
    cooldownRemaining_ = std::max(0, cooldownRemaining_ - kHop);
    double sum = 0;
    for (int k = 0; k < kHop; ++k) sum += double(hop[k]) * hop[k];
    float rms = float(std::sqrt(sum / kHop));
    bool sound = soundGate_.update(rms);
    stats_.noiseFloor = soundGate_.recentRMS.empty() ? 0.0f : *std::min_element(soundGate_.recentRMS.begin(), soundGate_.recentRMS.end());
    stats_.hops += 1;
    if (sound) stats_.soundHops += 1;

    [&] {
        if (!soundGate_.isOpen) {
            enterIdle();
            return;
        }
        isIdle_ = false;
        if (speechProbe_) {
            speechHoldRemaining_ = std::max(0, speechHoldRemaining_ - 1);
            feedSpeechProbe(hop);
            if (speechHoldRemaining_ < 1) {
                skipHop();
                return;
            }
        }
        if (cooldownRemaining_ > 0) {
            skipHop();
            return;
        }
        std::optional<float> score;
        try {
            if (detector_->isPrimed()) {
                int n = detectorLagHops_ + 1;
                score = detector_->scoreHops(history_.latest(std::size_t(n) * kHop + kContext), n);
                if (n >= 2) stats_.catchUps += 1;
            } else if (history_.count < kHistoryCapacity) {
                triggerGate_.hopsAboveThreshold = 0;
                return;
            } else {
                score = detector_->primeAndScore(history_.latest(kHistoryCapacity));
                stats_.primes += 1;
            }
        } catch (const std::exception&) {
            // Not reported: the next scored hop primes the detector again.
            triggerGate_.hopsAboveThreshold = 0;
            detector_->reset();
            detectorLagHops_ = 0;
            return;
        }
        detectorLagHops_ = 0;
        scoredHopCount_ += 1;
        stats_.scoredHops += 1;
        if (!score) {
            triggerGate_.hopsAboveThreshold = 0;
            return;
        }
        stats_.peakScore = std::max(stats_.peakScore, *score);
        if (*score >= triggerGate_.threshold) {
            if (++triggerGate_.hopsAboveThreshold == triggerGate_.requiredHops) {
                triggerGate_.hopsAboveThreshold = 0;
                cooldownRemaining_ = kCooldownSamples;
                if (onDetection_) onDetection_(*this, *score);
            }
        } else {
            triggerGate_.hopsAboveThreshold = 0;
        }
    }();

    if (stats_.hops >= kStatsWindowHops) stats_ = WakeWordListenerStats{};
}

void WakeWordStreamProcessor::enterIdle() {
    skipHop();
    if (isIdle_) return;
    isIdle_ = true;
    speechPending_.clear();
    speechHoldRemaining_ = 0;
    speechGeneration_ += 1;
    if (speechProbe_) {
        auto probe = speechProbe_;
        auto resetProbe = [probe]() -> asio::awaitable<void> { co_await probe->reset(); };
        quill::spawn(resetProbe);
    }
}

void WakeWordStreamProcessor::feedSpeechProbe(const float* hop) {
    speechPending_.insert(speechPending_.end(), hop, hop + kHop);
    keepLast(speechPending_, kSpeechBacklog);
    if (isSpeechProbeInFlight_ || speechPending_.size() < kSpeechBlock) return;
    std::vector<float> block(speechPending_.begin(), speechPending_.begin() + std::ptrdiff_t(kSpeechBlock));
    speechPending_.erase(speechPending_.begin(), speechPending_.begin() + std::ptrdiff_t(kSpeechBlock));
    isSpeechProbeInFlight_ = true;
    std::uint64_t generation = speechGeneration_;
    std::weak_ptr<WakeWordStreamProcessor> weak = weak_from_this();
    auto probe = speechProbe_;
    quill::Executor queue = queue_;
    auto step = [probe, block = std::move(block), weak, generation, queue]() mutable -> asio::awaitable<void> {
        std::optional<float> result;
        try {
            result = co_await probe->probe(std::move(block));
        } catch (const std::exception&) {
            result.reset();
        }
        asio::post(queue, [weak, generation, result] {
            if (auto self = weak.lock()) self->applySpeechProbeResult(generation, result);
        });
    };
    quill::spawn(std::move(step));
}

void WakeWordStreamProcessor::applySpeechProbeResult(std::uint64_t generation, std::optional<float> probability) {
    isSpeechProbeInFlight_ = false;
    if (isStopped_ || generation != speechGeneration_ || !probability) return;
    if (*probability >= speechProbabilityGate) speechHoldRemaining_ = speechHoldHops;
}

} // namespace quillmere
