#pragma once
#include <cstdint>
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

} // namespace quill
