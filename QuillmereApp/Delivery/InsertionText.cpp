#include "QuillmereApp/Delivery/InsertionText.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/Text/ICUString.hpp"
#include "Platform/Text/TextFolding.hpp"

namespace quillmere {

namespace {

constexpr std::array<std::string_view, 9> kSpacelessLanguageCodes{"bo", "ja", "ko", "km", "lo",
                                                                   "my", "th", "yue", "zh"};
constexpr std::array<std::string_view, 36> kUncasedLanguageCodes{
    "am", "ar", "be", "bg", "bn", "bo", "el", "fa", "gu", "he", "hi", "hy", "ja", "ka", "kk", "km", "kn", "ko",
    "lo", "ml", "mn", "mr", "my", "pa", "ru", "si", "sr", "ta", "te", "tg", "th", "uk", "ur", "yi", "yue", "zh"};

struct ScalarRange {
    char32_t first, last;
};
constexpr std::array<ScalarRange, 9> kSpacelessScripts{{{0x0E00, 0x0EFF},
                                                        {0x0F00, 0x0FFF},
                                                        {0x1000, 0x109F},
                                                        {0x1100, 0x11FF},
                                                        {0x1780, 0x17FF},
                                                        {0x3000, 0x303F},
                                                        {0x3040, 0x30FF},
                                                        {0x4E00, 0x9FFF},
                                                        {0xAC00, 0xD7AF}}};
constexpr std::array<ScalarRange, 3> kUncasedScripts{{{0x0590, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}}};

constexpr std::array<std::string_view, 5> kSentenceEndCharacters{".", "!", "?", "\n", "\r"};
constexpr std::array<std::string_view, 10> kNoLeadingSpaceCharacters{".", ",", ";", ":", "!",
                                                                     "?", ")", "]", "}", "%"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}
template <size_t N>
bool inRanges(const std::array<ScalarRange, N>& ranges, char32_t scalar) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const ScalarRange& r) { return scalar >= r.first && scalar <= r.last; });
}

using quill::toUnicode;
using quill::toUTF8;

std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    it->setText(text);
    return it;
}

// The first user-perceived character of UTF-8 text, or empty.
std::string firstCharacter(std::string_view text) {
    auto unicode = toUnicode(text);
    auto it = characterIterator(unicode);
    if (!it || unicode.isEmpty()) return {};
    int32_t end = it->following(0);
    if (end == icu::BreakIterator::DONE) end = unicode.length();
    return toUTF8(unicode.tempSubString(0, end));
}

std::string replaceAll(std::string_view text, const char16_t* pattern, const char16_t* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toUnicode(text); // the matcher reads it in place
    icu::RegexMatcher matcher(icu::UnicodeString(pattern), input, 0, status);
    if (U_FAILURE(status)) return std::string(text);
    auto result = matcher.replaceAll(icu::UnicodeString(replacement), status);
    return U_FAILURE(status) ? std::string(text) : toUTF8(result);
}

bool endsInWhitespace(std::string_view text) {
    auto unicode = toUnicode(text);
    return !unicode.isEmpty() && quill::isWhitespaceOrNewline(static_cast<char32_t>(unicode.char32At(unicode.length() - 1)));
}

// What an empty trimmed text becomes: the untrimmed text with its blank for spaced languages, else nothing.
std::string emptyResult(std::string_view untrimmed, const InsertionTextTraits& traits) {
    return traits.usesWordSpaces ? appendTrailingSpaceIfNeeded(untrimmed) : std::string();
}

} // namespace

InsertionTextTraits insertionTextTraits(const std::optional<std::string>& languageCode, std::string_view trimmedText) {
    if (languageCode) {
        std::string code = quill::trimmingWhitespaceAndNewlines(*languageCode);
        std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) {
            return c == '_' ? '-' : static_cast<char>(std::tolower(c));
        });
        if (!code.empty()) {
            std::string base;
            size_t start = 0;
            while (start <= code.size() && base.empty()) {
                size_t dash = code.find('-', start);
                if (dash == std::string::npos) dash = code.size();
                base = code.substr(start, dash - start);
                start = dash + 1;
            }
            if (base.empty()) base = code;
            if (contains(kSpacelessLanguageCodes, base)) return {false, false};
            if (contains(kUncasedLanguageCodes, base)) return {true, false};
            return {true, true};
        }
    }
    if (trimmedText.empty()) return {true, true};
    auto unicode = toUnicode(trimmedText);
    auto first = static_cast<char32_t>(unicode.char32At(0));
    if (inRanges(kSpacelessScripts, first)) return {false, false};
    if (inRanges(kUncasedScripts, first)) return {true, false};
    return {true, true};
}

