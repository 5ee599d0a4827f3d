#include "Platform/Text/TextFolding.hpp"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Platform/Text/ICUString.hpp"

namespace quill {
namespace {

const icu::Normalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

} // namespace

bool isWhitespaceOrNewline(char32_t scalar) {
    // White_Space covers spaces, tabs and every line break (LF, CR, NEL, LS, PS...).
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string lowercasedInCurrentLocale(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getDefault());
    return toUTF8(unicode);
}

std::string precomposedCanonical(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc();
    if (!normalizer) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString unicode = toUnicode(text);
    if (normalizer->isNormalized(unicode, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    icu::UnicodeString normalized = normalizer->normalize(unicode, status);
    if (U_FAILURE(status)) return std::string(text);
    return toUTF8(normalized);
}

bool containsCanonicallyEquivalent(std::string_view haystack, std::string_view needle) {
    // Both sides composed: a precomposed letter and its decomposed spelling become the same bytes, and an
    // unaccented letter never matches inside an accented one. UTF-8 matches always fall on scalar boundaries.
    std::string h = precomposedCanonical(haystack);
    std::string n = precomposedCanonical(needle);
    return h.find(n) != std::string::npos;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // A plain "C" environment gives ICU the POSIX locale, whose collation orders by code point;
        // people expect the root order there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    if (!collator) return std::string_view(a).compare(b);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::int64_t wordTokenCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !words) return 0;
    icu::UnicodeString unicode = toUnicode(text);
    words->setText(unicode);
    std::int64_t count = 0;
    words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
        if (words->getRuleStatus() != UBRK_WORD_NONE) ++count;
    }
    return count;
}

std::size_t unicodeScalarCount(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    std::size_t count = 0;
    for (int32_t i = 0; i < length; ++count) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        (void)c;
    }
    return count;
}

} // namespace quill
