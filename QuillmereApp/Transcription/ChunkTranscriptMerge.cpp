#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Brooksound/Shared/StringUtils.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/HallucinationCleanup.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {
namespace {

using quill::trimmingWhitespaceAndNewlines;

// A compiled pattern, shared read-only; each use makes its own matcher.
class Pattern {
public:
    explicit Pattern(const char* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
        if (U_FAILURE(status)) throw std::logic_error(std::string("bad pattern ") + pattern);
    }

    std::string replaceAll(std::string_view text, const char* replacement) const {
        UErrorCode status = U_ZERO_ERROR;
        const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        auto result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
        if (U_FAILURE(status)) return std::string(text);
        std::string out;
        result.toUTF8String(out);
        return out;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& pattern(int which) {
    static const Pattern patterns[] = {
        Pattern("[\\t ]+([,.;:!?])"),       Pattern("([.!?])(?:\\s+\\1)+"),     Pattern("([.!?])(?:\\s+[.!?])+"),
        Pattern("\\s{2,}"),                  Pattern("^[\\s.,!?;:\u2026]+"),    Pattern("[.!?]+$"),
    };
    return patterns[which];
}
constexpr int kLeadingMarks = 4;
constexpr int kTrailingSentenceMarks = 5;

bool isStableSpeechEnd(const RealtimeChunkTranscriptRecord& record) {
    return record.chunk.metadata.closeReason == RealtimeChunkCloseReason::speechEnd &&
           record.chunk.metadata.boundaryMode == RealtimeChunkBoundaryMode::silero;
}

bool isStableAtEnd(const RealtimeChunkTranscriptRecord& record) {
    const auto& m = record.chunk.metadata;
    return m.boundaryMode != RealtimeChunkBoundaryMode::levelOnly && m.closeReason != RealtimeChunkCloseReason::hardMax &&
           m.closeReason != RealtimeChunkCloseReason::stopFlush;
}

bool recordsUseWordSpacing(const std::vector<RealtimeChunkTranscriptRecord>& records) {
    std::string text;
    for (const auto& r : records)
        if (!r.text.empty()) {
            text = r.text;
            break;
        }
    std::optional<std::string> code;
    for (const auto& r : records)
        if (r.languageCode) {
            code = r.languageCode;
            break;
        }
    return transcriptUsesWordSpacing(code, text);
}

std::string prepareChunkTextForMerge(std::string_view text, bool isLast, RealtimeChunkCloseReason closeReason) {
    std::string prepared = trimmingWhitespaceAndNewlines(text);
    prepared = trimmingWhitespaceAndNewlines(pattern(kLeadingMarks).replaceAll(prepared, ""));
    if (prepared.empty()) return prepared;
    if (!isLast && closeReason != RealtimeChunkCloseReason::speechEnd) {
        prepared = trimmingWhitespaceAndNewlines(pattern(kTrailingSentenceMarks).replaceAll(prepared, ""));
    }
    return prepared;
}

std::vector<UChar32> scalars(std::string_view text) {
    std::vector<UChar32> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c);
    }
    return out;
}

bool endsSentence(std::string_view token) {
    auto cs = scalars(token);
    while (!cs.empty() && (cs.back() == '"' || cs.back() == '\'' || cs.back() == ')' || cs.back() == ']' ||
                           cs.back() == 0x201D || cs.back() == 0x2019)) {
        cs.pop_back();
    }
    return !cs.empty() && (cs.back() == '.' || cs.back() == '!' || cs.back() == '?');
}

bool isLetter(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }

// "I'm", "I'll", "I've" and "I'd" keep the pronoun's capital.
bool isCapitalPronounContraction(std::string_view token) {
    std::vector<UChar32> letters;
    for (UChar32 c : scalars(token)) {
        if (c == '\'' || c == 0x2019) return letters.size() == 1 && letters[0] == 'I';
        if (isLetter(c)) letters.push_back(c);
    }
    return false;
}

std::string lowercasingFirstLetter(std::string_view token) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
    const auto length = static_cast<int32_t>(token.size());
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (isLetter(c)) {
            return std::string(token.substr(0, std::size_t(at))) + lowercased(token.substr(std::size_t(at), std::size_t(i - at))) +
                   std::string(token.substr(std::size_t(i)));
        }
    }
    return std::string(token);
}

