#include "QuillmereApp/Indicator/PreviewLayout.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>

#include "Platform/Text/ICUString.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {
namespace {

constexpr std::int64_t charactersPerWord = 4;
constexpr std::int64_t notchPreviewLines = 3;

// Compiled once; a matcher is made per use, the pattern is shared.
const icu::RegexPattern& compiledPattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto* pattern = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status);
    if (U_FAILURE(status) || !pattern) std::abort();
    return *pattern;
}

const icu::RegexPattern& leadingNoisePattern() {
    static const icu::RegexPattern& pattern = compiledPattern("^[\\s.,!?;:\\u2026]+");
    return pattern;
}

const icu::RegexPattern& spaceRunPattern() {
    static const icu::RegexPattern& pattern = compiledPattern("\\s{2,}");
    return pattern;
}

icu::UnicodeString replaced(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                            const icu::UnicodeString& replacement, bool all) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return text;
    auto result = all ? matcher->replaceAll(replacement, status) : matcher->replaceFirst(replacement, status);
    return U_FAILURE(status) ? text : result;
}

bool isBlank(UChar32 c) { return u_isUWhiteSpace(c); }

} // namespace

std::string normalizedPreviewText(std::string_view text) {
    auto trimmed = quill::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return trimmed;
    auto unicode = quill::toUnicode(trimmed);
    unicode = replaced(leadingNoisePattern(), unicode, icu::UnicodeString(), false);
    unicode = replaced(spaceRunPattern(), unicode, icu::UnicodeString(u" "), true);
    return quill::toUTF8(unicode);
}

std::optional<std::string> previewLanguageCode(std::string_view activeProfileLanguage) {
    auto code = quill::lowercasedInCurrentLocale(
        quill::trimmingWhitespaceAndNewlines(TranscriptionLanguage::normalizedCode(activeProfileLanguage)));
    if (code.empty() || code == "auto") return std::nullopt;
    return code;
}

std::vector<std::string> previewTextUnits(std::string_view text, bool usesWordSpacing) {
    std::vector<std::string> units;
    auto unicode = quill::toUnicode(text);
    if (usesWordSpacing) {
        icu::UnicodeString word;
        for (int32_t i = 0; i < unicode.length();) {
            UChar32 c = unicode.char32At(i);
            i += U16_LENGTH(c);
            if (isBlank(c)) {
                if (!word.isEmpty()) units.push_back(quill::toUTF8(word));
                word.remove();
            } else {
                word.append(c);
            }
        }
        if (!word.isEmpty()) units.push_back(quill::toUTF8(word));
        return units;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return units;
    characters->setText(unicode);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        icu::UnicodeString cluster(unicode, start, end - start);
        if (cluster.length() > 0 && isBlank(cluster.char32At(0)) && cluster.countChar32() == 1) continue;
        units.push_back(quill::toUTF8(cluster));
    }
    return units;
}

std::string previewDisplayText(const std::string& chunkText, const std::string& committed, const std::string& unstable,
                               const std::string& preview, const std::optional<std::string>& languageCode) {
    if (!chunkText.empty()) return chunkText;
    if (committed.empty() && unstable.empty()) return preview;
    if (committed.empty()) return unstable;
    if (unstable.empty()) return committed;
    const std::string& sample = committed; // the first non-empty of the three
    return committed + (transcriptUsesWordSpacing(languageCode, sample) ? " " : "") + unstable;
}

std::vector<std::string> wrapPreviewLines(std::string_view text, std::int64_t lineLimit, std::int64_t unitsPerLine,
                                          const std::optional<std::string>& languageCode) {
    std::vector<std::string> placeholder{std::string(previewPlaceholderLine)};
    if (text.empty()) return placeholder;
    lineLimit = std::max<std::int64_t>(lineLimit, 2);
    bool spacing = transcriptUsesWordSpacing(languageCode, text);
    auto units = previewTextUnits(text, spacing);
    if (units.empty()) return placeholder;
    std::int64_t perLine = std::max<std::int64_t>(unitsPerLine, 1) * (spacing ? 1 : charactersPerWord);

    std::vector<std::string> lines;
    for (size_t start = 0; start < units.size(); start += static_cast<size_t>(perLine)) {
        size_t end = std::min(units.size(), start + static_cast<size_t>(perLine));
        std::string line;
        for (size_t i = start; i < end; ++i) {
            if (i > start && spacing) line += ' ';
            line += units[i];
        }
        lines.push_back(std::move(line));
    }
    if (lines.size() > static_cast<size_t>(lineLimit)) lines.erase(lines.begin(), lines.end() - lineLimit);
    while (lines.size() < static_cast<size_t>(lineLimit)) lines.insert(lines.begin(), std::string());
    return lines;
}

