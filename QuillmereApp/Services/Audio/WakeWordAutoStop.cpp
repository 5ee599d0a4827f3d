#include "QuillmereApp/Services/Audio/WakeWordAutoStop.hpp"

#include <algorithm>

namespace quillmere {

namespace {
double secondsBetween(WakeWordAutoStopTracker::TimePoint from, WakeWordAutoStopTracker::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}
} // namespace

bool WakeWordAutoStopTracker::shouldStop(TimePoint now, double level) {
    // The floor includes the current level, so the first positive level is never speech.
    if (level > 0) noiseFloor = noiseFloor ? std::min(*noiseFloor, level) : level;
    double threshold = noiseFloor ? std::max(kSpeechFactor * *noiseFloor, kMinimumSpeechLevel) : kMinimumSpeechLevel;
    if (level >= threshold) {
        lastSpeechAt = now;
        return false;
    }
    if (!lastSpeechAt) return secondsBetween(startedAt, now) >= kNoSpeechLimitSeconds;
    return secondsBetween(*lastSpeechAt, now) >= silenceSeconds;
}

const FindReplaceRule& wakePhraseStripRule() {
    static const FindReplaceRule rule{
        *quill::UUID::fromString("6C0F6C1E-8E55-4C67-9F2B-5A0E1D8A7C11"),
        R"((?i)[\s,;:-]*\b(?:hey|hay)[\s,.-]+(?:voice|voices|void|boys|boyce|vois)\b[\s.,;:!?-]*$)",
        "",
        true,
    };
    return rule;
}

PipelineProfile pipelineProfileWithWakePhraseStripRule(const PipelineProfile& profile, bool stopsOnRepeatedWakeWord,
                                                       bool startedByWakeWord) {
    if (!stopsOnRepeatedWakeWord || !startedByWakeWord) return profile;
    PipelineProfile copy = profile;
    copy.findReplaceRules.push_back(wakePhraseStripRule());
    return copy;
}

} // namespace quillmere
