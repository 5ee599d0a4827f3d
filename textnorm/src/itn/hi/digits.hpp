#pragma once
// Hindi helpers shared by the spoken-to-written Hindi passes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn::hi {

namespace cardinal {
// The value 0 to 99 of a Hindi unit word.
std::optional<std::uint64_t> unit_value(std::string_view word);
} // namespace cardinal

// The digit values (0 to 9) of the words that are single-digit number words, in order; other words
// are skipped, so callers compare counts to know every word was a digit.
std::vector<std::uint64_t> single_digit_values(const std::vector<std::string_view>& words);

struct PeeledToken {
    std::string text;
    std::optional<char> mark;
};
// Each token without its final ASCII mark (, . ; : ! ?), and the mark.
std::vector<PeeledToken> split_trailing_punctuation(const std::vector<std::string_view>& tokens);

} // namespace textnorm::itn::hi
