#pragma once
// Helpers the French class parsers share: span clean-up, number reading and writing, digit words.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "itn/classes.hpp"
#include "itn/fr/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::fr {

// A span trimmed, lower-cased and trimmed again.
std::string clean(std::string_view span);
// French number words as the low 64 bits of their value, signed; nothing for what the reader refuses.
std::optional<std::int64_t> read_number(std::string_view words);
// Digits in groups of three separated by one space ("1 234 567"), "-" first when negative.
std::string group_thousands(std::int64_t value);
// Pieces joined into a new text (GCC 12 warns falsely on "literal" + std::string chains).
std::string concat(std::initializer_list<std::string_view> parts);
// A value as at least two digits ("05").
std::string two_digits(std::int64_t value);
// Cuts `prefix` from the front of `text` when it is there.
bool cut_prefix(std::string_view& text, std::string_view prefix);
// Whether `needle` occurs in `text`.
inline bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

namespace telephone {
// "zero"/"zéro" to "neuf" and "une": the digit they name.
std::optional<int> digit_word_value(std::string_view word);
} // namespace telephone

namespace decimal {
std::optional<std::int64_t> zero_or_number(std::string_view text);
// A trimmed, lower-cased "whole virgule fraction" text in written form.
Answer parse_virgule(std::string_view text);
} // namespace decimal

// The amount of a measure or a sum: "zero" as 0, a decimal when the words hold `decimal_mark`, else
// the number in groups of three.
Answer written_amount(std::string_view words, std::string_view decimal_mark);

namespace fraction {
Answer parse_simple(std::string_view text);
}
namespace money {
Answer parse_amount(std::string_view text);
}
namespace measure {
Answer parse_amount(std::string_view words);
}
namespace ordinal {
std::optional<std::string> stem_to_words(std::string_view stem);
}
namespace electronic {
std::string words_to_chars(std::string_view text);
}

} // namespace textnorm::itn::fr
