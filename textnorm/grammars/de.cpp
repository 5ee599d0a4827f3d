// The German grammar set. Number words come from the procedural verbalizers: every three-digit group
// is read by calling them on the group's value at its scale, so the compounding ("eintausendeins"),
// the "eine million" counts and the scale plurals are theirs. Builders give "LS" outputs (every word
// after a space); a field value drops the first one.
#include "de.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lib/building.hpp"
#include "tn/classes.hpp"
#include "tn/de/numbers.hpp"
#include "tn/de/tables.hpp"
#include "tn/en/date_time.hpp"

namespace textnorm::grammars::de {
namespace {

namespace words = ::textnorm::tn::de;

// Class costs follow the procedural chain's order, so a span two classes read goes to the earlier
// one; every class has its own cost, below the cost of one name token (1).
constexpr float kMoney = 0.10f, kMeasure = 0.15f, kDate = 0.20f, kTime = 0.25f, kElectronic = 0.30f,
                kTelephone = 0.40f, kOrdinal = 0.45f, kDecimal = 0.50f, kCardinal = 0.55f;

std::string say(const std::optional<std::string>& w) { return w.value_or(std::string()); }
std::string number(long long n) { return say(words::number_to_words(n)); }

// Words the procedural classes put between parts, read off their own answers.
std::string minus_word() { return nth_word(number(-1), 0); }
std::string comma_word() { return nth_word(say(words::decimal::parse("0,0")), 1); }
std::string and_word() { return nth_word(say(words::money::parse("\u20ac1,01")), 2); }
std::string one_before_noun() { return nth_word(say(words::money::parse("\u20ac1")), 0); }

const std::vector<std::string> kSeparators = {" ", ".", "\u00a0"};

// Digit strings below 10^15, leading zeros allowed, to LS words; "null" for zero.
const Fst& number_ls() {
    static const Fst fst = [] {
        const auto group = [](int k, int q) {
            std::uint64_t scale = 1;
            for (int i = 0; i < k; ++i) scale *= 1000;
            return words::unsigned_to_words(static_cast<std::uint64_t>(q) * scale);
        };
        // After a non-zero thousands group, 1 to 99 join the thousands word.
        const auto after_thousands = [](int r) -> std::optional<std::string> {
            const std::string thousand = say(words::unsigned_to_words(1000));
            return say(words::unsigned_to_words(1000 + static_cast<std::uint64_t>(r))).substr(thousand.size());
        };
        const Fst positive = grouped_number(5, group, after_thousands);
        return optimize(union_of({concat({leading_zeros(), cross("0", ls(number(0)))}), concat({leading_zeros(), positive})}));
    }();
    return fst;
}

// Value filters over digit strings (leading zeros allowed).
Fst zeros_only() { return plus(accept("0")); }
Fst value_two_up() {
    return concat({closure(accept("0")), union_of({chars("23456789"), concat({nz_digit(), plus(digit())})})});
}


Fst spell_ls() {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(str(d), ls(words::ADDRESS_WORDS.digits[d]));
    return plus(string_map(pairs));
}

// A decimal's whole part: digits, or nothing for zero.
Fst decimal_whole() { return union_of({compose(plus(digit()), number_ls()), insert(ls(number(0)))}); }

// ---- cardinal, ordinal, decimal -----------------------------------------------------------------

Fst cardinal() {
    const Fst value = compose(written_whole(kSeparators), number_ls());
    return block("cardinal", concat({optional(negative_sign()), field("integer", value)}), kCardinal);
}

Fst ordinal() {
    Pairs small;
    for (int n = 1; n < 20; ++n) small.emplace_back(str(n), ls(say(words::ordinal::parse(str(n) + "."))));
    const std::string suffix = say(words::ordinal::parse("20.")).substr(number(20).size());
    const Fst twenty_up = union_of({concat({chars("23456789"), digit()}), concat({nz_digit(), digit(), plus(digit())})});
    const Fst big = concat({compose(twenty_up, number_ls()), insert(suffix)});
    const Fst value = compose(bounded_digits("4294967295"), concat({leading_zeros(), union_of({string_map(small), big})}));
    return block("ordinal", concat({field("integer", value), del(".")}), kOrdinal);
}

Fst quantity() {
    Pairs pairs;
    for (std::string_view w : words::SCALE_WORDS) pairs.emplace_back(std::string(w), ls(w));
    return concat({opt_spaces(), field("quantity", string_map(pairs))});
}

Fst decimal() {
    const Fst fields = concat({optional(negative_sign()), field("integer_part", decimal_whole()), del(","),
                               field("fractional_part", spell_ls()), optional(quantity())});
    return block("decimal", fields, kDecimal);
}

// ---- money and measure --------------------------------------------------------------------------

// "12.5": a full stop that does not stand at a group place (one to three digits, a stop, three digits).
Fst stop_mark_shape() {
    const Fst shape = concat({closure(digit()), accept("."), closure(digit())});
    const Fst grouped = concat({digit(), up_to(digit(), 2), accept("."), digit(), digit(), digit()});
    return dfa(minus(shape, grouped));
}

// An amount as the procedural classes split it, rewritten as "<whole digits>|<digits after the mark>":
// a comma is the decimal mark; without one, a full stop is, unless it stands at a group place.
Fst amount_split() {
    const Fst whole = written_whole(kSeparators);
    const Fst after = closure(digit());
    const Fst comma = concat({union_of({whole, accept("")}), cross(",", "|"), after});
    // A full stop with nothing after it ends the sentence.
    const Fst stop = compose(stop_mark_shape(), concat({closure(digit()), cross(".", "|"), plus(digit())}));
    return union_of({concat({whole, insert("|")}), comma, stop});
}

Fst cents_to(int lo, int hi, Fst out) { return compose(cents_of(lo, hi, "0123456789"), std::move(out)); }

// "<whole digits>|<digits after the mark>" to the money fields.
Fst money_fields() {
    Pairs cents;
    for (int n = 2; n < 100; ++n) cents.emplace_back(two(n), ls(number(n)));
    const Fst minor = union_of(
        {cents_to(1, 1, concat({field("fractional_part", cross("01", ls(number(1)))), text_field("currency_min", kMinor)})),
         cents_to(2, 99, concat({field("fractional_part", string_map(cents)), text_field("currency_min", kMinors)}))});
    const Fst no_minor = cents_to(0, 0, del("00"));
    const Fst major_zero = closure(del("0"));
    const Fst major = union_of(
        {concat({closure(del("0")), del("1"), text_field("integer_part", one_before_noun()), text_field("currency_maj", kMajor)}),
         concat({field("integer_part", compose(value_two_up(), number_ls())), text_field("currency_maj", kMajors)})});
    const Fst nothing = concat({text_field("integer_part", number(0)), text_field("currency_maj", kMajors)});
    const Fst bar = del("|");
    return union_of({concat({major_zero, bar, no_minor, nothing}), concat({major_zero, bar, minor}), concat({major, bar, no_minor}),
                     concat({major, bar, minor})});
}

// A number with a decimal mark read as whole words, the mark and the digits spelled.
Fst marked_fields(const Fst& whole) {
    const auto with = [&](std::string_view mark) {
        return concat({field("integer_part", whole), del(mark), field("fractional_part", spell_ls())});
    };
    return union_of({with(","), compose(stop_mark_shape(), with("."))});
}

// A number before a scale word: "1,5 millionen" is said with its decimal mark, "2.000 millionen" whole.
Fst scaled_fields() {
    const Fst whole = field("integer_part", compose(written_whole(kSeparators), number_ls()));
    return concat({union_of({marked_fields(compose(plus(digit()), number_ls())), whole}), quantity()});
}

Fst money() {
    static constexpr std::string_view signs[] = {"$", "\u20ac", "\u00a3", "\u00a5"};
    const Fst amount = optimize(union_of({compose(amount_split(), money_fields()),
                                          concat({scaled_fields(), text_field("currency_maj", kMajors)})}));
    std::vector<Fst> forms;
    for (std::size_t i = 0; i < std::size(signs); ++i)
        forms.push_back(concat({del(signs[i]), opt_spaces(), with_currency(amount, tn::de::CURRENCIES[i].major, tn::de::CURRENCIES[i].majors, tn::de::CURRENCIES[i].minor, tn::de::CURRENCIES[i].minors)}));
    forms.push_back(concat({with_currency(amount, tn::de::CURRENCIES[1].major, tn::de::CURRENCIES[1].majors, tn::de::CURRENCIES[1].minor, tn::de::CURRENCIES[1].minors), opt_spaces(), union_of({del("\u20ac"), del("EUR")})}));
    return block("money", union_of(std::move(forms)), kMoney);
}

Fst measure() {
    const Fst whole = written_whole(kSeparators);
    // One-letter keys stand after a space, other keys after a space or the last digit.
    std::vector<Fst> keys[2][2]; // [plural][after a space only]
    for (const auto& unit : tn::de::UNITS) {
        const bool letter = unit.key.size() == 1 && ((unit.key[0] >= 'a' && unit.key[0] <= 'z') || (unit.key[0] >= 'A' && unit.key[0] <= 'Z'));
        keys[0][letter].push_back(concat({del(unit.key), text_field("units", unit.singular)}));
        keys[1][letter].push_back(concat({del(unit.key), text_field("units", unit.plural)}));
    }
    const auto unit = [&](int plural) {
        return union_of({concat({opt_spaces(), union_of(keys[plural][0])}), concat({spaces(), union_of(keys[plural][1])})});
    };
    const Fst one = concat({compose(whole, concat({closure(del("0")), del("1")})), text_field("integer", one_before_noun())});
    const Fst not_one = field("integer", compose(compose(whole, union_of({zeros_only(), value_two_up()})), number_ls()));
    const Fst with_mark = compose(concat({closure(digit()), chars(",."), plus(digit())}), marked_fields(decimal_whole()));
    const Fst sign = optional(concat({negative_sign(), opt_spaces()}));
    return block("measure", concat({sign, union_of({concat({one, unit(0)}), concat({union_of({not_one, with_mark}), unit(1)})})}),
                 kMeasure);
}

// ---- date and time ------------------------------------------------------------------------------

Fst day_field() {
    return tag_field("day", valued(1, 31, [](int d) { return say(words::ordinal_to_words(static_cast<std::uint32_t>(d))); }));
}
Fst month_number_field() {
    return tag_field("month", valued(1, 12, [](int m) { return std::string(tn::de::MONTHS[m - 1]); }));
}
// A year of any 32-bit value, as the verbalizer says it.
Fst year_field(const Fst& digits_in) {
    static const Fst years = optimize(compose(bounded_digits("4294967295"), number_ls()));
    return field("year", compose(digits_in, years));
}
Fst end_punctuation() { return closure(del_chars(".,!?")); }

Fst date() {
    // Decades, read whole by the procedural class.
    Pairs decades;
    for (int y = 1000; y <= 9990; y += 10)
        if (const auto spoken_decade = words::date::parse(str(y) + "s")) decades.emplace_back(str(y) + "s", *spoken_decade);
    const Fst decade = tag_field("year", string_map(decades));

    std::vector<Fst> german_months, english_months;
    for (std::size_t m = 0; m < 12; ++m) {
        german_months.push_back(any_case(tn::de::MONTHS[m], tn::de::MONTHS[m]));
        english_months.push_back(any_case(tn::en::date::MONTHS[m], tn::de::MONTHS[m]));
    }
    // "3. Mai 2024": a four-digit year may carry closing punctuation.
    const Fst year4 = concat({year_field(concat({digit(), digit(), digit(), digit()})), end_punctuation()});
    const Fst german = concat({day_field(), del("."), spaces(), tag_field("month", union_of(std::move(german_months))),
                               optional(concat({spaces(), year4}))});
    // "May 5th, 2024", "March 3rd 2024", "june 5,".
    std::vector<Fst> endings;
    for (std::string_view e : {"st", "nd", "rd", "th"}) endings.push_back(any_case(e, ""));
    const Fst english_day = concat({day_field(), optional(union_of(std::move(endings)))});
    const Fst after_comma = concat({opt_spaces(), del(","), opt_spaces(), optional(year_field(plus(digit()))), end_punctuation()});
    const Fst english = concat({tag_field("month", union_of(std::move(english_months))), plus(del_chars(" ,")), english_day,
                                optional(union_of({after_comma, concat({del(" "), year4})}))});
    // Day, month and year with two full stops, slashes or hyphens.
    std::vector<Fst> numeric;
    for (std::string_view sep : {".", "/", "-"})
        numeric.push_back(concat({day_field(), del(sep), month_number_field(), del(sep), year_field(plus(digit()))}));
    // A month written first is said after its day: that block leaves the order to the verbalizer.
    return union_of({block("date", union_of({decade, german, union_of(std::move(numeric))}), kDate), unordered_block("date", english, kDate)});
}

Fst time() {
    // The hour's words with and without minutes, and the minutes' own, all from the verbalizer.
    const auto clock = [](int h, int m) { return words::time::time_to_words(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(m)); };
    const auto minute_words = [&](int m) { return clock(1, m).substr(clock(1, 0).size() + 1); };
    const auto hour_words = [&](int h, bool with_minutes) {
        if (!with_minutes) return clock(h, 0);
        const std::string both = clock(h, 1);
        return both.substr(0, both.size() - minute_words(1).size() - 1);
    };
    const Fst minutes = tag_field("minutes", valued(1, 59, minute_words));
    const Fst no_minutes = concat({leading_zeros(), del("0")});
    const std::string uhr = nth_word(clock(1, 0), 1);
    std::vector<Fst> colon, spoken_uhr;
    for (int h = 0; h < 24; ++h) {
        const Fst hour_in = valued(h, h, [](int) { return std::string(); });
        const Fst bare = tag_field("hours", insert(hour_words(h, false)));
        const Fst with = tag_field("hours", insert(hour_words(h, true)));
        const Fst sep = concat({opt_spaces(), del(":"), opt_spaces()});
        colon.push_back(concat({hour_in, union_of({concat({bare, sep, no_minutes}), concat({with, sep, minutes})})}));
        const Fst word = concat({spaces(), any_case(uhr, "")});
        spoken_uhr.push_back(concat({hour_in, union_of({concat({bare, word, optional(concat({opt_spaces(), no_minutes}))}),
                                                        concat({with, word, opt_spaces(), minutes})})}));
    }
    return block("time", union_of({union_of(std::move(colon)), union_of(std::move(spoken_uhr))}), kTime);
}

// ---- electronic and telephone --------------------------------------------------------------------


Fst electronic() { return block("electronic", electronic_fields(tn::de::ADDRESS_WORDS), kElectronic); }

Fst telephone() {
    std::vector<std::string> digit_words(tn::de::ADDRESS_WORDS.digits.begin(), tn::de::ADDRESS_WORDS.digits.end());
    return block("telephone", telephone_fields(digit_words, tn::de::ADDRESS_WORDS.plus), kTelephone);
}

} // namespace

Fst classify() {
    return classify_chain({money(), measure(), date(), time(), electronic(), telephone(), ordinal(), decimal(), cardinal()});
}

Fst verbalize() {
    const NumberVerbalizers numbers = number_verbalizers(minus_word(), comma_word());
    const Fst& negative = numbers.negative;
    const Fst& fraction = numbers.fraction;
    const Fst money = union_of({ordered("money", {said("integer_part"), said("currency_maj")}),
                                ordered("money", {said("integer_part"), said("currency_maj"), said_after("fractional_part", and_word()),
                                                  said("currency_min")}),
                                ordered("money", {said("fractional_part"), said("currency_min")}),
                                ordered("money", {said("integer_part"), optional(fraction), said("quantity"), said("currency_maj")})});
    const Fst measure = union_of({ordered("measure", {optional(negative), said("integer"), said("units")}),
                                  ordered("measure", {optional(negative), said("integer_part"), fraction, said("units")})});
    const Fst date = union_of({ordered("date", {said("day"), said("month"), optional(said("year"))}), ordered("date", {said("year")}),
                               unordered("date", {said("day"), said("month"), optional(said("year"))})});
    const Fst time = ordered("time", {said("hours"), optional(said("minutes"))});
    const Fst electronic = electronic_verbalizer(tn::de::ADDRESS_WORDS);
    const Fst telephone = ordered("telephone", {optional(said("country_code")), said("number_part")});
    return verbalizer({read_name(), numbers.cardinal, numbers.decimal, numbers.ordinal, money, measure, date, time, electronic, telephone});
}

} // namespace textnorm::grammars::de
