#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

// The boundary state carried by the open fast chunk; fresh for every chunk.
struct FastChunkBoundary {
    bool hadSpeechStartEvent = false;
    bool hadSpeechEndEvent = false;
    bool isSpeechConfirmed = false;
    bool isVADSpeechConfirmed = false;
    double levelSpeechDuration = 0;
    double levelSilenceDuration = 0;
    std::optional<RealtimeChunkCloseReason> pendingCloseReason;
    std::optional<std::int64_t> speechEndCandidateSample;

    // The close decision while voice-activity cuts are not in use; none keeps the chunk growing.
    std::optional<RealtimeChunkCloseReason> levelOnlyCloseReason(double duration, double targetDuration,
                                                                 double requiredSilenceSeconds) const;
};

// A stretch with speech energy that fast-chunk capture dropped without transcribing it.
struct FastChunkDroppedSpan {
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    double possibleSpeechSeconds = 0;
    friend bool operator==(const FastChunkDroppedSpan&, const FastChunkDroppedSpan&) = default;
};

// Local models that get the shorter fast-chunk target.
const std::set<std::string>& multilingualStreamingModelIDs();
// Local models whose empty fast-chunk transcripts count as retried.
const std::set<std::string>& emptyChunkRetryModelIDs();

std::int64_t rmsFrameLength(double sampleRate, double frameSeconds);
std::vector<float> rmsFrameLevels(const std::vector<float>& samples, double sampleRate, double frameSeconds);
// Seconds of samples that lie in frames at or above the speech-energy level 0.003.
double voicedDurationSeconds(const std::vector<float>& samples, double sampleRate, double frameSeconds);
// A speech threshold adapted to a clip's own loudness (0.3 of the 75th percentile, 0.0005 ... 0.008).
float adaptiveSpeechLevelThreshold(const std::vector<float>& levels);

FastChunkTranscriptionOutcome emptyChunkTranscriptOutcome(double durationSeconds, double voicedSeconds, bool retried);

} // namespace quillmere