void adjustLeadingTokenCase(std::vector<std::string>& tokens, const std::vector<std::string>& merged) {
    if (tokens.empty() || merged.empty()) return;
    if (endsSentence(merged.back())) return;
    if (isCapitalizedWord(tokens.front()) && !isCapitalPronounContraction(tokens.front())) {
        tokens.front() = lowercasingFirstLetter(tokens.front());
    }
}

std::size_t overlapSearchWindow(const RealtimeChunkTranscriptRecord& current, const RealtimeChunkTranscriptRecord* previous) {
    if (!previous) return 0;
    if (current.chunk.startSamplePosition >= previous->chunk.endSamplePosition) return 0;
    const auto& m = current.chunk.metadata;
    if (m.boundaryMode == RealtimeChunkBoundaryMode::levelOnly) return 8;
    if (m.closeReason == RealtimeChunkCloseReason::speechEnd) return 8;
    if (m.usedContinuationTail) return 12;
    if (previous->chunk.metadata.closeReason == RealtimeChunkCloseReason::hardMax) return 12;
    return 8;
}

std::string matchForm(const std::string& token, bool levelOnly) {
    const std::string lower = lowercased(token);
    if (levelOnly) return quill::precomposedCanonical(trimmingWhitespaceAndNewlines(lower));
    const std::string trimmed = trimmingPunctuationSymbolsAndWhitespace(lower);
    return quill::precomposedCanonical(trimmed.empty() ? lower : trimmed);
}

std::size_t boundaryOverlapTokenCount(const std::vector<std::string>& merged, const std::vector<std::string>& tokens,
                                      std::size_t window, bool levelOnly) {
    const std::size_t kMax = std::min({merged.size(), tokens.size(), window});
    for (std::size_t k = kMax; k >= 1; --k) {
        bool all = true;
        for (std::size_t i = 0; i < k && all; ++i) {
            const auto a = matchForm(merged[merged.size() - k + i], levelOnly);
            const auto b = matchForm(tokens[i], levelOnly);
            all = !a.empty() && a == b;
        }
        if (all) return k;
    }
    return 0;
}

std::string joinTokens(const std::vector<std::string>& tokens, std::size_t from, bool usesWordSpacing) {
    std::string out;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (i > from && usesWordSpacing) out += ' ';
        out += tokens[i];
    }
    return out;
}

std::string textAfterSharedLeadingWords(std::string_view text, std::string_view prefix, bool usesWordSpacing) {
    const auto a = mergeTokens(text, usesWordSpacing);
    const auto b = mergeTokens(prefix, usesWordSpacing);
    if (a.empty()) return "";
    if (b.empty()) return std::string(text);
    std::size_t i = 0;
    while (i < std::min(a.size(), b.size())) {
        const auto x = comparisonWordForm(a[i]);
        if (x.empty() || x != comparisonWordForm(b[i])) break;
        ++i;
    }
    if (i == 0) return std::string(text);
    if (i == a.size()) return "";
    return joinTokens(a, i, usesWordSpacing);
}

} // namespace

std::string cleanChunkTranscriptText(std::string_view text, const std::optional<std::string>& languageCode) {
    const auto cleaned = trimmingWhitespaceAndNewlines(HallucinationCleanup::clean(text, languageCode));
    return trimmingWhitespaceAndNewlines(cleanMergedPunctuation(cleaned));
}

std::string cleanMergedPunctuation(std::string_view text) {
    if (text.empty()) return std::string(text);
    std::string out = pattern(0).replaceAll(text, "$1");
    out = pattern(1).replaceAll(out, "$1");
    out = pattern(2).replaceAll(out, "$1");
    out = pattern(3).replaceAll(out, " ");
    return pattern(kLeadingMarks).replaceAll(out, "");
}

