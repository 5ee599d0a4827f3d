#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

// A chunk or full-session transcript as the merge takes it: known hallucinations removed, trimmed and tidied.
// Empty means the chunk said nothing usable.
std::string cleanChunkTranscriptText(std::string_view text, const std::optional<std::string>& languageCode);

// Tidies spaces before marks, repeated sentence marks, runs of white space and leading punctuation.
std::string cleanMergedPunctuation(std::string_view text);

// Joins chunk transcripts (in chunk order) into one text, dropping words repeated across shared audio
// and repairing sentence marks and capitals at cuts that did not end a sentence.
RealtimeMergedTranscriptSummary mergeRealtimeChunkTranscripts(const std::vector<RealtimeChunkTranscriptRecord>& records);

// (committed, unstable) of the chunked live preview: only the last used record can be unstable.
std::pair<std::string, std::string> splitMergedPreview(const RealtimeMergedTranscriptSummary& summary);

// (committed, unstable) of a streaming preview: up to the last mark, or all but the last nine words.
std::pair<std::string, std::string> splitStreamingPreviewText(std::string_view text);

// The tokens of a text: words with word spacing, otherwise its non-white-space characters.
std::vector<std::string> mergeTokens(std::string_view text, bool usesWordSpacing);
bool isCapitalizedWord(std::string_view token);

} // namespace quillmere
