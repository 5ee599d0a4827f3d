#pragma once
// Readers of written text that several languages' written-to-spoken classes share; the words
// each language speaks come from the caller.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::tn::common {

bool all_ascii_digits(std::string_view text);
// A non-empty run of ASCII digits as a value; nothing on any other character or overflow.
std::optional<std::int64_t> read_i64(std::string_view digits);
std::optional<std::uint32_t> read_u32(std::string_view digits);
bool ends_with(std::string_view text, std::string_view ending);
std::string_view trim_end(std::string_view text);
std::string join(const std::vector<std::string_view>& words);

struct WholeNumber {
    bool negative = false;
    std::int64_t value = 0;
};
// A whole number with an optional "-" and one kind of group separator (of `separators`) standing
// only at group places; nothing otherwise.
std::optional<WholeNumber> read_whole_number(std::string_view span, std::u32string_view separators);

// A text ending in one of `words` (no space needed before it) with something before it: the trimmed
// number part and the word. With `amount_only`, a number part holding other than digits, spaces,
// commas and full stops passes the word over.
struct ScaledNumber {
    std::string_view number, word;
};
std::optional<ScaledNumber> split_scale_word(std::string_view text, const std::vector<std::string_view>& words,
                                             bool amount_only);

// A whole span found in a fixed table of abbreviations.
std::optional<std::string> lookup(const std::map<std::string_view, std::string_view>& table, std::string_view span);

// Money spans: an amount after "$", "€", "£" or "¥", or before "€" or "EUR". `read` gets the trimmed
// amount and the currency's index in that order of signs (0 dollar, 1 euro, 2 pound, 3 yen).
std::optional<std::string> money_span(std::string_view span,
                                      const std::function<std::optional<std::string>(std::string_view, std::size_t)>& read);
// A decimal written with its mark at `mark`: an optional "-", digits or nothing (0), the mark and
// at least one digit; nothing otherwise.
struct Decimal {
    bool negative = false;
    std::int64_t whole = 0;
    std::string_view fraction;
};
std::optional<Decimal> read_decimal(std::string_view number, std::size_t mark);

// Money amounts: only digits, spaces, commas and full stops.
bool amount_chars_only(std::string_view text);
// Cents from what follows the decimal mark: one digit is tens, otherwise the first two digits count.
std::optional<std::int64_t> minor_of(std::string_view fraction);

// The number part of a measure: only digits, separators and spaces; nothing else.
bool number_chars_only(std::string_view text);
// A unit key ends the span: a one-letter key after a space, any other after a space or a digit.
bool unit_key_matches(std::string_view span, std::string_view key);

// Dates: day, month index (0 to 11) and maybe a year, as written.
struct DateParts {
    std::uint32_t day = 0;
    std::size_t month = 0;
    std::optional<std::uint32_t> year;
};
std::optional<std::uint32_t> day_of(std::string_view digits);
std::string_view strip_end_punctuation(std::string_view text);
std::optional<std::uint32_t> four_digit_year(std::string_view word);
// "1990s": the decade's first year.
std::optional<std::uint32_t> decade_of(std::string_view span);
// "may 5th, 2024", "march 3 2024", "june 5" on lower-cased text; text after the day that is no year
// gives nothing rather than being dropped.
std::optional<DateParts> english_month_first(std::string_view lowered);
// Day, month, year separated by "/" or by two "-" (and by two "." where `stops` is set).
std::optional<DateParts> numeric_date(std::string_view span, bool stops);
// "14:30" and "14 : 30".
std::optional<std::pair<std::uint32_t, std::uint32_t>> colon_time(std::string_view span);

// Addresses and telephone numbers, spoken with a language's words.
struct AddressWords {
    std::array<std::string_view, 10> digits;
    std::string_view colon, underscore, tilde, hyphen, slash, dot, at, http, https, plus;
};
std::string speak_chars(std::string_view text, const AddressWords& words);
std::string speak_dotted(std::string_view text, const AddressWords& words);
std::optional<std::string> electronic(std::string_view span, const AddressWords& words);
std::vector<std::string> split_digit_groups(std::string_view text);
std::optional<std::string> telephone(std::string_view span, const AddressWords& words);

} // namespace textnorm::tn::common
