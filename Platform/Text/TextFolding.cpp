#include "Platform/Text/TextFolding.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quill {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

const icu::Normalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

const icu::Normalizer2* nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

const icu::Normalizer2* nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

// The matching form of a piece of text: NFD, and with case folding NFD(fold(NFD(x))), the canonical
// caseless form.
void appendMatchingForm(const icu::UnicodeString& piece, bool caseInsensitive, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString form = nfd()->normalize(piece, status);
    if (caseInsensitive) {
        form.foldCase();
        form = nfd()->normalize(form, status);
    }
    if (U_FAILURE(status)) form = piece;
    out.append(reinterpret_cast<const char16_t*>(form.getBuffer()), static_cast<size_t>(form.length()));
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

std::string foldingCaseDiacriticsAndWidth(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfd()->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if ((c >= 0xFF00 && c <= 0xFFEF) || c == 0x3000) {
            folded += nfkc()->normalize(icu::UnicodeString(c), status);
            status = U_ZERO_ERROR;
        } else {
            folded.append(c);
        }
    }
    folded.foldCase();
    status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc()->normalize(folded, status);
    return toUTF8(U_SUCCESS(status) ? composed : folded);
}

struct EquivalentSubstringText::Folded {
    std::u16string units;
    // Per unit, and one past the last: the byte offset in the text where the unit's normalization
    // segment starts, or -1 for a unit inside a segment. Matches may only begin and end at segments.
    std::vector<std::int32_t> origin;
};

struct EquivalentSubstringText::Boundaries {
    UText* utext = nullptr;
    std::unique_ptr<icu::BreakIterator> characters;
    ~Boundaries() {
        characters.reset(); // before the text it reads
        if (utext) utext_close(utext);
    }
};

EquivalentSubstringText::EquivalentSubstringText(std::string text) : text_(std::move(text)) {}
EquivalentSubstringText::~EquivalentSubstringText() = default;
EquivalentSubstringText::EquivalentSubstringText(EquivalentSubstringText&&) noexcept = default;
EquivalentSubstringText& EquivalentSubstringText::operator=(EquivalentSubstringText&&) noexcept = default;

const EquivalentSubstringText::Folded& EquivalentSubstringText::folded(bool caseInsensitive) {
    auto& slot = caseInsensitive ? caseless_ : exact_;
    if (slot) return *slot;
    auto folded = std::make_unique<Folded>();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    const int32_t length = static_cast<int32_t>(text_.size());
    folded->units.reserve(text_.size());
    folded->origin.reserve(text_.size() + 1);
    const icu::Normalizer2* normalizer = nfd();
    for (int32_t i = 0; i < length;) {
        const uint8_t byte = bytes[i];
        // ASCII followed by ASCII is a segment of its own; most text takes this road.
        if (byte < 0x80 && (i + 1 == length || bytes[i + 1] < 0x80)) {
            folded->units.push_back(caseInsensitive && byte >= 'A' && byte <= 'Z' ? char16_t(byte + 32) : char16_t(byte));
            folded->origin.push_back(i);
            ++i;
            continue;
        }
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        while (i < length) {
            int32_t next = i;
            U8_NEXT(bytes, next, length, c);
            if (c < 0 || normalizer->hasBoundaryBefore(c)) break;
            i = next;
        }
        const size_t before = folded->units.size();
        appendMatchingForm(icu::UnicodeString::fromUTF8(icu::StringPiece(text_.data() + start, i - start)),
                           caseInsensitive, folded->units);
        for (size_t k = before; k < folded->units.size(); ++k) folded->origin.push_back(k == before ? start : -1);
    }
    folded->origin.push_back(length);
    slot = std::move(folded);
    return *slot;
}

bool EquivalentSubstringText::isCharacterBoundary(std::int32_t offset) {
    if (offset <= 0 || offset >= static_cast<std::int32_t>(text_.size())) return true;
    if (!boundaries_) {
        thread_local std::unique_ptr<icu::BreakIterator> prototype = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<icu::BreakIterator>(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        }();
        if (!prototype) return true;
        auto boundaries = std::make_unique<Boundaries>();
        UErrorCode status = U_ZERO_ERROR;
        boundaries->utext = utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status);
        boundaries->characters.reset(prototype->clone());
        if (U_FAILURE(status) || !boundaries->characters) return true;
        boundaries->characters->setText(boundaries->utext, status);
        if (U_FAILURE(status)) return true;
        boundaries_ = std::move(boundaries);
    }
    return boundaries_->characters->isBoundary(offset);
}

bool EquivalentSubstringText::replaceAll(std::string_view target, std::string_view replacement, bool caseInsensitive) {
    if (target.empty()) return false;
    std::u16string needle;
    appendMatchingForm(toUnicode(target), caseInsensitive, needle);
    if (needle.empty()) return false;
    const Folded& form = folded(caseInsensitive);
    const std::u16string_view haystack(form.units);
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    for (size_t at = haystack.find(needle); at != std::u16string_view::npos; at = haystack.find(needle, at)) {
        const size_t end = at + needle.size();
        const std::int32_t from = form.origin[at], to = form.origin[end];
        if (from >= 0 && to >= 0 && isCharacterBoundary(from) && isCharacterBoundary(to)) {
            ranges.emplace_back(from, to);
            at = end;
        } else {
            ++at;
        }
    }
    if (ranges.empty()) return false;
    std::string out;
    out.reserve(text_.size() + ranges.size() * replacement.size());
    std::int32_t copied = 0;
    for (const auto& [from, to] : ranges) {
        out.append(text_, static_cast<size_t>(copied), static_cast<size_t>(from - copied));
        out.append(replacement);
        copied = to;
    }
    out.append(text_, static_cast<size_t>(copied), std::string::npos);
    text_ = std::move(out);
    exact_.reset();
    caseless_.reset();
    boundaries_.reset();
    return true;
}

} // namespace quill
