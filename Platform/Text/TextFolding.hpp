#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Unicode-aware text helpers on UTF-8 strings, backed by ICU. "Current locale" is ICU's default
// locale, which follows the process environment (LANG / LC_ALL).
namespace quill {

// True for the Unicode white-space characters, line breaks included.
bool isWhitespaceOrNewline(char32_t scalar);

// Removes Unicode white space and line breaks from both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);
// Removes the scalars `trimmed` accepts from both ends (invalid bytes always stay).
std::string trimmingScalars(std::string_view text, bool (*trimmed)(char32_t));

// Lower-cases with the case rules of the current locale.
std::string lowercasedInCurrentLocale(std::string_view text);

// Canonical composition (NFC).
std::string precomposedCanonical(std::string_view text);

// Case- and diacritic-sensitive substring test that treats canonically equivalent sequences as equal.
bool containsCanonicallyEquivalent(std::string_view haystack, std::string_view needle);

// Ordering by the current locale's collation, ignoring letter case (accents still count).
// Negative, zero or positive like strcmp.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// The number of word tokens in the text (ICU word boundaries; spaces and punctuation are no words).
std::int64_t wordTokenCount(std::string_view text);

// Number of Unicode scalar values; invalid bytes count one each.
std::size_t unicodeScalarCount(std::string_view text);

// Case-, diacritic- and width-insensitive comparison form: canonical decomposition, combining marks
// removed, full-width and half-width forms mapped to their ordinary forms, full case folding, then
// canonical composition.
std::string foldingCaseDiacriticsAndWidth(std::string_view text);

// A text on which many replacements run one after another. Matching is by canonical equivalence
// (NFD of both sides), and in case-insensitive mode by full case folding as well; matches never
// overlap, are taken from the left and always cut the text at whole characters (grapheme
// clusters), so a replacement never splits an accented letter or an emoji sequence. The folded
// forms are built once and kept until a replacement changes the text, so rules that match nothing
// cost one search each.
class EquivalentSubstringText {
public:
    explicit EquivalentSubstringText(std::string text);
    ~EquivalentSubstringText();
    EquivalentSubstringText(EquivalentSubstringText&&) noexcept;
    EquivalentSubstringText& operator=(EquivalentSubstringText&&) noexcept;

    const std::string& text() const { return text_; }
    // Replaces every occurrence of `target` by `replacement`, inserted as written. An empty target
    // matches nothing. Returns whether anything was replaced.
    bool replaceAll(std::string_view target, std::string_view replacement, bool caseInsensitive);

private:
    struct Folded;
    const Folded& folded(bool caseInsensitive);
    bool isCharacterBoundary(std::int32_t offset);

    std::string text_;
    std::unique_ptr<Folded> exact_;
    std::unique_ptr<Folded> caseless_;
    struct Boundaries;
    std::unique_ptr<Boundaries> boundaries_;
};

} // namespace quill