PreviewLayoutSignature makePreviewLayoutSignature(const RecordingIndicatorPanelModel& model, std::int64_t miniUnitsPerLine) {
    PreviewLayoutSignature s;
    s.flow = model.flow();
    s.isRealtimePreviewEnabled = model.isRealtimePreviewEnabled();
    s.realtimePreviewText = model.realtimePreviewText();
    s.realtimePreviewCommittedText = model.realtimePreviewCommittedText();
    s.realtimePreviewUnstableText = model.realtimePreviewUnstableText();
    s.realtimePreviewChunkTexts = model.realtimePreviewChunkTexts();
    s.realtimePreviewPhase = model.realtimePreviewPhase();
    s.activeProfileLanguage = model.activeProfileLanguage();
    s.miniRealtimeChunkLineLimit = model.miniRealtimeChunkLineLimit();
    s.miniUnitsPerLine = miniUnitsPerLine;
    return s;
}

PreviewLayoutSnapshot computePreviewLayoutSnapshot(const PreviewLayoutSignature& s) {
    PreviewLayoutSnapshot out;
    out.shouldShowRealtimePreviewLine = s.isRealtimePreviewEnabled && s.flow == AppFlowState::recording;
    out.miniRealtimePreviewLineLimit = std::clamp<std::int64_t>(s.miniRealtimeChunkLineLimit, 2, 10);

    auto committed = normalizedPreviewText(s.realtimePreviewCommittedText);
    auto unstable = normalizedPreviewText(s.realtimePreviewUnstableText);
    auto preview = normalizedPreviewText(s.realtimePreviewText);
    std::string chunkText;
    for (const auto& chunk : s.realtimePreviewChunkTexts) {
        auto normalized = normalizedPreviewText(chunk);
        if (normalized.empty()) continue;
        if (!chunkText.empty()) chunkText += ' ';
        chunkText += normalized;
    }
    auto code = previewLanguageCode(s.activeProfileLanguage);
    auto display = previewDisplayText(chunkText, committed, unstable, preview, code);
    out.miniRealtimePreviewLines = wrapPreviewLines(display, out.miniRealtimePreviewLineLimit, s.miniUnitsPerLine, code);
    out.notchRealtimePreviewLines = wrapPreviewLines(display, notchPreviewLines, s.miniUnitsPerLine, code);

    if (out.shouldShowRealtimePreviewLine) {
        if (committed.empty() && unstable.empty() && preview.empty()) {
            out.statusLineLimit = 1;
        } else {
            bool finishing = s.realtimePreviewPhase == RealtimePreviewPhase::finalizing ||
                             s.realtimePreviewPhase == RealtimePreviewPhase::legacyFallback;
            out.statusLineLimit = finishing ? 2 : 3;
        }
        return out;
    }
    out.statusLineLimit = 1;
    switch (s.flow) {
    case AppFlowState::idle: out.statusLine = "Ready."; out.miniStatusLine = "Ready"; break;
    case AppFlowState::recording: out.statusLine = "Listening. Keep talking ..."; out.miniStatusLine = "Listening"; break;
    case AppFlowState::transcribing: out.statusLine = "Transcribing..."; out.miniStatusLine = "Transcribing"; break;
    case AppFlowState::postProcessing: out.statusLine = "Cleaning up transcript..."; out.miniStatusLine = "Cleaning up"; break;
    case AppFlowState::delivering: out.statusLine = "Inserting text..."; out.miniStatusLine = "Inserting"; break;
    case AppFlowState::completed: out.statusLine = "Done."; out.miniStatusLine = "Done"; break;
    case AppFlowState::error: out.statusLine = "Transcription failed."; out.miniStatusLine = "Failed"; break;
    }
    return out;
}

const PreviewLayoutSnapshot& previewLayoutSnapshot(const PreviewLayoutSignature& signature, PreviewLayoutCache& cache) {
    if (cache.cachedSignature && cache.cachedSnapshot && *cache.cachedSignature == signature) return *cache.cachedSnapshot;
    cache.cachedSnapshot = computePreviewLayoutSnapshot(signature);
    cache.cachedSignature = signature;
    ++cache.computeCount;
    return *cache.cachedSnapshot;
}

const PreviewLayoutSnapshot& previewLayoutSnapshot(const RecordingIndicatorPanelModel& model,
                                                   std::int64_t miniUnitsPerLine, PreviewLayoutCache& cache) {
    return previewLayoutSnapshot(makePreviewLayoutSignature(model, miniUnitsPerLine), cache);
}

} // namespace quillmere
