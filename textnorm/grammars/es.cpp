// The Spanish grammar set. Number words come from the procedural verbalizers: every three-digit group
// is read by calling them on the group's value at its scale, and the shortened "un" before a noun is
// their own apocope applied to the units group, the only place a "uno" can end a number. Builders give
// "LS" outputs (every word after a space); a field value drops the first one.
#include "es.hpp"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lib/building.hpp"
#include "tn/classes.hpp"
#include "tn/en/date_time.hpp"
#include "tn/es/numbers.hpp"
#include "tn/es/tables.hpp"

namespace textnorm::grammars::es {
namespace {

namespace words = ::textnorm::tn::es;

// Class costs follow the procedural chain's order, so a span two classes read goes to the earlier
// one; every class has its own cost, below the cost of one name token (1).
constexpr float kMoney = 0.10f, kMeasure = 0.15f, kDate = 0.20f, kTime = 0.25f, kElectronic = 0.30f,
                kTelephone = 0.40f, kOrdinal = 0.45f, kDecimal = 0.50f, kCardinal = 0.55f;

std::string say(const std::optional<std::string>& w) { return w.value_or(std::string()); }
std::string number(long long n) { return say(words::number_to_words(n)); }

// Words the procedural classes put between parts, read off their own answers.
std::string minus_word() { return nth_word(number(-1), 0); }
std::string comma_word() { return nth_word(say(words::decimal::parse("0,0")), 1); }
std::string with_word() { return nth_word(say(words::money::parse("$1,01")), 2); }
std::string of_word() { return nth_word(say(words::date::parse("1/1/1")), 1); }
std::string feminine_one() { return nth_word(say(words::money::parse("\u00a31")), 0); }

const std::vector<std::string> kSeparators = {" ", ",", ".", "\u00a0"};

// Digit strings below the verbalizer's limit, leading zeros allowed, to LS words; with `apocope`,
// a final "uno" is shortened as before a noun.
const Fst& number_ls(bool apocope) {
    const auto build = [](bool shorten) {
        const auto group = [shorten](int k, int q) -> std::optional<std::string> {
            std::uint64_t scale = 1;
            for (int i = 0; i < k; ++i) scale *= 1000;
            auto w = words::unsigned_to_words(static_cast<std::uint64_t>(q) * scale);
            if (w && shorten && k == 0) return words::apocopate_uno(*w);
            return w;
        };
        const Fst positive = grouped_number(5, group);
        return optimize(union_of({concat({leading_zeros(), cross("0", ls(number(0)))}), concat({leading_zeros(), positive})}));
    };
    static const Fst plain = build(false), shortened = build(true);
    return apocope ? shortened : plain;
}

Fst value_one() { return concat({closure(accept("0")), accept("1")}); }
Fst value_not_one() {
    return union_of({plus(accept("0")), concat({closure(accept("0")), union_of({chars("23456789"), concat({nz_digit(), plus(digit())})})})});
}
Fst value_two_up() {
    return concat({closure(accept("0")), union_of({chars("23456789"), concat({nz_digit(), plus(digit())})})});
}

Fst spell_ls() {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(str(d), ls(words::ADDRESS_WORDS.digits[d]));
    return plus(string_map(pairs));
}

// A decimal's whole part: digits, or nothing for zero.
Fst decimal_whole() { return union_of({compose(plus(digit()), number_ls(false)), insert(ls(number(0)))}); }

// ---- cardinal, ordinal, decimal -----------------------------------------------------------------

Fst cardinal() {
    const Fst value = compose(written_whole(kSeparators), number_ls(false));
    return block("cardinal", concat({optional(negative_sign()), field("integer", value)}), kCardinal);
}

Fst ordinal() {
    // The endings in the order the procedural class tries them; up to twenty the gendered words,
    // past that the cardinal words.
    static constexpr std::string_view endings[] = {".a", ".as", ".o", ".os", ".er", "er", "os", "as", "a", "o"};
    const Fst above_twenty = compose(concat({closure(accept("0")), union_of({concat({chars("3456789"), digit()}), concat({accept("2"), nz_digit()}),
                                                                             concat({nz_digit(), digit(), plus(digit())})})}),
                                     number_ls(false));
    std::vector<Fst> forms;
    for (std::string_view ending : endings) {
        Pairs small;
        for (int n = 1; n <= 20; ++n) small.emplace_back(str(n), ls(say(words::ordinal::parse(str(n) + std::string(ending)))));
        const Fst value = union_of({concat({leading_zeros(), string_map(small)}), above_twenty});
        forms.push_back(concat({field("integer", value), del(ending)}));
    }
    return block("ordinal", union_of(std::move(forms)), kOrdinal);
}

Fst quantity() {
    Pairs pairs;
    for (std::string_view w : words::DECIMAL_SCALE_WORDS) pairs.emplace_back(std::string(w), ls(w));
    return concat({opt_spaces(), field("quantity", string_map(pairs))});
}

// Digits, one decimal mark (a comma or a full stop) and digits, as whole words and spelled digits.
Fst marked_fields(const Fst& whole) {
    return concat({field("integer_part", whole), del_chars(",."), field("fractional_part", spell_ls())});
}

Fst decimal() {
    const Fst fields = concat({optional(negative_sign()), marked_fields(decimal_whole()), optional(quantity())});
    return block("decimal", fields, kDecimal);
}

// ---- money and measure --------------------------------------------------------------------------

// An amount as the procedural class splits it, rewritten as "<whole digits>|<digits after the mark>":
// with both a comma and a full stop the last one is the decimal mark, otherwise the first of either.
Fst amount_split() {
    const Fst whole = union_of({written_whole({" "}), accept("")});
    std::vector<Fst> forms{concat({written_whole({" "}), insert("|")})};
    for (const auto& [mark, other] : {std::pair<std::string, std::string>{",", "."}, {".", ","}}) {
        // One kind of mark: what follows the first one is read for cents.
        // A full stop with nothing after it ends the sentence.
        const Fst after = union_of({mark == "." ? digit() : union_of({accept(""), digit()}), concat({digit(), digit(), closure(chars("0123456789 " + mark))})});
        forms.push_back(concat({whole, cross(mark, "|"), after}));
        // Both kinds: the digits before the last mark, whatever separates them.
        const Fst groups = concat({plus(digit()), plus(concat({del_chars(",."), plus(digit())}))});
        const Fst has_other = concat({closure(chars("0123456789,.")), accept(other), closure(chars("0123456789,."))});
        forms.push_back(concat({compose(dfa(has_other), groups), cross(mark, "|"), plus(digit())}));
    }
    return union_of(std::move(forms));
}

Fst cents_to(int lo, int hi, Fst out) { return compose(cents_of(lo, hi, "0123456789 ,."), std::move(out)); }

// "<whole digits>|<digits after the mark>" to the money fields; the count of a feminine currency
// says "una" and keeps its full form.
Fst money_fields(bool feminine) {
    Pairs cents;
    for (int n = 2; n < 100; ++n) cents.emplace_back(two(n), ls(words::apocopate_uno(number(n))));
    const Fst minor = union_of(
        {cents_to(1, 1, concat({field("fractional_part", cross("01", ls(words::apocopate_uno(number(1))))), text_field("currency_min", kMinor)})),
         cents_to(2, 99, concat({field("fractional_part", string_map(cents)), text_field("currency_min", kMinors)}))});
    const Fst no_minor = cents_to(0, 0, del("00"));
    const Fst major_zero = closure(del("0"));
    const std::string one = feminine ? feminine_one() : words::apocopate_uno(number(1));
    const Fst major = union_of(
        {concat({compose(value_one(), del_chars("01")), text_field("integer_part", one), text_field("currency_maj", kMajor)}),
         concat({field("integer_part", compose(value_two_up(), number_ls(!feminine))), text_field("currency_maj", kMajors)})});
    const Fst nothing = concat({text_field("integer_part", number(0)), text_field("currency_maj", kMajors)});
    const Fst bar = del("|");
    return union_of({concat({major_zero, bar, no_minor, nothing}), concat({major_zero, bar, minor}), concat({major, bar, no_minor}),
                     concat({major, bar, minor})});
}

// A number before a scale word: "2,5 millones" with its decimal mark, "1 000 millones" whole.
Fst scaled_fields() {
    const Fst marked = concat({field("integer_part", compose(plus(digit()), number_ls(false))), del_chars(",."),
                               field("fractional_part", spell_ls())});
    const Fst whole = field("integer_part", compose(written_whole({" "}), number_ls(false)));
    return concat({union_of({marked, whole}), quantity()});
}

Fst money() {
    static constexpr std::string_view signs[] = {"$", "\u20ac", "\u00a3", "\u00a5"};
    const Fst scaled = concat({scaled_fields(), text_field("currency_maj", kMajors)});
    const Fst amount[2] = {optimize(union_of({compose(amount_split(), money_fields(false)), scaled})),
                           optimize(union_of({compose(amount_split(), money_fields(true)), scaled}))};
    const auto in = [&](std::size_t i) {
        const auto& c = tn::es::CURRENCIES[i];
        return with_currency(amount[c.feminine], c.major, c.majors, c.minor, c.minors);
    };
    std::vector<Fst> forms;
    for (std::size_t i = 0; i < std::size(signs); ++i) forms.push_back(concat({del(signs[i]), opt_spaces(), in(i)}));
    forms.push_back(concat({in(1), opt_spaces(), union_of({del("\u20ac"), del("EUR")})}));
    return block("money", union_of(std::move(forms)), kMoney);
}

Fst measure() {
    // One-letter keys stand after a space, other keys after a space or the last digit.
    std::vector<Fst> keys[2][2]; // [plural][after a space only]
    for (const auto& unit : tn::es::UNITS) {
        const bool letter = unit.key.size() == 1 && ((unit.key[0] >= 'a' && unit.key[0] <= 'z') || (unit.key[0] >= 'A' && unit.key[0] <= 'Z'));
        keys[0][letter].push_back(concat({del(unit.key), text_field("units", unit.singular)}));
        keys[1][letter].push_back(concat({del(unit.key), text_field("units", unit.plural)}));
    }
    const auto unit = [&](int plural) {
        return union_of({concat({opt_spaces(), union_of(keys[plural][0])}), concat({spaces(), union_of(keys[plural][1])})});
    };
    const Fst whole = written_whole({" "});
    const Fst one = field("integer", compose(compose(whole, value_one()), number_ls(true)));
    const Fst not_one = field("integer", compose(compose(whole, value_not_one()), number_ls(true)));
    const Fst sign = optional(concat({negative_sign(), opt_spaces()}));
    return block("measure", concat({sign, union_of({concat({one, unit(0)}), concat({union_of({not_one, marked_fields(decimal_whole())}), unit(1)})})}),
                 kMeasure);
}

// ---- date and time ------------------------------------------------------------------------------

Fst day_field() { return field("day", valued(1, 31, [](int d) { return ls(number(d)); })); }
Fst month_number_field() {
    return tag_field("month", valued(1, 12, [](int m) { return std::string(tn::es::MONTHS[m - 1]); }));
}
Fst year_field(const Fst& digits_in) {
    static const Fst years = optimize(compose(bounded_digits("4294967295"), number_ls(false)));
    return field("year", compose(digits_in, years));
}
Fst end_punctuation() { return closure(del_chars(".,!?")); }

Fst date() {
    Pairs decades;
    for (int y = 1000; y <= 9990; y += 10)
        if (const auto spoken_decade = words::date::parse(str(y) + "s")) decades.emplace_back(str(y) + "s", *spoken_decade);
    const Fst decade = tag_field("year", string_map(decades));

    std::vector<Fst> spanish_months, english_months;
    for (std::size_t m = 0; m < 12; ++m) {
        spanish_months.push_back(any_case(tn::es::MONTHS[m], tn::es::MONTHS[m]));
        english_months.push_back(any_case(tn::en::date::MONTHS[m], tn::es::MONTHS[m]));
    }
    const Fst year4 = concat({year_field(concat({digit(), digit(), digit(), digit()})), end_punctuation()});
    const Fst of = concat({spaces(), any_case(of_word(), ""), spaces()});
    // "5 de enero de 2020".
    const Fst spanish = concat({day_field(), of, tag_field("month", union_of(std::move(spanish_months))), optional(concat({of, year4}))});
    // "May 5th, 2024", "March 3rd 2024", "june 5,".
    std::vector<Fst> endings;
    for (std::string_view e : {"st", "nd", "rd", "th"}) endings.push_back(any_case(e, ""));
    const Fst english_day = concat({day_field(), optional(union_of(std::move(endings)))});
    const Fst after_comma = concat({opt_spaces(), del(","), opt_spaces(), optional(year_field(plus(digit()))), end_punctuation()});
    const Fst english = concat({tag_field("month", union_of(std::move(english_months))), plus(del_chars(" ,")), english_day,
                                optional(union_of({after_comma, concat({del(" "), year4})}))});
    std::vector<Fst> numeric;
    for (std::string_view sep : {"/", "-"})
        numeric.push_back(concat({day_field(), del(sep), month_number_field(), del(sep), year_field(plus(digit()))}));
    // A month written first is said after its day: that block leaves the order to the verbalizer.
    return union_of({block("date", union_of({decade, spanish, union_of(std::move(numeric))}), kDate), unordered_block("date", english, kDate)});
}

Fst time() {
    // The verbalizer's words for each clock time, cut after the hour's words where they lead.
    std::vector<Fst> hours;
    const Fst sep = concat({opt_spaces(), del(":"), opt_spaces()});
    for (int h = 0; h < 24; ++h) {
        std::vector<Fst> minutes;
        const std::string hour = number(h);
        for (int m = 0; m < 60; ++m) {
            const std::string said = words::time::time_to_words(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(m));
            const Fst minute_in = valued(m, m, [](int) { return std::string(); });
            if (said.rfind(hour + " ", 0) == 0)
                minutes.push_back(concat({minute_in, tag_field("hours", insert(hour)), tag_field("minutes", insert(said.substr(hour.size() + 1)))}));
            else
                minutes.push_back(concat({minute_in, tag_field("hours", insert(said))}));
        }
        // The hour's fields are written once its minutes are read.
        hours.push_back(concat({valued(h, h, [](int) { return std::string(); }), sep, union_of(std::move(minutes))}));
    }
    return block("time", union_of(std::move(hours)), kTime);
}

Fst electronic() { return block("electronic", electronic_fields(tn::es::ADDRESS_WORDS), kElectronic); }

Fst telephone() {
    std::vector<std::string> digit_words(tn::es::ADDRESS_WORDS.digits.begin(), tn::es::ADDRESS_WORDS.digits.end());
    return block("telephone", telephone_fields(digit_words, tn::es::ADDRESS_WORDS.plus), kTelephone);
}

} // namespace

Fst classify() {
    return classify_chain({money(), measure(), date(), time(), electronic(), telephone(), ordinal(), decimal(), cardinal(), Trail::Any});
}

Fst verbalize() {
    const NumberVerbalizers numbers = number_verbalizers(minus_word(), comma_word());
    const Fst& negative = numbers.negative;
    const Fst& fraction = numbers.fraction;
    const Fst money = union_of({ordered("money", {said("integer_part"), said("currency_maj")}),
                                ordered("money", {said("integer_part"), said("currency_maj"), said_after("fractional_part", with_word()),
                                                  said("currency_min")}),
                                ordered("money", {said("fractional_part"), said("currency_min")}),
                                ordered("money", {said("integer_part"), optional(fraction), said("quantity"), said_after("currency_maj", of_word())})});
    const Fst measure = union_of({ordered("measure", {optional(negative), said("integer"), said("units")}),
                                  ordered("measure", {optional(negative), said("integer_part"), fraction, said("units")})});
    const Fst date = union_of({ordered("date", {said("day"), said_after("month", of_word()), optional(said_after("year", of_word()))}),
                               ordered("date", {said("year")}),
                               unordered("date", {said("day"), said_after("month", of_word()), optional(said_after("year", of_word()))})});
    const Fst time = ordered("time", {said("hours"), optional(said("minutes"))});
    const Fst telephone = ordered("telephone", {optional(said("country_code")), said("number_part")});
    return verbalizer({read_name(), numbers.cardinal, numbers.decimal, numbers.ordinal, money, measure, date, time,
                       electronic_verbalizer(tn::es::ADDRESS_WORDS), telephone});
}

} // namespace textnorm::grammars::es
