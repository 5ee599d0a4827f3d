#pragma once
// Building blocks the language grammar sets share, over the combinators.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/combinators.hpp"
#include "tn/common/readers.hpp"

namespace textnorm::grammars {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(long long n);
std::string two(int n);                 // two digits, zero-padded
std::string ls(std::string_view words); // " words", or nothing for no words

Fst chars(std::string_view set);     // any one of these bytes, read as itself
Fst del_chars(std::string_view set); // any one of these bytes, dropped
Fst digit();
Fst nz_digit();
Fst spaces();     // one or more spaces, dropped
Fst opt_spaces(); // any number of spaces, dropped
Fst leading_zeros();
// Letters in either case, dropped, then `out` written.
Fst any_case(std::string_view text, std::string_view out);
// Strings of at most n repetitions of `unit`, each length by one path.
Fst up_to(const Fst& unit, int n);
// Acceptor `a` without the strings of `b`.
Fst minus(const Fst& a, const Fst& b);
// An unweighted acceptor as its minimal deterministic form.
Fst dfa(const Fst& acceptor);
// The same transduction with shared prefixes and suffixes (every path and weight kept).
Fst optimize(const Fst& fst);
// Drops the leading space of an output whose every word starts with a space.
Fst spoken(const Fst& ls_form);
// Each digit said by `spell` (one or more digits), in LS form.
Fst spell_ls(const std::function<std::string(const std::string&)>& spell);
// Digit strings, leading zeros allowed, of a whole number: zero said `zero`, others by `positive`
// (which reads them without leading zeros); with `max`, values above it are not read.
Fst whole_number_ls(const Fst& positive, std::string_view zero, std::string_view max = {});
// Digit strings, leading zeros allowed, whose value is at most `max` (written without leading zeros).
Fst bounded_digits(std::string_view max);

// Words of a text split at single spaces: the n-th (from 0), or empty.
std::string nth_word(std::string_view text, std::size_t n);

// Whole numbers as written: plain digits, or one to three digits and groups of three after one of
// the separators, as the digits alone.
Fst written_whole(const std::vector<std::string>& separators);

// Numbers without leading zeros, of 1 to `groups` three-digit groups, to LS words: a group at scale
// 1000^k (k = 0 for the units) worth q says `word(k, q)`, a group worth 0 says nothing, and a group
// with no words makes the number unreadable. With `after_thousands`, the units group after a
// non-zero thousands group says `after_thousands(r)` instead, joined without a space of its own. With
// `units_after`, the units group after any other group says `units_after(r)` (a space before it).
using GroupWords = std::function<std::optional<std::string>(int k, int q)>;
using UnitsWords = std::function<std::optional<std::string>(int r)>;
Fst grouped_number(int groups, const GroupWords& word, const UnitsWords& after_thousands = nullptr,
                   const UnitsWords& units_after = nullptr);

// Groups of four digits read by `below` (1 to 9999, without a leading space), in LS form: as a
// thousands digit and the three digits after it, whose reading must not depend on the thousands
// digit (checked; the build stops otherwise). A leading group has no leading zeros and is not zero;
// an inner group has four digits and says nothing for 0000. `after` follows a non-zero group.
Fst four_digit_group(const std::function<std::string(int)>& below, bool lead, std::string_view after = {});

// Telephone numbers as the shared reader takes them: seven digits or more, at least one of
// " ()-.", groups read digit by digit and joined with commas; a leading "+" gives `country_code`.
Fst telephone_fields(const std::vector<std::string>& digit_words, std::string_view plus_word);

// Money: cents from the digits after a decimal mark, as two digits: one digit counts tens; past the
// second, digits and `rest` characters are dropped.
Fst cents_of(int lo, int hi, std::string_view rest);
// Currency words stand in money fields as these bytes until `with_currency` puts a currency's in.
inline constexpr std::string_view kMajor = "\x01", kMajors = "\x02", kMinor = "\x03", kMinors = "\x04";
Fst with_currency(const Fst& fields, std::string_view major, std::string_view majors, std::string_view minor,
                  std::string_view minors);

// ---- class blocks ----

Fst field(std::string_view key, const Fst& ls_form); // the value said without its leading space
Fst text_field(std::string_view key, std::string_view value);
// A class block with its own cost, shrunk.
Fst block(std::string_view cls, Fst fields, float cost);
Fst negative_sign(); // "-" as `negative: "true"`
// A class block whose fields the verbalizer takes in any order (no `preserve_order`).
Fst unordered_block(std::string_view cls, Fst fields, float cost);
// Values lo to hi written with any number of leading zeros, to `out(value)`.
Fst valued(int lo, int hi, const std::function<std::string(int)>& out);
// E-mail and web addresses as the shared reader says them, as `username`, `domain` and `protocol`.
Fst electronic_fields(const tn::common::AddressWords& words);

// A classify grammar: white-space runs become one space, every other run a name (cost 1) or class
// blocks, with punctuation before and after split off as names of their own.
enum class Trail { Any, NoStop, NumberMarks };
struct ClassBlock {
    Fst fst;
    Trail trail;
};
Fst classify_with(std::vector<ClassBlock> classes);
// The classes of the procedural chain, in its order: addresses and ordinals take no full stop after
// them (unless `ordinal_trail` says otherwise), numbers any closing mark.
struct ChainClasses {
    Fst money, measure, date, time, electronic, telephone, ordinal, decimal, cardinal;
    Trail ordinal_trail = Trail::NoStop;
};
Fst classify_chain(ChainClasses c);

// ---- verbalizer pieces ----

Fst said(std::string_view key);                         // " value"
Fst said_after(std::string_view key, std::string_view word); // " word value"
Fst ordered(std::string_view cls, std::vector<Fst> fields);
Fst unordered(std::string_view cls, std::vector<Fst> fields);
Fst electronic_verbalizer(const tn::common::AddressWords& words);
// The number classes' verbalizers: a negative sign said `minus`, a decimal mark said `point`.
struct NumberVerbalizers {
    Fst negative, fraction, cardinal, decimal, ordinal;
};
NumberVerbalizers number_verbalizers(std::string_view minus, std::string_view point);

// The space a verbalized token leaves before punctuation goes; nothing else changes.
Fst punctuation_postprocess();

// ---- shared readers ----

// "march 5", "March 5th, 2024", "december 25, 99", "march 5 2024" on any case: the English month
// name to `month` (index 0 to 11), the day (1 to 31, ordinal suffixes dropped) to `day`, a year after
// a comma (any digits) or a space (four digits) to `year`; closing marks after the year go.
Fst english_month_first(const std::function<Fst(int)>& month, const Fst& day, const Fst& year_digits_to_field);

// ---- texts without spaces between words ----

// A Han ideograph (a counter or unit a number next to it belongs to), and any other character
// outside ASCII.
Fst han_char();
Fst soft_char();
// A classify grammar for text written without spaces between words: class blocks may stand inside
// a run of characters where the character beside them is neither ASCII nor a Han ideograph (kana,
// CJK punctuation); the pieces between them are name tokens, as is each white-space run (one
// space), so the driver's empty joiner keeps the text as written. Name tokens cost by their length,
// so any class reading beats the characters it covers.
Fst classify_unspaced(std::vector<Fst> classes);

} // namespace textnorm::grammars
