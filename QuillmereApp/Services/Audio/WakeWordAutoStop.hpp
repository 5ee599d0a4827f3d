#pragma once
#include <chrono>
#include <optional>

#include "QuillmereApp/Pipeline/PipelineProfile.hpp"

namespace quillmere {

// Decides when a recording started by the wake phrase has ended by itself: after the configured silence
// that follows speech, or after 8 s without any speech. Fed the recording level (0...1) every 0.1 s.
struct WakeWordAutoStopTracker {
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr double kSpeechFactor = 2.5;
    static constexpr double kMinimumSpeechLevel = 0.12;
    static constexpr double kNoSpeechLimitSeconds = 8.0;

    double silenceSeconds = 1.5;
    TimePoint startedAt;
    // The lowest positive level seen so far.
    std::optional<double> noiseFloor;
    std::optional<TimePoint> lastSpeechAt;

    WakeWordAutoStopTracker(double silenceSeconds, TimePoint startedAt) : silenceSeconds(silenceSeconds), startedAt(startedAt) {}

    bool shouldStop(TimePoint now, double level);

    friend bool operator==(const WakeWordAutoStopTracker&, const WakeWordAutoStopTracker&) = default;
};

// Deletes a wake phrase at the very end of a transcript, with the punctuation and spaces around it.
const FindReplaceRule& wakePhraseStripRule();

// The profile with the strip rule appended after its own rules when both flags are set; else unchanged.
PipelineProfile pipelineProfileWithWakePhraseStripRule(const PipelineProfile& profile, bool stopsOnRepeatedWakeWord,
                                                       bool startedByWakeWord);

} // namespace quillmere
