#include "Brooksound/Vocabulary/VocabularyText.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Brooksound/Shared/StringUtils.hpp"

namespace brooksound::VocabularyText {

namespace {
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}
std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = instance(status);
    if (U_FAILURE(status) || !n) return std::string(text);
    icu::UnicodeString out = n->normalize(unicode(text), status);
    return U_FAILURE(status) ? std::string(text) : toUTF8(out);
}
int8_t category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }
} // namespace

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string nfkc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFKCInstance); }
std::string nfc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }

std::string foldingDiacritics(std::string_view text) {
    // A transliterator is not safe to share between threads: one per thread.
    thread_local std::unique_ptr<icu::Transliterator> folding = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            "NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        return U_FAILURE(status) ? nullptr : std::move(t);
    }();
    if (!folding) return std::string(text);
    icu::UnicodeString u = unicode(text);
    folding->transliterate(u);
    return toUTF8(u);
}

std::vector<std::string> characters(std::string_view text) { return StringUtils::characters(text); }
int64_t characterCount(std::string_view text) { return static_cast<int64_t>(characters(text).size()); }

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    for (int32_t s : StringUtils::scalars(text)) out.push_back(static_cast<char32_t>(s));
    return out;
}

std::string utf8(char32_t scalar) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(scalar), error);
    if (error) return "\xEF\xBF\xBD";
    return std::string(buffer, size_t(length));
}

bool isValidUTF8(std::string_view text) {
    int32_t i = 0, n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

bool isLetterOrMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }
bool isAlphanumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isDecimalDigit(char32_t c) { return category(c) == U_DECIMAL_DIGIT_NUMBER; }
bool isControlOrFormat(char32_t c) { return category(c) == U_CONTROL_CHAR || category(c) == U_FORMAT_CHAR; }
bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isSpaceSeparator(char32_t c) { return category(c) == U_SPACE_SEPARATOR; }
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isMathOrCurrencySymbol(char32_t c) { return category(c) == U_MATH_SYMBOL || category(c) == U_CURRENCY_SYMBOL; }
bool isCombiningMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

int64_t editDistance(std::string_view a, std::string_view b) {
    return StringUtils::levenshteinDistanceOfCharacters(characters(a), characters(b));
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    auto s = scalars(text);
    size_t begin = 0, end = s.size();
    while (begin < end && isWhiteSpace(s[begin])) ++begin;
    while (end > begin && isWhiteSpace(s[end - 1])) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) out += utf8(s[i]);
    return out;
}

std::optional<int64_t> decimalInteger(std::string_view text) {
    const size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int64_t value = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);  // from_chars takes "-" but not "+"
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int64_t spaceSeparatedWordCount(std::string_view text) {
    int64_t count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') inWord = false;
        else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

std::string formatFixed(double value, int decimals) {
    // snprintf follows LC_NUMERIC; the texts are always written with a dot.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    locale_t previous = uselocale(cLocale);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    uselocale(previous);
    return buffer;
}

namespace {
template <class T>
std::string shortest(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}
} // namespace

std::string shortestDecimal(float value) { return shortest(value); }
std::string shortestDecimal(double value) { return shortest(value); }

} // namespace brooksound::VocabularyText
