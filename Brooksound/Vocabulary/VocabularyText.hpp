#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode services of the vocabulary components, over ICU.
namespace brooksound::VocabularyText {

// Locale-independent lower case.
std::string lowercased(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfc(std::string_view text);
// Accents, cedillas and other nonspacing marks removed.
std::string foldingDiacritics(std::string_view text);
// User-perceived characters, each in composed form.
std::vector<std::string> characters(std::string_view text);
int64_t characterCount(std::string_view text);
std::vector<char32_t> scalars(std::string_view text);
std::string utf8(char32_t scalar);
bool isValidUTF8(std::string_view text);

bool isLetterOrMark(char32_t c);          // L* and M*
bool isAlphanumeric(char32_t c);          // L*, M* and N*
bool isDecimalDigit(char32_t c);          // Nd
bool isControlOrFormat(char32_t c);       // Cc and Cf
bool isWhiteSpace(char32_t c);            // the White_Space property
bool isSpaceSeparator(char32_t c);        // Zs
bool isLineBreak(char32_t c);             // U+000A...U+000D, U+0085, U+2028, U+2029
bool isMathOrCurrencySymbol(char32_t c);  // Sm and Sc
bool isCombiningMark(char32_t c);         // M*

// Edit distance over user-perceived characters (canonically equivalent ones equal).
int64_t editDistance(std::string_view a, std::string_view b);
// Trims Unicode white space and line breaks at both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// An optional "+" or "-" and at least one decimal digit, nothing else, within the 64-bit range.
std::optional<int64_t> decimalInteger(std::string_view text);
// Pieces of the text between spaces, empty ones not counted.
int64_t spaceSeparatedWordCount(std::string_view text);

// printf-style formatting of one double in the C locale ("%.2f", "%.4f").
std::string formatFixed(double value, int decimals);
// The shortest text that reads back to the same float, with ".0" on whole values ("4.5", "3.0").
std::string shortestDecimal(float value);
std::string shortestDecimal(double value);

} // namespace brooksound::VocabularyText
