#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

class RecordingIndicatorPanelModel;

// Every input of the preview text layout.
struct PreviewLayoutSignature {
    AppFlowState flow = AppFlowState::idle;
    bool isRealtimePreviewEnabled = false;
    std::string realtimePreviewText;
    std::string realtimePreviewCommittedText;
    std::string realtimePreviewUnstableText;
    std::vector<std::string> realtimePreviewChunkTexts;
    RealtimePreviewPhase realtimePreviewPhase = RealtimePreviewPhase::listening;
    std::string activeProfileLanguage;
    std::int64_t miniRealtimeChunkLineLimit = 3;
    std::int64_t miniUnitsPerLine = 7;
    friend bool operator==(const PreviewLayoutSignature&, const PreviewLayoutSignature&) = default;
};

// The status texts and wrapped preview lines the indicator draws.
struct PreviewLayoutSnapshot {
    bool shouldShowRealtimePreviewLine = false;
    std::string statusLine;
    std::string miniStatusLine;
    std::int64_t statusLineLimit = 1;
    std::int64_t miniRealtimePreviewLineLimit = 2;
    std::vector<std::string> miniRealtimePreviewLines;
    std::vector<std::string> notchRealtimePreviewLines;
    friend bool operator==(const PreviewLayoutSnapshot&, const PreviewLayoutSnapshot&) = default;
};

// The last layout, kept by the view so that unchanged inputs are not laid out again.
struct PreviewLayoutCache {
    std::optional<PreviewLayoutSignature> cachedSignature;
    std::optional<PreviewLayoutSnapshot> cachedSnapshot;
    // How many layouts were computed (not answered from the cache).
    std::int64_t computeCount = 0;
};

inline constexpr std::string_view previewPlaceholderLine = "Listening...";

PreviewLayoutSignature makePreviewLayoutSignature(const RecordingIndicatorPanelModel& model, std::int64_t miniUnitsPerLine);
PreviewLayoutSnapshot computePreviewLayoutSnapshot(const PreviewLayoutSignature& signature);
// The cached snapshot while the inputs are unchanged, else a fresh one stored in the cache.
const PreviewLayoutSnapshot& previewLayoutSnapshot(const RecordingIndicatorPanelModel& model,
                                                   std::int64_t miniUnitsPerLine, PreviewLayoutCache& cache);
const PreviewLayoutSnapshot& previewLayoutSnapshot(const PreviewLayoutSignature& signature, PreviewLayoutCache& cache);

// Trimmed, leading blanks and punctuation removed, runs of white space made one space.
std::string normalizedPreviewText(std::string_view text);
// The profile language as a code; none when empty or automatic.
std::optional<std::string> previewLanguageCode(std::string_view activeProfileLanguage);
// Words with word spacing, else every non-blank character (grapheme cluster).
std::vector<std::string> previewTextUnits(std::string_view text, bool usesWordSpacing);
std::string previewDisplayText(const std::string& chunkText, const std::string& committed, const std::string& unstable,
                               const std::string& preview, const std::optional<std::string>& languageCode);
// The last `lineLimit` lines of the text, padded at the top with empty lines.
std::vector<std::string> wrapPreviewLines(std::string_view text, std::int64_t lineLimit, std::int64_t unitsPerLine,
                                          const std::optional<std::string>& languageCode);

} // namespace quillmere
