#pragma once
// Text helpers the German and Spanish class parsers share: endings, splits and number writing.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::itn {

// A currency: its spoken names, written symbol and the spoken names of its minor unit.
struct CurrencyRow {
    std::vector<std::string_view> names;
    std::string_view symbol;
    std::vector<std::string_view> minors;
};

// Cuts "<word> " from the front of a text longer than the bare word; tells whether it did.
bool cut_word_prefix(std::string_view& text, std::string_view word);
// The text before a suffix, trimmed, when the text ends with it.
std::optional<std::string_view> before_suffix(std::string_view text, std::string_view suffix);
// Pieces joined into a new text (GCC 12 warns falsely on "literal" + std::string chains).
std::string concat(std::initializer_list<std::string_view> parts);
// At least two digits, a leading zero where needed, a minus sign kept.
std::string two_digits(std::int64_t value);
// A number's low 64 bits as a signed value, the width clock and money fields are written in.
std::int64_t low64(__int128 value);
// Words [from, to) joined by single spaces.
std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to);
// Splits at the first occurrence of a separator; both sides trimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_first(std::string_view text,
                                                                         std::string_view separator);

} // namespace textnorm::itn
