#include "Brooksound/TTS/Shared/TtsText.hpp"

#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "Brooksound/Shared/StringUtils.hpp"
#include "Platform/Text/ICUString.hpp"
#include "Platform/Text/TextFolding.hpp"

namespace brooksound::tts {

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (int32_t s : StringUtils::scalars(text)) out.push_back(char32_t(s));
    return out;
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    for (auto [start, end] : StringUtils::characterRanges(text)) out.emplace_back(text.substr(start, end - start));
    return out;
}

std::string utf8(char32_t scalar) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, UChar32(scalar), error);
    if (error) return "\xEF\xBF\xBD";
    return std::string(buffer, size_t(length));
}

std::string utf8(const std::vector<char32_t>& list) {
    std::string out;
    for (char32_t s : list) out += utf8(s);
    return out;
}

std::size_t scalarCount(std::string_view text) { return StringUtils::scalars(text).size(); }

char32_t firstScalar(std::string_view text) {
    if (text.empty()) return 0xFFFD;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(text.data(), i, int32_t(text.size()), c);
    return c < 0 ? 0xFFFD : char32_t(c);
}

bool isLetter(char32_t scalar) {
    return (U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC); }

bool hasNumericType(char32_t scalar) {
    return u_getIntPropertyValue(UChar32(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isDecimalDigit(char32_t scalar) {
    return u_getIntPropertyValue(UChar32(scalar), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

bool isEmoji(char32_t scalar) { return u_hasBinaryProperty(UChar32(scalar), UCHAR_EMOJI); }

// White_Space is exactly category Z plus U+0009-U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar) { return quill::isWhitespaceOrNewline(scalar); }

bool isHorizontalWhitespace(char32_t scalar) {
    return scalar == U'\t' || u_charType(UChar32(scalar)) == U_SPACE_SEPARATOR;
}

bool isASCIIDigit(char32_t scalar) { return scalar >= U'0' && scalar <= U'9'; }

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return quill::trimmingScalars(text, isWhitespaceOrNewline);
}

std::string trimmingHorizontalWhitespace(std::string_view text) {
    return quill::trimmingScalars(text, isHorizontalWhitespace);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = quill::toUnicode(text);
    u.toLower(icu::Locale::getRoot());
    return quill::toUTF8(u);
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString u = quill::toUnicode(text);
    u.toUpper(icu::Locale::getRoot());
    return quill::toUTF8(u);
}

std::string nfc(std::string_view text) { return quill::precomposedCanonical(text); }

std::string nfd(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out = n->normalize(quill::toUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : quill::toUTF8(out);
}

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out = n->normalize(quill::toUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : quill::toUTF8(out);
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits too.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = INT64_MIN;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value < (minimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == minimum) return std::nullopt;
    return -value;
}

// ---- regular expressions ----

struct TtsRegex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

TtsRegex::TtsRegex(std::string_view pattern, Options options) : compiled_(std::make_unique<Compiled>()) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_->pattern.reset(icu::RegexPattern::compile(quill::toUnicode(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern)
        throw std::invalid_argument("invalid pattern: " + std::string(pattern) + " (" + u_errorName(status) + ")");
}

TtsRegex::~TtsRegex() = default;

std::string TtsRegex::Match::group(std::string_view text, std::size_t index) const {
    if (index >= ranges.size() || !ranges[index]) return {};
    auto [start, end] = *ranges[index];
    return std::string(text.substr(start, end - start));
}

std::vector<TtsRegex::Match> TtsRegex::matches(std::string_view text) const {
    std::vector<Match> out;
    UErrorCode status = U_ZERO_ERROR;
    // Matched over UTF-8 directly: the native indices ICU reports are byte offsets of the text.
    UText* utext = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        if (utext) utext_close(utext);
        return out;
    }
    matcher->reset(utext);
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.ranges.resize(size_t(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            int64_t start = matcher->start64(g, status);
            int64_t end = matcher->end64(g, status);
            if (U_SUCCESS(status) && start >= 0 && end >= start) match.ranges[size_t(g)] = {{size_t(start), size_t(end)}};
        }
        out.push_back(std::move(match));
    }
    matcher.reset();
    utext_close(utext);
    return out;
}

std::optional<TtsRegex::Match> TtsRegex::firstMatch(std::string_view text) const {
    auto all = matches(text);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

std::string TtsRegex::replacingMatches(std::string_view text, const Handler& handler) const {
    auto found = matches(text);
    std::string out(text);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        std::vector<std::string> groups;
        groups.reserve(it->ranges.size());
        for (std::size_t g = 0; g < it->ranges.size(); ++g) groups.push_back(it->group(text, g));
        if (auto replacement = handler(groups)) out.replace(it->start(), it->end() - it->start(), *replacement);
    }
    return out;
}

} // namespace brooksound::tts
