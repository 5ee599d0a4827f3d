#pragma once
// Helpers the English class parsers share: the lower-cased span that can cut the typed span at the
// same places, number writing and word lists.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itn/classes.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::en {

// The lower-cased text, borrowed from the input when that is ASCII without capitals (as most
// dictation is): no copy for each parser of each sentence window.
class Lowered {
public:
    explicit Lowered(std::string_view text);
    Lowered(const Lowered&) = delete;
    Lowered& operator=(const Lowered&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string owned_;
    std::string_view view_;
};

// A trimmed span and its lower-cased text; ranges found in the lower-cased text map back to whole
// characters of the typed text even where lower-casing changed a length.
class Span {
public:
    explicit Span(std::string_view span);
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    std::string_view typed() const { return typed_; }
    std::string_view lowered() const { return lowered_view_; }
    // The typed text of the lowered byte range [from, to).
    std::string_view typed_range(std::size_t from, std::size_t to) const;
    std::string_view typed_from(std::size_t from) const { return typed_range(from, lowered_view_.size()); }
    std::string_view typed_to(std::size_t to) const { return typed_range(0, to); }

private:
    std::string_view typed_;
    bool ascii_;       // lower-casing kept every length: ranges are the same bytes
    LoweredText lowered_; // offsets filled only for text that is not ASCII
    std::string_view lowered_view_; // the typed text itself when it has nothing to lower-case
};

// Pieces joined into a new text (GCC 12 warns falsely on "literal" + std::string chains).
std::string concat(std::initializer_list<std::string_view> parts);
// The value's low 64 bits as a signed decimal, the width most classes write numbers in.
std::string low64(__int128 value);
std::optional<__int128> read_number(std::string_view words);
// Words [from, to) joined by single spaces.
std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to);
inline std::string join_words(const std::vector<std::string_view>& words, std::size_t from = 0) {
    return join_words(words, from, words.size());
}

// Lower-case ASCII keywords looked for in a text, ASCII letters compared without case: a cheap test
// that rules a window out before it is lower-cased (no non-ASCII character lower-cases to these
// letters). Made once per parser: each text is read in one pass for all of them.
class AsciiKeywords {
public:
    AsciiKeywords(std::initializer_list<std::string_view> keywords);
    bool found_in(std::string_view text) const;

private:
    std::vector<std::string_view> keywords_;
    bool starts_[256] = {};
};

// Whether a lower-cased span has a filler word at an edge that belongs to the words around it rather
// than to a number: "and" first or last, "a" last, or "a" first without a scale word after it ("a
// hundred" is a number, "and one" and "a five" are not). The readers would drop such a word.
bool loose_filler_at_edge(std::string_view lowered);

// The next word from `i` on, moving `i` past it; empty when none is left. Reads no further than
// the word, where splitting would read the whole text.
std::string_view next_word(std::string_view text, std::size_t& i);

// Pieces of a text between every occurrence of a separator.
std::vector<std::string_view> split_at_every(std::string_view text, std::string_view separator);
// Removes a leading "minus " or "negative " and tells whether there was one.
bool strip_sign(std::string_view& text);

bool is_teen_word(std::string_view word);  // "ten" to "nineteen"
bool is_tens_word(std::string_view word);  // "twenty" to "ninety"
bool is_ascii_letter(char c);
bool is_ascii_digit(char c);
// Whether the first character of a text has the Unicode upper-case property.
bool starts_upper(std::string_view text);

namespace decimal {
// A lower-cased, trimmed decimal ("one point two five") in digits with its point.
std::optional<std::string> read_decimal(std::string_view text);
}
namespace telephone {
std::optional<std::string> read_alphanumeric_code(std::string_view span);
std::optional<std::string> words_to_digits(std::string_view text);
} // namespace telephone

} // namespace textnorm::itn::en