std::string normalizeInsertionSpacing(std::string_view text) {
    auto spaced = replaceAll(text, u"[\\t ]+([,.])", u"$1");
    return replaceAll(spaced, u"[ \\t]{2,}", u" ");
}

std::string capitalizeFirstLetter(std::string_view text) {
    auto unicode = toUnicode(text);
    auto it = characterIterator(unicode);
    if (!it) return std::string(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (!u_isalpha(unicode.char32At(start))) continue;
        icu::UnicodeString character = unicode.tempSubString(start, end - start);
        icu::UnicodeString lower = character, upper = character;
        lower.toLower(icu::Locale::getRoot());
        upper.toUpper(icu::Locale::getRoot());
        if (character != lower || upper == lower) return std::string(text);
        unicode.replace(start, end - start, upper);
        return toUTF8(unicode);
    }
    return std::string(text);
}

std::string appendTrailingSpaceIfNeeded(std::string_view text) {
    if (text.empty() || endsInWhitespace(text)) return std::string(text);
    return std::string(text) + " ";
}

std::string prepareInsertionText(std::string_view text, const std::optional<std::string>& languageCode,
                                 bool smartPunctuation) {
    if (!smartPunctuation) return appendTrailingSpaceIfNeeded(text);
    return prepareInsertionTextInContext(text, false, std::nullopt, languageCode);
}

std::string prepareInsertionTextInContext(std::string_view text, bool continuation,
                                          const std::optional<std::string>& characterBefore,
                                          const std::optional<std::string>& languageCode) {
    std::string t = quill::trimmingWhitespaceAndNewlines(text);
    auto traits = insertionTextTraits(languageCode, t);
    if (t.empty()) return emptyResult(text, traits);
    if (traits.usesWordSpaces) t = normalizeInsertionSpacing(t);
    if (traits.capitalizesFirstLetter &&
        (!characterBefore || contains(kSentenceEndCharacters, *characterBefore) || !continuation))
        t = capitalizeFirstLetter(t);
    if (!traits.usesWordSpaces) return quill::trimmingWhitespaceAndNewlines(t);
    if (characterBefore && !contains(kNoLeadingSpaceCharacters, firstCharacter(t))) {
        auto before = toUnicode(*characterBefore);
        bool hasVisible = false;
        for (int32_t i = 0; i < before.length(); i = before.moveIndex32(i, 1))
            hasVisible = hasVisible || !quill::isWhitespaceOrNewline(static_cast<char32_t>(before.char32At(i)));
        if (hasVisible) t = " " + t;
    }
    return appendTrailingSpaceIfNeeded(t);
}

std::optional<std::string> characterBeforeInsertionPoint(const std::optional<std::string>& value, int64_t location,
                                                         bool selectionMissing) {
    if (!value) return std::nullopt;
    auto unicode = toUnicode(*value);
    const int64_t length = unicode.length();
    int64_t offset = std::clamp<int64_t>(selectionMissing ? length : location, 0, length);
    if (offset == 0) return std::nullopt;
    auto it = characterIterator(unicode);
    const auto position = static_cast<int32_t>(offset);
    if (!it || !it->isBoundary(position)) return toUTF8(unicode.tempSubString(position - 1, 1));
    int32_t start = it->preceding(position);
    return toUTF8(unicode.tempSubString(start, position - start));
}

SplicedText spliceInsertionText(std::string_view text, std::string_view value, int64_t location, int64_t length) {
    auto unicode = toUnicode(value);
    const int64_t n = unicode.length();
    const int64_t start = std::clamp<int64_t>(location, 0, n);
    const int64_t count = std::clamp<int64_t>(length, 0, n - start);
    auto inserted = toUnicode(text);
    unicode.replace(static_cast<int32_t>(start), static_cast<int32_t>(count), inserted);
    return {toUTF8(unicode), start + inserted.length()};
}

int64_t utf16Length(std::string_view text) { return toUnicode(text).length(); }

} // namespace quillmere
