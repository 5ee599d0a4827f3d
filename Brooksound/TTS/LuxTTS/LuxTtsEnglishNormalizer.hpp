#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// English text for the LuxTTS phonemizer: typographic punctuation folded to ASCII, a fixed list of
// abbreviations expanded, and numbers, money, fractions, decimals, percentages and ordinals spelled out.
// The output is plain text again; the phonemizer collapses the extra spaces the readings leave.
namespace brooksound::LuxTtsEnglishNormalizer {

std::string normalize(std::string_view text);
std::string expandNumbers(std::string_view text);
// Defined for every value but the most negative one.
std::string cardinalWords(std::int64_t n);
std::string ordinalWords(std::string_view cardinal);

} // namespace brooksound::LuxTtsEnglishNormalizer
