#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Services/Audio/VadEvidence.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"

namespace quillmere {

enum class RealtimeChunkCloseReason { speechEnd, hardMax, stopFlush, degradedLevelOnly };
enum class RealtimeChunkBoundaryMode { silero, levelOnly };
enum class RealtimePreviewStrategy {
    chunkedModelPreview,
    brookStreamingEnglishPreview,
    nemotronMultilingualRealtimePreview,
    parakeetUnifiedEnglishPreview
};
enum class RealtimePreviewPhase { listening, previewing, finalizing, legacyFallback };
enum class RealtimeTranscriptSource { mergedChunks, fullSession };

template <> struct EnumNames<RealtimeChunkCloseReason> {
    static constexpr std::array<std::pair<RealtimeChunkCloseReason, std::string_view>, 4> cases{{
        {RealtimeChunkCloseReason::speechEnd, "speechEnd"},
        {RealtimeChunkCloseReason::hardMax, "hardMax"},
        {RealtimeChunkCloseReason::stopFlush, "stopFlush"},
        {RealtimeChunkCloseReason::degradedLevelOnly, "degradedLevelOnly"}}};
};
template <> struct EnumNames<RealtimeChunkBoundaryMode> {
    static constexpr std::array<std::pair<RealtimeChunkBoundaryMode, std::string_view>, 2> cases{{
        {RealtimeChunkBoundaryMode::silero, "silero"}, {RealtimeChunkBoundaryMode::levelOnly, "levelOnly"}}};
};
template <> struct EnumNames<RealtimePreviewStrategy> {
    static constexpr std::array<std::pair<RealtimePreviewStrategy, std::string_view>, 4> cases{{
        {RealtimePreviewStrategy::chunkedModelPreview, "chunkedModelPreview"},
        {RealtimePreviewStrategy::brookStreamingEnglishPreview, "brookStreamingEnglishPreview"},
        {RealtimePreviewStrategy::nemotronMultilingualRealtimePreview, "nemotronMultilingualRealtimePreview"},
        {RealtimePreviewStrategy::parakeetUnifiedEnglishPreview, "parakeetUnifiedEnglishPreview"}}};
};
template <> struct EnumNames<RealtimePreviewPhase> {
    static constexpr std::array<std::pair<RealtimePreviewPhase, std::string_view>, 4> cases{{
        {RealtimePreviewPhase::listening, "listening"},
        {RealtimePreviewPhase::previewing, "previewing"},
        {RealtimePreviewPhase::finalizing, "finalizing"},
        {RealtimePreviewPhase::legacyFallback, "legacyFallback"}}};
};
template <> struct EnumNames<RealtimeTranscriptSource> {
    static constexpr std::array<std::pair<RealtimeTranscriptSource, std::string_view>, 2> cases{{
        {RealtimeTranscriptSource::mergedChunks, "mergedChunks"}, {RealtimeTranscriptSource::fullSession, "fullSession"}}};
};

// The four encodable labels are stored as their case names; decoding any other string fails.
void to_json(Json& json, RealtimeChunkCloseReason value);
void from_json(const Json& json, RealtimeChunkCloseReason& value);
void to_json(Json& json, RealtimeChunkBoundaryMode value);
void from_json(const Json& json, RealtimeChunkBoundaryMode& value);
void to_json(Json& json, RealtimePreviewStrategy value);
void from_json(const Json& json, RealtimePreviewStrategy& value);
void to_json(Json& json, RealtimePreviewPhase value);
void from_json(const Json& json, RealtimePreviewPhase& value);

// What an empty transcript of a fast chunk means.
struct FastChunkTranscriptionOutcome {
    struct Uncertain {
        std::string reason;
    };
    struct Transcribed {};
    struct ConfirmedSilence {};
    std::variant<Uncertain, Transcribed, ConfirmedSilence> value;

    static FastChunkTranscriptionOutcome uncertain(std::string reason) { return {Uncertain{std::move(reason)}}; }
    static FastChunkTranscriptionOutcome transcribed() { return {Transcribed{}}; }
    static FastChunkTranscriptionOutcome confirmedSilence() { return {ConfirmedSilence{}}; }
    bool isUncertain() const { return std::holds_alternative<Uncertain>(value); }
    bool isTranscribed() const { return std::holds_alternative<Transcribed>(value); }
    bool isConfirmedSilence() const { return std::holds_alternative<ConfirmedSilence>(value); }
};

struct RealtimeAudioChunkMetadata {
    RealtimeChunkCloseReason closeReason = RealtimeChunkCloseReason::speechEnd;
    bool hadSpeechStartEvent = false;
    bool hadSpeechEndEvent = false;
    bool usedContinuationTail = false;
    bool usedPreroll = false;
    RealtimeChunkBoundaryMode boundaryMode = RealtimeChunkBoundaryMode::silero;
    ChunkVadEvidence vadEvidence;
    float vadExitThreshold = 0;
    std::int64_t continuationOverlapSampleCount = 0;
    bool prerollTruncated = false;

