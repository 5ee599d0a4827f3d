#include "QuillmereApp/Transcription/Transcript.hpp"

namespace quillmere {

void to_json(nlohmann::json& json, const TranscriptSegment& segment) { json = encodeRecord(segment); }
void from_json(const nlohmann::json& json, TranscriptSegment& segment) { segment = decodeRecord<TranscriptSegment>(json); }
void to_json(nlohmann::json& json, const Transcript& transcript) { json = encodeRecord(transcript); }
void from_json(const nlohmann::json& json, Transcript& transcript) { transcript = decodeRecord<Transcript>(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::TranscriptSegment)
QUILL_RECORD_HASH(quillmere::Transcript)
