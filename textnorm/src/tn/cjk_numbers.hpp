#pragma once
// Reading of written numbers the Japanese and Chinese classes share; each language speaks them with
// its own words.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::tn::cjk {

struct Signed {
    bool negative = false;
    std::int64_t magnitude = 0;
};

// A whole number: ASCII digits with group separators (space, comma, full stop, no-break space) only at
// valid group places, one kind of them, and a leading "-".
std::optional<Signed> read_cardinal(std::string_view span);

struct Decimal {
    bool negative = false;
    std::int64_t integer = 0;
    std::string fraction; // ASCII digits
};
// "<digits><separator><digits>" with an optional "-", an empty integer part reading 0.
std::optional<Decimal> read_decimal(std::string_view number, char separator);

// A number text ending in one of the scale words ("2.5man", "2.5 oku"): the number and the word; the
// whole text and no word otherwise.
std::pair<std::string_view, std::string_view> split_scale_word(std::string_view text, std::initializer_list<std::string_view> scales);

// An ordinal with an English suffix ("21st"; the suffix need not fit): its value, above 0.
std::optional<std::int64_t> read_suffix_ordinal(std::string_view span);
// Whether a unit key stands at the end of a span at a word boundary: the span is the key, or a space
// precedes it, or (for keys other than one ASCII letter) a digit does.
bool unit_key_matches(std::string_view span, std::string_view key);
struct Unit {
    std::string_view key, name;
};
// The units whose key matches the end of the span, longest key first.
std::vector<Unit> matching_units(std::string_view span, const std::vector<Unit>& units);
// The text of a number before a unit: an optional "-", then only ASCII digits, commas, full stops and
// spaces (other characters would be dropped, and with them what they said: "abc 5 km").
std::optional<std::pair<bool, std::string>> measure_number(std::string_view number);
// Whether the commas of a number stand at group places ("1,500"), so they group thousands.
bool commas_group(std::string_view number);

// A date with an English month name ("January 5, 2024", "march 3"): the year as its digits, when
// given. Text after the day that is no year gives nothing rather than being dropped.
struct EnglishDate {
    std::uint32_t month = 0, day = 0;
    std::optional<std::string> year;
};
std::optional<EnglishDate> read_english_date(std::string_view span);
// "a/b/c", or "a-b-c" with exactly two hyphens: three runs of ASCII digits and the first one's length.
struct NumericDate {
    std::uint32_t first = 0, second = 0, third = 0;
    std::size_t first_length = 0;
};
std::optional<NumericDate> read_numeric_date(std::string_view span);
// A non-empty run of ASCII digits that fits 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view digits);
// A decade: four digits and "s", at least 1000 and a multiple of ten.
std::optional<std::string_view> read_decade(std::string_view span);

// Words joined by single spaces; empty words are left out.
template <typename Words>
std::string join(const Words& words) {
    std::string out;
    for (const auto& word : words) {
        if (std::string_view(word).empty()) continue;
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}
inline std::string join(std::initializer_list<std::string_view> words) { return join<std::initializer_list<std::string_view>>(words); }

// A non-empty run of ASCII digits as a signed 64-bit value; nothing on any other character or overflow.
std::optional<std::int64_t> read_i64(std::string_view digits);

} // namespace textnorm::tn::cjk
