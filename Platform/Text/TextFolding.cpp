#include "Platform/Text/TextFolding.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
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

#include "Platform/Text/ICUString.hpp"

namespace quill {
namespace {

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

std::string trimmingScalars(std::string_view text, bool (*trimmed)(char32_t)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trimmed(static_cast<char32_t>(c))) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trimmed(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimmingScalars(text, isWhitespaceOrNewline); }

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

namespace {

// The matching form of a piece of text in UTF-8; pieces of a transcript repeat, so their forms are
// kept (per thread, bounded).
const std::string& matchingFormUTF8(std::string_view piece, bool caseInsensitive) {
    thread_local std::unordered_map<std::string, std::string> cache[2];
    auto& forms = cache[caseInsensitive ? 1 : 0];
    if (auto found = forms.find(std::string(piece)); found != forms.end()) return found->second;
    if (forms.size() > 4096) forms.clear();
    std::u16string form;
    appendMatchingForm(toUnicode(piece), caseInsensitive, form);
    std::string utf8;
    icu::UnicodeString(false, form.data(), static_cast<int32_t>(form.size())).toUTF8String(utf8);
    return forms.emplace(std::string(piece), std::move(utf8)).first->second;
}

} // namespace

struct EquivalentSubstringText::Folded {
    // UTF-8 of the matching form.
    std::string bytes;
    // Where a segment other than a lone ASCII character lies, in the form and in the text; between
    // such segments every byte of the form is the same ASCII byte of the text.
    struct Segment {
        std::int32_t folded, foldedLength, original, originalLength;
    };
    std::vector<Segment> segments;
    // Which byte pairs occur: a rule whose pairs do not all occur cannot match, and costs no search.
    std::vector<std::uint64_t> pairs = std::vector<std::uint64_t>(65536 / 64);

    // Appends the matching form of `text`, which starts at `originalBase` in the whole text.
    void append(std::string_view text, std::int32_t originalBase, bool caseInsensitive) {
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        const int32_t length = static_cast<int32_t>(text.size());
        const icu::Normalizer2* normalizer = nfd();
        const size_t first = bytes.size();
        for (int32_t i = 0; i < length;) {
            const uint8_t byte = data[i];
            // ASCII followed by ASCII is a segment of its own; most text takes this road.
            if (byte < 0x80 && (i + 1 == length || data[i + 1] < 0x80)) {
                bytes.push_back(static_cast<char>(caseInsensitive && byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
                ++i;
                continue;
            }
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(data, i, length, c);
            while (i < length) {
                int32_t next = i;
                U8_NEXT(data, next, length, c);
                if (c < 0 || normalizer->hasBoundaryBefore(c)) break;
                i = next;
            }
            const std::string& form = matchingFormUTF8(text.substr(start, i - start), caseInsensitive);
            segments.push_back({static_cast<std::int32_t>(bytes.size()), static_cast<std::int32_t>(form.size()),
                                originalBase + start, i - start});
            bytes += form;
        }
        addPairs(first == 0 ? 0 : first - 1, bytes.size());
    }

    // Marks the pairs of bytes[from, to). Pairs of text that has since been replaced may stay marked:
    // they only cost a search.
    void addPairs(size_t from, size_t to) {
        for (size_t i = from; i + 1 < to; ++i) {
            const unsigned pair = (unsigned(std::uint8_t(bytes[i])) << 8) | std::uint8_t(bytes[i + 1]);
            pairs[pair >> 6] |= std::uint64_t(1) << (pair & 63);
        }
    }

    bool mayContain(std::string_view needle) const {
        for (size_t i = 0; i + 1 < needle.size(); ++i) {
            const unsigned pair = (unsigned(std::uint8_t(needle[i])) << 8) | std::uint8_t(needle[i + 1]);
            if (!(pairs[pair >> 6] & (std::uint64_t(1) << (pair & 63)))) return false;
        }
        return true;
    }

    // The text offset where the segment starting at this form offset starts, or -1 inside a segment.
    std::int32_t origin(std::int32_t offset) const {
        auto after = std::upper_bound(segments.begin(), segments.end(), offset,
                                      [](std::int32_t value, const Segment& segment) { return value < segment.folded; });
        if (after == segments.begin()) return offset;
        const Segment& segment = *(after - 1);
        if (offset == segment.folded) return segment.original;
        if (offset < segment.folded + segment.foldedLength) return -1;
        return segment.original + segment.originalLength + (offset - segment.folded - segment.foldedLength);
    }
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
    folded->bytes.reserve(text_.size());
    folded->append(text_, 0, caseInsensitive);
    slot = std::move(folded);
    return *slot;
}

bool EquivalentSubstringText::isCharacterBoundary(std::int32_t offset) {
    if (offset <= 0 || offset >= static_cast<std::int32_t>(text_.size())) return true;
    // Between two ASCII characters only CR LF holds together.
    const auto before = static_cast<std::uint8_t>(text_[offset - 1]), at = static_cast<std::uint8_t>(text_[offset]);
    if (before < 0x80 && at < 0x80) return !(before == '\r' && at == '\n');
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
    const std::string needle = matchingFormUTF8(target, caseInsensitive);
    if (needle.empty()) return false;
    const Folded& form = folded(caseInsensitive);
    if (!form.mayContain(needle)) return false;
    const std::string_view haystack(form.bytes);
    struct Match {
        std::int32_t from, to, foldedFrom, foldedTo;
    };
    std::vector<Match> ranges;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at)) {
        const size_t end = at + needle.size();
        const std::int32_t from = form.origin(static_cast<std::int32_t>(at));
        const std::int32_t to = form.origin(static_cast<std::int32_t>(end));
        if (from >= 0 && to >= 0 && isCharacterBoundary(from) && isCharacterBoundary(to)) {
            ranges.push_back({from, to, static_cast<std::int32_t>(at), static_cast<std::int32_t>(end)});
            at = end;
        } else {
            ++at;
        }
    }
    if (ranges.empty()) return false;
    std::string out;
    out.reserve(text_.size() + ranges.size() * replacement.size());
    std::int32_t copied = 0;
    for (const auto& match : ranges) {
        out.append(text_, static_cast<size_t>(copied), static_cast<size_t>(match.from - copied));
        out.append(replacement);
        copied = match.to;
    }
    out.append(text_, static_cast<size_t>(copied), std::string::npos);

