#include <algorithm>
#include <cmath>

#include "Brooksound/VAD/VadManager.hpp"

namespace brooksound {
namespace {

constexpr double kRate = VadManager::sampleRate;
// Larger products do not fit a 64-bit sample count.
constexpr double kMaxDurationSeconds = 9.0e18 / kRate;

void requireDuration(double value, const char* name, bool allowZero) {
    const bool ok = allowZero ? value >= 0 : value > 0;
    if (std::isnan(value) || !ok || value > kMaxDurationSeconds)
        throw VadConfigurationError(std::string("VadSegmentationConfig.") + name + " must be " +
                                    (allowZero ? "at least 0" : "above 0") + " and finite, got " + std::to_string(value));
}

void requireUnit(double value, const char* name) {
    if (std::isnan(value) || value < 0 || value > 1)
        throw VadConfigurationError(std::string("VadSegmentationConfig.") + name + " must be within [0, 1], got " +
                                    std::to_string(value));
}

int64_t samplesOf(double seconds) { return int64_t(seconds * kRate); }

} // namespace

VadSegmentationConfig VadSegmentationConfig::init(double minSpeechDuration, double minSilenceDuration,
                                                  double maxSpeechDuration, double speechPadding,
                                                  float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                                  float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                                  bool useMaxPossibleSilenceAtMaxSpeech) {
    VadSegmentationConfig c{minSpeechDuration,      minSilenceDuration,      maxSpeechDuration,
                            speechPadding,          silenceThresholdForSplit, negativeThreshold,
                            negativeThresholdOffset, minSilenceAtMaxSpeech,   useMaxPossibleSilenceAtMaxSpeech};
    c.validate();
    return c;
}

void VadSegmentationConfig::validate() const {
    requireDuration(minSpeechDuration, "minSpeechDuration", true);
    requireDuration(minSilenceDuration, "minSilenceDuration", true);
    if (!(std::isinf(maxSpeechDuration) && maxSpeechDuration > 0))
        requireDuration(maxSpeechDuration, "maxSpeechDuration", false);
    requireDuration(speechPadding, "speechPadding", true);
    requireUnit(silenceThresholdForSplit, "silenceThresholdForSplit");
    if (std::isnan(negativeThresholdOffset) || negativeThresholdOffset < 0)
        throw VadConfigurationError("VadSegmentationConfig.negativeThresholdOffset must be at least 0, got " +
                                    std::to_string(negativeThresholdOffset));
    if (negativeThreshold) requireUnit(*negativeThreshold, "negativeThreshold");
    requireDuration(minSilenceAtMaxSpeech, "minSilenceAtMaxSpeech", true);
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (negativeThreshold) return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
    return defaultThreshold;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float speechThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float difference = speechThreshold - negativeThresholdOffset;
    return difference <= 0.01f ? 0.01f : difference;
}

int64_t VadSegmentationConfig::minSpeechSamples() const { return samplesOf(minSpeechDuration); }
int64_t VadSegmentationConfig::minSilenceSamples() const { return samplesOf(minSilenceDuration); }
int64_t VadSegmentationConfig::paddingSamples() const { return samplesOf(speechPadding); }
int64_t VadSegmentationConfig::splitSilenceSamples() const { return samplesOf(minSilenceAtMaxSpeech); }

std::optional<int64_t> VadSegmentationConfig::maxSpeechSamples() const {
    if (std::isinf(maxSpeechDuration)) return std::nullopt;
    return std::max<int64_t>(0, samplesOf(maxSpeechDuration) - VadManager::chunkSize - 2 * paddingSamples());
}

std::vector<std::pair<int64_t, int64_t>> VadManager::speechSegments(const std::vector<float>& probabilities,
                                                                    int64_t totalSamples,
                                                                    const VadSegmentationConfig& config,
                                                                    float speechThreshold) {
    config.validate();
    std::vector<std::pair<int64_t, int64_t>> segments;
    if (probabilities.empty()) return segments;

    const float silenceThreshold = config.effectiveNegativeThreshold(speechThreshold);
    const int64_t minSpeech = config.minSpeechSamples();
    const int64_t minSilence = config.minSilenceSamples();
    const int64_t splitSilence = config.splitSilenceSamples();
    const std::optional<int64_t> maxSpeech = config.maxSpeechSamples();

    bool triggered = false;
    int64_t currentStart = 0;
    bool hasTempEnd = false;
    int64_t tempEnd = 0;
    float lowest = 0;
    std::vector<CandidateSilence> candidates;

    auto append = [&](int64_t s, int64_t e) {
        if (s < e && e - s >= minSpeech) segments.emplace_back(s, std::min(e, totalSamples));
    };
    auto endRegion = [&] {
        candidates.clear();
        triggered = false;
        hasTempEnd = false;
        lowest = 0;
    };
    // The preferred split silence: deep enough and longest; else the longest or the last one.
    auto chooseSplit = [&]() -> std::optional<CandidateSilence> {
        if (candidates.empty()) return std::nullopt;
        auto longest = [](auto first, auto last, auto accept) -> std::optional<CandidateSilence> {
            std::optional<CandidateSilence> best;
            for (auto it = first; it != last; ++it)
                if (accept(*it) && (!best || it->duration > best->duration)) best = *it;
            return best;
        };
        const float deep = config.silenceThresholdForSplit;
        if (auto preferred = longest(candidates.begin(), candidates.end(),
                                     [deep](const CandidateSilence& c) { return c.minProbability <= deep; }))
            return preferred;
        if (config.useMaxPossibleSilenceAtMaxSpeech)
            return longest(candidates.begin(), candidates.end(), [](const CandidateSilence&) { return true; });
        return candidates.back();
    };

    for (size_t i = 0; i < probabilities.size(); ++i) {
        const float q = probabilities[i];
        const int64_t p = int64_t(i) * chunkSize;

        if (q >= speechThreshold) {
            if (hasTempEnd) {
                const int64_t silence = p - tempEnd;
                if (silence > splitSilence) candidates.push_back({tempEnd, silence, lowest});
                hasTempEnd = false;
                lowest = 0;
            }
            if (!triggered) {
                triggered = true;
                currentStart = p;
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        if (maxSpeech && p - currentStart > *maxSpeech) {
            if (auto split = chooseSplit()) {
                append(currentStart, split->start);
                candidates.clear();
                if (split->start + split->duration >= p) {
                    endRegion();
                    continue;
                }
                currentStart = split->start + split->duration;
                hasTempEnd = false;
                lowest = 0;
            } else {
                append(currentStart, p);
                endRegion();
                continue;
            }
        }

        if (q >= silenceThreshold) continue;
        if (!hasTempEnd) {
            hasTempEnd = true;
            tempEnd = p;
            lowest = q;
        } else {
            lowest = std::min(lowest, q);
        }
        if (p - tempEnd < minSilence) continue;
        append(currentStart, tempEnd);
        endRegion();
    }
    if (triggered) append(currentStart, totalSamples);

    // Padding: neighbours closer than two paddings share the gap.
    const int64_t pad = config.paddingSamples();
    const int64_t length = totalSamples;
    if (!segments.empty()) segments.front().first = std::max<int64_t>(0, segments.front().first - pad);
    for (size_t i = 0; i < segments.size(); ++i) {
        auto& seg = segments[i];
        if (i + 1 < segments.size()) {
            auto& next = segments[i + 1];
            const int64_t gap = next.first - seg.second;
            if (gap < 2 * pad) {
                const int64_t half = gap / 2;
                seg.second = std::min(seg.second + half, length);
                next.first = std::max<int64_t>(0, next.first - half);
            } else {
                seg.second = std::min(seg.second + pad, length);
                next.first = std::max<int64_t>(0, next.first - pad);
            }
        } else {
            seg.second = std::min(seg.second + pad, length);
        }
    }
    std::vector<std::pair<int64_t, int64_t>> out;
    for (auto [s, e] : segments) {
        s = std::clamp<int64_t>(s, 0, std::max<int64_t>(0, length));
        e = std::clamp<int64_t>(e, s, std::max(s, length));
        if (s < e) out.emplace_back(s, e);
    }
    return out;
}

std::vector<std::pair<int64_t, int64_t>> VadManager::clampedSegments(const std::vector<VadResult>& results,
                                                                     int64_t length,
                                                                     const VadSegmentationConfig& config) const {
    std::vector<std::pair<int64_t, int64_t>> out;
    if (results.empty() || length == 0) return out;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& r : results) probabilities.push_back(r.probability);
    for (auto [s, e] : speechSegments(probabilities, length, config, config.speechThreshold(config_.defaultThreshold))) {
        s = std::clamp<int64_t>(s, 0, length);
        e = std::clamp<int64_t>(e, s, length);
        out.emplace_back(s, e);
    }
    return out;
}

asio::awaitable<std::vector<VadSegment>> VadManager::segmentSpeech(std::vector<float> samples,
                                                                   VadSegmentationConfig config) {
    config.validate();
    auto results = co_await process(samples);
    std::vector<VadSegment> segments;
    for (auto [s, e] : clampedSegments(results, int64_t(samples.size()), config))
        segments.push_back({double(s) / kRate, double(e) / kRate});
    co_return segments;
}

asio::awaitable<std::vector<std::vector<float>>> VadManager::segmentSpeechAudio(std::vector<float> samples,
                                                                                VadSegmentationConfig config) {
    config.validate();
    auto results = co_await process(samples);
    // Cut at the sample positions themselves: going through seconds and back may lose a sample.
    std::vector<std::vector<float>> pieces;
    for (auto [s, e] : clampedSegments(results, int64_t(samples.size()), config))
        pieces.emplace_back(samples.begin() + s, samples.begin() + e);
    co_return pieces;
}

asio::awaitable<VadStreamResult> VadManager::processStreamingChunk(std::vector<float> chunk, VadStreamState state,
                                                                   VadSegmentationConfig config, bool returnSeconds,
                                                                   int timeResolution) {
    config.validate();
    const int64_t n = int64_t(chunk.size());
    auto modelResult = co_await processAudioChunk(std::move(chunk), state.modelState);

    VadStreamResult result;
    result.probability = modelResult.probability;
    VadStreamState next = state;
    next.modelState = std::move(modelResult.outputState);
    const int64_t c = state.processedSamples + n;
    next.processedSamples = c;

    const float speechThreshold = config.speechThreshold(config_.defaultThreshold);
    const float silenceThreshold = config.effectiveNegativeThreshold(speechThreshold);
    const int64_t padding = config.paddingSamples();
    const int64_t minSilence = config.minSilenceSamples();

    std::optional<VadStreamEvent> event;
    if (modelResult.probability >= speechThreshold) {
        next.tempEndSample.reset();
        if (!next.triggered) {
            next.triggered = true;
            event = VadStreamEvent{VadStreamEvent::Kind::speechStart, std::max<int64_t>(0, c - padding - n), std::nullopt};
        }
    } else if (modelResult.probability < silenceThreshold && next.triggered) {
        if (!next.tempEndSample) next.tempEndSample = c;
        if (c - *next.tempEndSample >= minSilence) {
            event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                   std::max<int64_t>(0, *next.tempEndSample + padding - n), std::nullopt};
            next.tempEndSample.reset();
            next.triggered = false;
        }
    }
    if (event && returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        event->time = std::round(double(event->sampleIndex) / kRate * scale) / scale;
    }
    result.state = std::move(next);
    result.event = event;
    co_return result;
}

} // namespace brooksound
