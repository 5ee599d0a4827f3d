#include "QuillmereApp/Services/Audio/RecordingTailTrim.hpp"

#include <algorithm>
#include <cmath>

#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"

namespace quillmere {

double RecordingTailTrim::secondsToTrim(quill::Clock::WallTime captureStoppedAt) const {
    const double elapsed = std::chrono::duration<double>(captureStoppedAt - phraseDetectedAt).count();
    return phraseSeconds + std::max(elapsed, 0.0);
}

std::vector<RealtimeAudioChunk> trimChunkTails(std::vector<RealtimeAudioChunk> chunks, double seconds) {
    if (!(seconds > 0)) return chunks;
    while (!chunks.empty()) {
        RealtimeAudioChunk last = std::move(chunks.back());
        chunks.pop_back();
        const auto count = std::int64_t(last.samples.size());
        const std::int64_t n = std::llround(seconds * last.sampleRate);
        if (n < count) {
            last.samples.resize(std::size_t(count - n));
            last.endSamplePosition -= n;
            last.endTimeSeconds -= double(n) / last.sampleRate;
            chunks.push_back(std::move(last));
            return chunks;
        }
        seconds -= double(count) / last.sampleRate;
        if (!(seconds > 0)) return chunks;
    }
    return chunks;
}

TrailingSpeech detectTrailingSpeechEnd(const std::vector<float>& samples, double sampleRate, double windowSeconds) {
    if (!(sampleRate > 0) || !(windowSeconds > 0) || samples.empty()) return {};
    const std::int64_t w = rmsFrameLength(sampleRate, windowSeconds);
    const auto levels = rmsFrameLevels(samples, sampleRate, windowSeconds);
    const float floor = adaptiveSpeechLevelThreshold(levels);
    std::optional<std::size_t> lastLoud;
    for (std::size_t i = levels.size(); i-- > 0;) {
        if (levels[i] >= floor) {
            lastLoud = i;
            break;
        }
    }
    if (!lastLoud) return {};
    const auto count = std::int64_t(samples.size());
    const std::int64_t cut = std::min(std::int64_t(*lastLoud + 1) * w, count) + std::llround(0.3 * sampleRate);
    if (cut < count - w) return {TrailingSpeech::Kind::cut, cut};
    return {TrailingSpeech::Kind::keepAll, 0};
}

std::optional<std::int64_t> trailingSpeechCutSample(const std::vector<float>& samples, double sampleRate,
                                                    double windowSeconds) {
    const auto found = detectTrailingSpeechEnd(samples, sampleRate, windowSeconds);
    if (found.kind != TrailingSpeech::Kind::cut) return std::nullopt;
    return found.cutSample;
}

} // namespace quillmere