    // Where the replacement and what follows each match begin with ASCII, no segment reaches across a
    // seam, so the searched form is spliced instead of folded again.
    const auto asciiAt = [](std::string_view text, size_t offset) {
        return offset >= text.size() || static_cast<std::uint8_t>(text[offset]) < 0x80;
    };
    const bool spliceable = asciiAt(replacement, 0) && std::all_of(ranges.begin(), ranges.end(), [&](const Match& match) {
        return asciiAt(text_, static_cast<size_t>(match.to));
    });
    std::unique_ptr<Folded> spliced;
    if (spliceable) {
        const Folded& old = *(caseInsensitive ? caseless_ : exact_);
        spliced = std::make_unique<Folded>();
        spliced->pairs = old.pairs;
        spliced->bytes.reserve(old.bytes.size() + ranges.size() * replacement.size());
        std::int32_t foldedCopied = 0, originalCopied = 0, originalOut = 0;
        auto segment = old.segments.begin();
        // Copies the old form from where copying stopped up to a match, moving its segments along.
        const auto keep = [&](std::int32_t foldedEnd, std::int32_t originalEnd) {
            const std::int32_t foldedShift = static_cast<std::int32_t>(spliced->bytes.size()) - foldedCopied;
            const std::int32_t originalShift = originalOut - originalCopied;
            for (; segment != old.segments.end() && segment->folded < foldedEnd; ++segment) {
                if (segment->folded < foldedCopied) continue; // inside a replaced match
                Folded::Segment moved = *segment;
                moved.folded += foldedShift;
                moved.original += originalShift;
                spliced->segments.push_back(moved);
            }
            spliced->bytes.append(old.bytes, static_cast<size_t>(foldedCopied), static_cast<size_t>(foldedEnd - foldedCopied));
            originalOut += originalEnd - originalCopied;
        };
        std::vector<size_t> seams;
        for (const auto& match : ranges) {
            keep(match.foldedFrom, match.from);
            spliced->append(replacement, originalOut, caseInsensitive);
            originalOut += static_cast<std::int32_t>(replacement.size());
            seams.push_back(spliced->bytes.size());
            foldedCopied = match.foldedTo;
            originalCopied = match.to;
        }
        keep(static_cast<std::int32_t>(old.bytes.size()), static_cast<std::int32_t>(text_.size()));
        for (size_t seam : seams) spliced->addPairs(seam == 0 ? 0 : seam - 1, std::min(seam + 1, spliced->bytes.size()));
    }
    text_ = std::move(out);
    exact_.reset();
    caseless_.reset();
    boundaries_.reset();
    (caseInsensitive ? caseless_ : exact_) = std::move(spliced);
    return true;
}

} // namespace quill