std::vector<std::string> mergeTokens(std::string_view text, bool usesWordSpacing) {
    if (usesWordSpacing) return whitespaceSeparatedPieces(text);
    std::vector<std::string> tokens;
    for (auto& character : brooksound::StringUtils::characters(text)) {
        if (trimmingWhitespaceAndNewlines(character).empty()) continue;
        tokens.push_back(std::move(character));
    }
    return tokens;
}

bool isCapitalizedWord(std::string_view token) {
    std::vector<UChar32> letters;
    for (UChar32 c : scalars(token))
        if (isLetter(c)) letters.push_back(c);
    if (letters.size() < 2 || !u_isUUppercase(letters.front())) return false;
    return std::any_of(letters.begin() + 1, letters.end(), [](UChar32 c) { return u_isULowercase(c); });
}

RealtimeMergedTranscriptSummary mergeRealtimeChunkTranscripts(const std::vector<RealtimeChunkTranscriptRecord>& records) {
    RealtimeMergedTranscriptSummary summary;
    summary.usesWordSpacing = recordsUseWordSpacing(records);
    std::vector<std::string> merged;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const auto& record = records[index];
        const bool isLast = index + 1 == records.size();
        const auto prepared = prepareChunkTextForMerge(record.text, isLast, record.chunk.metadata.closeReason);
        if (prepared.empty()) continue;
        auto tokens = mergeTokens(prepared, summary.usesWordSpacing);
        if (tokens.empty()) continue;
        if (merged.empty()) {
            merged = std::move(tokens);
            summary.usedRecords.push_back(record);
            continue;
        }
        if (summary.usesWordSpacing) adjustLeadingTokenCase(tokens, merged);
        const auto window = overlapSearchWindow(record, &summary.usedRecords.back());
        const auto k = boundaryOverlapTokenCount(merged, tokens, window,
                                                 record.chunk.metadata.boundaryMode == RealtimeChunkBoundaryMode::levelOnly);
        if (k >= tokens.size()) {
            summary.droppedOverlapOnlyChunkCount += 1;
            continue;
        }
        merged.insert(merged.end(), tokens.begin() + std::ptrdiff_t(k), tokens.end());
        summary.usedRecords.push_back(record);
    }
    summary.text = trimmingWhitespaceAndNewlines(cleanMergedPunctuation(joinTokens(merged, 0, summary.usesWordSpacing)));
    summary.adjacentDuplicateWordCount = adjacentDuplicateWordCount(summary.text);
    summary.hasStableSpeechEndChunk =
        std::any_of(summary.usedRecords.begin(), summary.usedRecords.end(), isStableSpeechEnd);
    return summary;
}

std::pair<std::string, std::string> splitMergedPreview(const RealtimeMergedTranscriptSummary& summary) {
    if (summary.text.empty()) return {"", ""};
    if (summary.usedRecords.empty()) return {"", summary.text};
    if (isStableAtEnd(summary.usedRecords.back())) return {summary.text, ""};
    std::vector<RealtimeChunkTranscriptRecord> others(summary.usedRecords.begin(), summary.usedRecords.end() - 1);
    auto committed = mergeRealtimeChunkTranscripts(others).text;
    if (committed.empty()) return {"", summary.text};
    auto unstable = textAfterSharedLeadingWords(summary.text, committed, summary.usesWordSpacing);
    return {std::move(committed), std::move(unstable)};
}

std::pair<std::string, std::string> splitStreamingPreviewText(std::string_view text) {
    const std::string t = trimmingWhitespaceAndNewlines(text);
    if (t.empty()) return {"", ""};
    const auto mark = t.find_last_of(".!?;:\n");
    if (mark != std::string::npos) {
        auto head = trimmingWhitespaceAndNewlines(std::string_view(t).substr(0, mark + 1));
        auto tail = trimmingWhitespaceAndNewlines(std::string_view(t).substr(mark + 1));
        if (!head.empty() && !tail.empty()) return {std::move(head), std::move(tail)};
    }
    const auto words = whitespaceSeparatedPieces(t);
    if (words.size() <= 9) return {"", t};
    return {joinTokens(std::vector<std::string>(words.begin(), words.end() - 9), 0, true),
            joinTokens(std::vector<std::string>(words.end() - 9, words.end()), 0, true)};
}

} // namespace quillmere
