#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere {

std::optional<RealtimeChunkCloseReason> FastChunkBoundary::levelOnlyCloseReason(double d, double target,
                                                                                 double requiredSilence) const {
    if (!(d >= target)) return std::nullopt; // NaN keeps growing
    if (hadSpeechEndEvent) return RealtimeChunkCloseReason::speechEnd;
    const double silence = levelSilenceDuration;
    if (isSpeechConfirmed && silence >= std::max(requiredSilence, 0.16)) return RealtimeChunkCloseReason::degradedLevelOnly;
    // Longer chunks accept shorter pauses.
    if ((d >= 90 && silence >= 0.12) || (d >= 60 && silence >= 0.25) || (d >= 25 && silence >= 0.5)) {
        return RealtimeChunkCloseReason::degradedLevelOnly;
    }
    return std::nullopt;
}

const std::set<std::string>& multilingualStreamingModelIDs() {
    static const std::set<std::string> ids{"Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
                                           "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms"};
    return ids;
}

const std::set<std::string>& emptyChunkRetryModelIDs() {
    static const std::set<std::string> ids{"Brookworks/parakeet-tdt-0.6b-v3-coreml", "Brookworks/parakeet-ultra-coreml",
                                           "Brookworks/quaver-2-coreml"};
    return ids;
}

std::int64_t rmsFrameLength(double sampleRate, double frameSeconds) {
    if (!(sampleRate > 0) || !(frameSeconds > 0)) return 0;
    return std::max<std::int64_t>(1, std::llround(sampleRate * frameSeconds));
}

std::vector<float> rmsFrameLevels(const std::vector<float>& samples, double sampleRate, double frameSeconds) {
    std::vector<float> levels;
    if (!(sampleRate > 0) || !(frameSeconds > 0) || samples.empty()) return levels;
    const auto w = std::size_t(rmsFrameLength(sampleRate, frameSeconds));
    levels.reserve(samples.size() / w + 1);
    for (std::size_t i = 0; i < samples.size(); i += w) {
        const std::size_t n = std::min(w, samples.size() - i);
        double sum = 0;
        for (std::size_t j = i; j < i + n; ++j) sum += double(samples[j]) * double(samples[j]);
        levels.push_back(float(std::sqrt(sum / double(n))));
    }
    return levels;
}

double voicedDurationSeconds(const std::vector<float>& samples, double sampleRate, double frameSeconds) {
    if (!(sampleRate > 0) || !(frameSeconds > 0)) return 0;
    const auto levels = rmsFrameLevels(samples, sampleRate, frameSeconds);
    const auto w = std::size_t(rmsFrameLength(sampleRate, frameSeconds));
    std::size_t voiced = 0;
    for (std::size_t f = 0; f < levels.size(); ++f) {
        if (levels[f] >= 0.003f) voiced += std::min(w, samples.size() - f * w);
    }
    return double(voiced) / sampleRate;
}

float adaptiveSpeechLevelThreshold(const std::vector<float>& levels) {
    std::vector<float> positive;
    for (float level : levels)
        if (level > 0) positive.push_back(level); // NaN is dropped
    if (positive.empty()) return 0.008f;
    std::sort(positive.begin(), positive.end());
    const std::size_t k = positive.size();
    const std::size_t index = std::min(k - 1, std::size_t(double(k - 1) * 0.75));
    return std::clamp(positive[index] * 0.3f, 0.0005f, 0.008f);
}

FastChunkTranscriptionOutcome emptyChunkTranscriptOutcome(double d, double v, bool retried) {
    if (d < 0.12) return FastChunkTranscriptionOutcome::confirmedSilence();
    if (d < 1.5 || v < 0.15) return FastChunkTranscriptionOutcome::confirmedSilence();
    if (retried && d >= 2.0 && v < 1.0) return FastChunkTranscriptionOutcome::confirmedSilence();
    return FastChunkTranscriptionOutcome::uncertain("chunk returned an empty transcript");
}

} // namespace quillmere
