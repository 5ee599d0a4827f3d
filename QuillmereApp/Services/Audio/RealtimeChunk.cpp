#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

#define QUILL_ENUM_JSON(E)                                                          \
    void to_json(Json& json, E value) { json = std::string(enumName(value)); }      \
    void from_json(const Json& json, E& value) { value = decodeEnum<E>(json); }

QUILL_ENUM_JSON(RealtimeChunkCloseReason)
QUILL_ENUM_JSON(RealtimeChunkBoundaryMode)
QUILL_ENUM_JSON(RealtimePreviewStrategy)
QUILL_ENUM_JSON(RealtimePreviewPhase)
#undef QUILL_ENUM_JSON

double chunkDurationSeconds(std::int64_t sampleCount, double sampleRate) {
    return double(sampleCount) / (sampleRate > 1 ? sampleRate : 1.0);
}

double RealtimeAudioChunk::duration() const { return chunkDurationSeconds(std::int64_t(samples.size()), sampleRate); }

RealtimeChunkDescriptor::RealtimeChunkDescriptor(const RealtimeAudioChunk& chunk)
    : id(chunk.id),
      sampleRate(chunk.sampleRate),
      duration(chunk.duration()),
      startSamplePosition(chunk.startSamplePosition),
      endSamplePosition(chunk.endSamplePosition),
      startTimeSeconds(chunk.startTimeSeconds),
      endTimeSeconds(chunk.endTimeSeconds),
      metadata(chunk.metadata) {}

RealtimePreviewUpdate RealtimePreviewUpdate::make(std::string_view committedText, std::string_view unstableText,
                                                  const std::vector<std::string>& chunkTexts,
                                                  RealtimePreviewPhase phase, RealtimePreviewStrategy strategy) {
    RealtimePreviewUpdate update;
    update.committedText = quill::trimmingWhitespaceAndNewlines(committedText);
    update.unstableText = quill::trimmingWhitespaceAndNewlines(unstableText);
    for (const auto& text : chunkTexts) {
        auto trimmed = quill::trimmingWhitespaceAndNewlines(text);
        if (!trimmed.empty()) update.chunkTexts.push_back(std::move(trimmed));
    }
    if (update.committedText.empty()) {
        update.text = update.unstableText;
    } else if (update.unstableText.empty()) {
        update.text = update.committedText;
    } else {
        const bool spaced = transcriptUsesWordSpacing(std::nullopt, update.committedText + update.unstableText);
        update.text = update.committedText + (spaced ? " " : "") + update.unstableText;
    }
    update.phase = phase;
    update.strategy = strategy;
    return update;
}

void RealtimeSileroBoundary::clearPendingSpeechEnd() {
    if (pendingCloseReason == RealtimeChunkCloseReason::speechEnd) pendingCloseReason.reset();
    speechEndSample.reset();
}

void RealtimeSileroBoundary::markSpeechStart() {
    hadSpeechStartEvent = true;
    isSpeechConfirmed = true;
    clearPendingSpeechEnd();
}

} // namespace quillmere
