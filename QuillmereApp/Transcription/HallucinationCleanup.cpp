#include "QuillmereApp/Transcription/HallucinationCleanup.hpp"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere::HallucinationCleanup {
namespace {

std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

// Every match replaced by `with`; the input when the engine fails.
icu::UnicodeString replacingMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    const icu::UnicodeString& with) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = matcher->replaceAll(with, status);
    return U_SUCCESS(status) ? result : text;
}

struct CompiledRule {
    std::unique_ptr<icu::RegexPattern> pattern;
    const PatternRule* rule;
};

const std::vector<CompiledRule>& compiledRules() {
    static const std::vector<CompiledRule> rules = [] {
        std::vector<CompiledRule> compiled;
        for (const auto& rule : patternRules()) compiled.push_back({compile(rule.pattern), &rule});
        return compiled;
    }();
    return rules;
}

bool applies(const PatternRule& rule, const std::optional<std::string>& primaryLanguage) {
    return !rule.primaryLanguageCodes || !primaryLanguage || rule.primaryLanguageCodes->count(*primaryLanguage) > 0;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

const std::vector<PatternRule>& patternRules() {
    static const std::vector<PatternRule> rules{
        {R"(\bhay\s+subscribe\b[\s\S]*?\bvideo\s+hap\s+dan\b)", std::set<std::string>{"vi"}},
    };
    return rules;
}

std::string normalize(std::string_view text) {
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(quill::foldingCaseDiacriticsAndWidth(text));
    if (trimmed.empty()) return {};
    static const auto leading = compile(R"(^[\p{P}\p{S}\s]+)");
    static const auto trailing = compile(R"([\p{P}\p{S}\s]+$)");
    static const auto spaces = compile(R"(\s+)");
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(trimmed);
    unicode = replacingMatches(*leading, unicode, icu::UnicodeString());
    unicode = replacingMatches(*trailing, unicode, icu::UnicodeString());
    unicode = replacingMatches(*spaces, unicode, icu::UnicodeString(u" "));
    return quill::lowercasedInCurrentLocale(quill::trimmingWhitespaceAndNewlines(toUTF8(unicode)));
}

std::string clean(std::string_view text, const std::optional<std::string>& languageCode) {
    const std::string normalized = normalize(text);
    if (normalized.empty()) return std::string(text);
    const auto primaryLanguage = primaryLanguageCode(languageCode);
    const icu::UnicodeString original = icu::UnicodeString::fromUTF8(normalized);
    icu::UnicodeString remaining = original;
    for (const auto& compiled : compiledRules()) {
        if (!compiled.pattern || !applies(*compiled.rule, primaryLanguage)) continue;
        remaining = replacingMatches(*compiled.pattern, remaining, icu::UnicodeString());
    }
    if (remaining == original) return std::string(text);
    return quill::trimmingWhitespaceAndNewlines(toUTF8(remaining));
}

} // namespace quillmere::HallucinationCleanup
