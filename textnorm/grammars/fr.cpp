// The French grammar set: cardinal, decimal, ordinal and date. Number words come from the procedural
// verbalizer: every three-digit group is read by calling it on the group's value at its scale, so
// "et un", "quatre-vingts", the plural "cents" of a number said alone and the scale plurals are its
// own; an ordinal is the verbalizer's ordinal of its last non-zero group in place. Builders give "LS"
// outputs (every word after a space); a field value drops the first one.
#include "fr.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lib/building.hpp"
#include "tn/classes.hpp"
#include "tn/en/date_time.hpp"
#include "tn/fr/numbers.hpp"

namespace textnorm::grammars::fr {
namespace {

namespace words = ::textnorm::tn::fr;

// Class costs follow the procedural chain's order (date, ordinal, decimal, cardinal), below the cost
// of one name token (1).
constexpr float kDate = 0.20f, kOrdinal = 0.45f, kDecimal = 0.50f, kCardinal = 0.55f;
constexpr std::string_view kI64Max = "9223372036854775807";

std::string say(const std::optional<std::string>& w) { return w.value_or(std::string()); }
std::string number(long long n) { return words::number_to_words(n); }
std::uint64_t scale_of(int k) {
    std::uint64_t scale = 1;
    for (int i = 0; i < k; ++i) scale *= 1000;
    return scale;
}
// The words of a units group after a higher group, read off the number a thousand above it.
std::string after_thousand(const std::string& said_with_thousand) { return said_with_thousand.substr(said_with_thousand.find(' ') + 1); }

// Words the procedural classes put between parts, read off their own answers.
std::string minus_word() { return nth_word(number(-1), 0); }
std::string comma_word() { return nth_word(say(words::decimal::parse("0,0")), 1); }

// Digit strings up to the largest 64-bit value, leading zeros allowed, to LS words.
const Fst& number_ls() {
    static const Fst fst = [] {
        const auto group = [](int k, int q) -> std::optional<std::string> {
            return words::unsigned_to_words(static_cast<std::uint64_t>(q) * scale_of(k));
        };
        const auto units_after = [](int r) -> std::optional<std::string> { return after_thousand(number(1000 + r)); };
        const Fst positive = grouped_number(7, group, nullptr, units_after);
        const Fst all = union_of({concat({leading_zeros(), cross("0", ls(number(0)))}), concat({leading_zeros(), positive})});
        return optimize(compose(bounded_digits(kI64Max), all));
    }();
    return fst;
}

std::string pad3(int q) { return std::string(q < 10 ? "00" : q < 100 ? "0" : "") + std::to_string(q); }

Fst spell_ls() {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(str(d), ls(words::spell_digits(str(d))));
    return plus(string_map(pairs));
}

// ---- cardinal, ordinal, decimal -----------------------------------------------------------------

Fst cardinal() {
    const Fst value = compose(written_whole({" ", ",", ".", "\u00a0"}), number_ls());
    return block("cardinal", concat({optional(negative_sign()), field("integer", value)}), kCardinal);
}

// Ordinal words of numbers of two to five groups: the groups above the last non-zero one said as in
// a cardinal, that one as the verbalizer says its ordinal, the zero groups after it nothing. Past
// 10^15 an ordinal is too rare to carry the size it would add.
Fst composite_ordinal_ls() {
    const auto ordinal_of = [](std::uint64_t value) { return say(words::ordinal::parse(std::to_string(value) + "e")); };
    std::vector<Fst> alternatives;
    for (int g = 2; g <= 5; ++g) {
        for (int j = 0; j < g; ++j) {
            std::vector<Fst> parts;
            for (int k = g - 1; k >= 0; --k) {
                const bool lead = k == g - 1;
                Pairs pairs;
                for (int q = lead || k <= j ? 1 : 0; q < 1000; ++q) {
                    if (k < j) break;
                    std::string out;
                    if (k == j) {
                        // Read in context: a units group after a thousand, any other group alone.
                        out = k == 0 ? after_thousand(ordinal_of(1000 + static_cast<std::uint64_t>(q)))
                                     : ordinal_of(static_cast<std::uint64_t>(q) * scale_of(k));
                    } else if (q > 0) {
                        out = words::unsigned_to_words(static_cast<std::uint64_t>(q) * scale_of(k));
                    }
                    pairs.emplace_back(lead ? str(q) : pad3(q), ls(out));
                }
                parts.push_back(k < j ? del("000") : string_map(pairs));
            }
            alternatives.push_back(concat(std::move(parts)));
        }
    }
    return concat({leading_zeros(), union_of(std::move(alternatives))});
}

Fst ordinal() {
    // The endings the procedural class takes; below a thousand each ending is read by it, above
    // only "premier"/"second" would differ, and they never stand there.
    static constexpr std::string_view endings[] = {"e", "er", "re", "ere", "eme", "ieme", "nd", "nde"};
    const Fst composite = composite_ordinal_ls();
    std::vector<Fst> forms;
    for (std::string_view ending : endings) {
        Pairs small;
        for (int n = 1; n < 1000; ++n)
            if (const auto said = words::ordinal::parse(str(n) + std::string(ending))) small.emplace_back(str(n), ls(*said));
        forms.push_back(concat({field("integer", union_of({concat({leading_zeros(), string_map(small)}), composite})), del(ending)}));
    }
    return block("ordinal", union_of(std::move(forms)), kOrdinal);
}

Fst decimal() {
    Pairs scales;
    for (std::string_view w : {"billiard", "billion", "milliard", "milliards", "million", "millions", "mille"})
        if (words::decimal::parse("1,1" + std::string(w))) scales.emplace_back(std::string(w), ls(w));
    const Fst quantity = concat({closure(del_chars(" \t")), field("quantity", string_map(scales))});
    const Fst whole = union_of({compose(plus(digit()), number_ls()), insert(ls(number(0)))});
    const Fst fields = concat({optional(negative_sign()), field("integer_part", whole), del_chars(".,"),
                               field("fractional_part", spell_ls()), optional(quantity)});
    return block("decimal", fields, kDecimal);
}

// ---- date ---------------------------------------------------------------------------------------

// Month and day words as the date verbalizer says them.
std::string month_name(int m) { return nth_word(say(words::date::parse("2/" + str(m) + "/2")), 1); }
std::string day_words(int d) {
    const std::string said = say(words::date::parse(str(d) + "/1/2"));
    return said.substr(0, said.rfind(" " + month_name(1) + " "));
}
Fst day_field() { return field("day", valued(1, 31, [](int d) { return ls(day_words(d)); })); }

Fst year_field(const Fst& digits_in) {
    static const Fst years = optimize(compose(bounded_digits("4294967295"), number_ls()));
    return field("year", compose(digits_in, years));
}
Fst end_punctuation() { return closure(del_chars(".,!?")); }

Fst date() {
    Pairs decades;
    for (int y = 1000; y <= 9990; y += 10)
        if (const auto spoken_decade = words::date::parse(str(y) + "s")) decades.emplace_back(str(y) + "s", *spoken_decade);
    const Fst decade = tag_field("year", string_map(decades));

    std::vector<Fst> french_months, english_months;
    for (int m = 1; m <= 12; ++m) {
        french_months.push_back(any_case(month_name(m), month_name(m)));
        english_months.push_back(any_case(tn::en::date::MONTHS[m - 1], month_name(m)));
    }
    const Fst year4 = concat({year_field(concat({digit(), digit(), digit(), digit()})), end_punctuation()});
    // "14 juillet 1789", "1er mai", "2e mars".
    const Fst day_ending = optional(union_of({any_case("er", ""), any_case("eme", ""), any_case("e", "")}));
    const Fst french = concat({day_field(), day_ending, spaces(), tag_field("month", union_of(std::move(french_months))),
                               optional(concat({spaces(), year4}))});
    // "July 4th, 1776", "December 25 2020", "march 1st".
    std::vector<Fst> endings;
    for (std::string_view e : {"st", "nd", "rd", "th"}) endings.push_back(any_case(e, ""));
    const Fst english_day = concat({day_field(), optional(union_of(std::move(endings)))});
    const Fst after_comma = concat({opt_spaces(), del(","), opt_spaces(), optional(year_field(plus(digit()))), end_punctuation()});
    const Fst english = concat({tag_field("month", union_of(std::move(english_months))), plus(del_chars(" ,")), english_day,
                                optional(union_of({after_comma, concat({del(" "), year4})}))});
    std::vector<Fst> numeric;
    for (std::string_view sep : {"/", "-"}) {
        const Fst month = tag_field("month", valued(1, 12, [](int m) { return month_name(m); }));
        numeric.push_back(concat({day_field(), del(sep), month, del(sep), year_field(plus(digit()))}));
    }
    // A month written first is said after its day: that block leaves the order to the verbalizer.
    return union_of({block("date", union_of({decade, french, union_of(std::move(numeric))}), kDate), unordered_block("date", english, kDate)});
}

} // namespace

Fst classify() {
    return classify_with({{date(), Trail::Any}, {ordinal(), Trail::Any}, {decimal(), Trail::NumberMarks}, {cardinal(), Trail::NumberMarks}});
}

Fst verbalize() {
    const Fst negative = read_field("negative", cross("true", " " + minus_word()));
    const Fst cardinal = ordered("cardinal", {optional(negative), said("integer")});
    const Fst decimal = ordered("decimal", {optional(negative), said("integer_part"), said_after("fractional_part", comma_word()),
                                            optional(said("quantity"))});
    const Fst ordinal = ordered("ordinal", {said("integer")});
    const Fst date = union_of({ordered("date", {said("day"), said("month"), optional(said("year"))}), ordered("date", {said("year")}),
                               unordered("date", {said("day"), said("month"), optional(said("year"))})});
    return verbalizer({read_name(), cardinal, decimal, ordinal, date});
}

} // namespace textnorm::grammars::fr
