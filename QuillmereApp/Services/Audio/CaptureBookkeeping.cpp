#include "QuillmereApp/Services/Audio/CaptureBookkeeping.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere {

bool RealtimeLevelUpdateGate::shouldEmit(bool isSpeech, double level, double elapsed) {
    level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    elapsedSinceEmission = std::min(elapsedSinceEmission + std::max(elapsed, 0.0), minimumInterval);
    const bool emit = !lastEmittedLevel || !lastEmittedSpeechState || isSpeech != *lastEmittedSpeechState ||
                      (elapsedSinceEmission >= minimumInterval &&
                       std::abs(level - *lastEmittedLevel) >= minimumLevelDelta);
    if (!emit) return false;
    elapsedSinceEmission = 0;
    lastEmittedLevel = level;
    lastEmittedSpeechState = isSpeech;
    return true;
}

void RealtimeLevelUpdateGate::reset() {
    elapsedSinceEmission = 0;
    lastEmittedLevel.reset();
    lastEmittedSpeechState.reset();
}

bool RealtimeDiagnosticsUpdateGate::shouldEmit(double now, bool force) {
    const bool emit = force || !lastEmissionTime || now < *lastEmissionTime || now - *lastEmissionTime >= minimumInterval;
    if (emit) lastEmissionTime = now;
    return emit;
}

void AudioSampleFIFO::append(const std::vector<float>& samples) { append(samples.data(), samples.size()); }

void AudioSampleFIFO::append(const float* samples, std::size_t n) { storage.insert(storage.end(), samples, samples + n); }

std::optional<std::vector<float>> AudioSampleFIFO::pop(std::int64_t n) {
    if (n <= 0 || count() < n) return std::nullopt;
    std::vector<float> out(storage.begin() + readIndex, storage.begin() + readIndex + n);
    readIndex += n;
    compact();
    return out;
}

void AudioSampleFIFO::compact() {
    if (readIndex <= 0) return;
    const auto size = std::int64_t(storage.size());
    if (readIndex == size) {
        storage.clear();
    } else if (readIndex >= 4096 && readIndex >= size / 2) {
        storage.erase(storage.begin(), storage.begin() + readIndex);
    } else {
        return;
    }
    readIndex = 0;
}

void AudioSampleFIFO::removeAll() {
    storage.clear();
    readIndex = 0;
}

void PositionedSampleHistory::append(const std::vector<float>& samples, std::int64_t a) {
    if (samples.empty()) return;
    if (retainedCount() == 0 || endSample() != a) {
        storage.clear();
        readIndex = 0;
        startSample = a;
    }
    storage.insert(storage.end(), samples.begin(), samples.end());
    const std::int64_t excess = retainedCount() - capacity;
    if (excess > 0) {
        readIndex += excess;
        startSample += excess;
    }
    if (readIndex >= 8192 && readIndex >= std::int64_t(storage.size()) / 2) {
        storage.erase(storage.begin(), storage.begin() + readIndex);
        readIndex = 0;
    }
}

std::vector<float> PositionedSampleHistory::samples(std::int64_t from, std::int64_t to) const {
    const std::int64_t lo = std::max(from, startSample);
    const std::int64_t hi = std::min(to, endSample());
    if (lo >= hi) return {};
    const auto first = storage.begin() + readIndex + (lo - startSample);
    return std::vector<float>(first, first + (hi - lo));
}

void PositionedSampleHistory::clear() {
    storage.clear();
    readIndex = 0;
    startSample = 0;
}

std::vector<float> suffixSamples(const std::vector<float>& samples, double sampleRate, double seconds) {
    if (!(sampleRate > 0)) return {};
    const double wanted = std::max(1.0, std::trunc(sampleRate * seconds));
    const std::size_t take = wanted < double(samples.size()) ? std::size_t(wanted) : samples.size();
    return std::vector<float>(samples.end() - std::ptrdiff_t(take), samples.end());
}

} // namespace quillmere
