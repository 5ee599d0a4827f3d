#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

// A spoken stop phrase to cut from the end of a recording.
struct RecordingTailTrim {
    quill::Clock::WallTime phraseDetectedAt;
    double phraseSeconds = 0;

    // The phrase plus the time from its detection to the stop (never negative).
    double secondsToTrim(quill::Clock::WallTime captureStoppedAt) const;
    friend bool operator==(const RecordingTailTrim&, const RecordingTailTrim&) = default;
};

// Cuts `seconds` from the end of the chunk list, dropping whole chunks where needed.
std::vector<RealtimeAudioChunk> trimChunkTails(std::vector<RealtimeAudioChunk> chunks, double seconds);

// What follows the last loud frame: nothing loud at all (or unusable input), speech running into the
// last frame, or trailing silence from `cutSample` on (end of the last loud frame plus 0.3 s).
struct TrailingSpeech {
    enum class Kind { noSpeech, keepAll, cut };
    Kind kind = Kind::noSpeech;
    std::int64_t cutSample = 0;
};
TrailingSpeech detectTrailingSpeechEnd(const std::vector<float>& samples, double sampleRate, double windowSeconds);

// Where trailing silence begins; none when less than one frame would be trimmed or nothing is loud.
std::optional<std::int64_t> trailingSpeechCutSample(const std::vector<float>& samples, double sampleRate,
                                                    double windowSeconds);

} // namespace quillmere