    friend bool operator==(const RealtimeAudioChunkMetadata&, const RealtimeAudioChunkMetadata&) = default;
};

// Seconds of `sampleCount` samples; a rate at or below 1 counts as 1. Every chunk length uses it.
double chunkDurationSeconds(std::int64_t sampleCount, double sampleRate);

// A piece of the session's 16 kHz stream covering startSamplePosition ..< endSamplePosition.
struct RealtimeAudioChunk {
    quill::UUID id;
    double sampleRate = 16000;
    std::vector<float> samples;
    std::int64_t startSamplePosition = 0;
    std::int64_t endSamplePosition = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    RealtimeAudioChunkMetadata metadata;
    std::vector<VadWindowEvidence> vadWindows;

    double duration() const;
    friend bool operator==(const RealtimeAudioChunk&, const RealtimeAudioChunk&) = default;
};

// A chunk without its samples.
struct RealtimeChunkDescriptor {
    quill::UUID id;
    double sampleRate = 16000;
    double duration = 0;
    std::int64_t startSamplePosition = 0;
    std::int64_t endSamplePosition = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    RealtimeAudioChunkMetadata metadata;

    RealtimeChunkDescriptor() = default;
    explicit RealtimeChunkDescriptor(const RealtimeAudioChunk& chunk);
};

struct PendingRealtimeChunk {
    RealtimeChunkDescriptor chunk;
    std::vector<float> samples;
    std::vector<VadWindowEvidence> vadWindows;

    static PendingRealtimeChunk from(const RealtimeAudioChunk& chunk) {
        return {RealtimeChunkDescriptor(chunk), chunk.samples, chunk.vadWindows};
    }
};

struct RealtimeChunkTranscriptRecord {
    RealtimeChunkDescriptor chunk;
    std::string text;
    std::optional<std::string> languageCode;
    std::int64_t wordCount = 0;
    std::int64_t adjacentDuplicateWordCount = 0;
};

struct RealtimeMergedTranscriptSummary {
    std::string text;
    std::vector<RealtimeChunkTranscriptRecord> usedRecords;
    bool usesWordSpacing = true;
    std::int64_t droppedOverlapOnlyChunkCount = 0;
    std::int64_t adjacentDuplicateWordCount = 0;
    bool hasStableSpeechEndChunk = false;
};

struct RealtimeFinalTranscriptCandidate {
    RealtimeTranscriptSource source = RealtimeTranscriptSource::mergedChunks;
    std::string backendID;
    std::optional<std::string> languageCode;
    std::string text;
    std::string modelID;
    std::int64_t adjacentDuplicateWordCount = 0;
    std::int64_t wordCount = 0;
    bool hasStableSpeechEndChunk = false;
    bool containsDegradedBoundaryChunk = false;

    friend bool operator==(const RealtimeFinalTranscriptCandidate&, const RealtimeFinalTranscriptCandidate&) = default;
};

// What the live preview shows; `text` is always derived from the committed and unstable parts.
struct RealtimePreviewUpdate {
    std::string text;
    std::string committedText;
    std::string unstableText;
    std::vector<std::string> chunkTexts;
    RealtimePreviewPhase phase = RealtimePreviewPhase::listening;
    RealtimePreviewStrategy strategy = RealtimePreviewStrategy::chunkedModelPreview;

    static RealtimePreviewUpdate make(std::string_view committedText, std::string_view unstableText,
                                      const std::vector<std::string>& chunkTexts, RealtimePreviewPhase phase,
                                      RealtimePreviewStrategy strategy);

    friend bool operator==(const RealtimePreviewUpdate&, const RealtimePreviewUpdate&) = default;
};

// Boundary state of the growing preview chunk; fresh for every chunk.
struct RealtimeSileroBoundary {
    bool hadSpeechStartEvent = false;
    bool hadSpeechEndEvent = false;
    bool hadPositiveSileroUpdate = false;
    bool isSpeechConfirmed = false;
    double levelSpeechDuration = 0;
    double levelSilenceDuration = 0;
    RealtimeChunkBoundaryMode boundaryMode = RealtimeChunkBoundaryMode::silero;
    std::optional<RealtimeChunkCloseReason> pendingCloseReason;
    std::optional<std::int64_t> speechEndSample;

    // Drops a pending speechEnd close (other reasons stay) and the candidate sample.
    void clearPendingSpeechEnd();
    void markSpeechStart();
};

} // namespace quillmere
