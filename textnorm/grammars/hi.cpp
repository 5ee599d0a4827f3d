// The Hindi grammar set. Number words come from the procedural verbalizer: the hundred irregular
// words, "sau" and the Indian scale words are read off its answers, and the kharab count, which may
// pass 99, is read in pairs of digits joined by "sau" as the verbalizer nests it. Currency, unit,
// month and clock words are read off the procedural classes' own answers.
#include "hi.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lib/building.hpp"
#include "tn/classes.hpp"
#include "tn/en/date_time.hpp"
#include "tn/hi/numbers.hpp"

namespace textnorm::grammars::hi {
namespace {

namespace words = ::textnorm::tn::hi;

// Class costs follow the procedural chain's order, so a span two classes read goes to the earlier
// one; every class has its own cost, below the cost of one name token (1). A date read month first
// costs a little more, so "5 march 24" is read from the left as the procedural reader does.
constexpr float kMoney = 0.10f, kMeasure = 0.15f, kDate = 0.20f, kMonthFirst = 0.21f, kTime = 0.25f, kElectronic = 0.30f,
                kTelephone = 0.40f, kOrdinal = 0.45f, kDecimal = 0.50f, kCardinal = 0.55f;

std::string say(const std::optional<std::string>& w) { return w.value_or(std::string()); }
std::string number(long long n) { return words::number_to_words(n); }
std::string scale_word(long long n) { return nth_word(number(n), 1); }
std::string minus_word() { return nth_word(number(-1), 0); }
std::string point_word() { return nth_word(say(words::decimal::parse("0.0")), 1); }
// The answer of a class without its first word (a number said before it).
std::string after_first(const std::optional<std::string>& answer) {
    const std::string text = say(answer);
    return text.substr(std::min(text.size(), text.find(' ') + 1));
}

const char* const kInt64Max = "9223372036854775807";

std::string pad3(int q) { return std::string(q < 10 ? "00" : q < 100 ? "0" : "") + std::to_string(q); }

// Two digits ("00" to "99", or without a leading zero 1 to 99) before a scale word.
Fst pair_before(bool lead, const std::string& scale) {
    Pairs pairs;
    for (int q = lead ? 1 : 0; q < 100; ++q) pairs.emplace_back(lead ? str(q) : two(q), q == 0 ? "" : ls(number(q)) + ls(scale));
    return string_map(pairs);
}

Fst units3(bool lead) {
    Pairs pairs;
    for (int r = lead ? 1 : 0; r < 1000; ++r) pairs.emplace_back(lead ? str(r) : pad3(r), r == 0 ? "" : ls(number(r)));
    return string_map(pairs);
}

// Digit strings up to the largest 64-bit value, leading zeros allowed, to LS words; "shunya" for zero.
const Fst& number_ls() {
    static const Fst fst = [] {
        const std::string sau = scale_word(100);
        const std::vector<std::string> scales = {scale_word(1000), scale_word(100000), scale_word(10000000),
                                                 scale_word(1000000000)};
        // A count past 99 before "kharab": pairs of digits, each after the first said after "sau".
        Pairs tail_pairs;
        for (int q = 0; q < 100; ++q) tail_pairs.emplace_back(two(q), ls(sau) + (q == 0 ? "" : ls(number(q))));
        const Fst kharab_count = concat({pair_before(true, ""), closure(string_map(tail_pairs)), insert(ls(scale_word(100000000000LL)))});
        std::vector<Fst> alternatives{units3(true)};
        for (std::size_t top = 0; top <= scales.size(); ++top) {
            std::vector<Fst> parts{top < scales.size() ? pair_before(true, scales[top]) : kharab_count};
            for (std::size_t k = std::min(top, scales.size()); k-- > 0;)
                if (k < top || top == scales.size()) parts.push_back(pair_before(false, scales[k]));
            parts.push_back(units3(false));
            alternatives.push_back(concat(std::move(parts)));
        }
        return whole_number_ls(union_of(std::move(alternatives)), number(0), kInt64Max);
    }();
    return fst;
}

Fst spell_ls() { return grammars::spell_ls(words::spell_digits); }

// Whole numbers as the Hindi classes group them: Indian or Western comma groups, or thousands after
// a space or a no-break space (and a full stop where `stops`).
Fst grouped(bool stops) {
    std::vector<std::string> seps = {",", " ", "\u00a0"};
    if (stops) seps.push_back(".");
    const Fst two_digits = concat({digit(), digit()});
    const Fst indian = concat({digit(), optional(digit()), closure(concat({del(","), two_digits})), del(","), digit(), digit(), digit()});
    return union_of({written_whole(seps), indian});
}

Fst value_of(const Fst& written) { return compose(written, number_ls()); }

Fst quantity(bool space) {
    Pairs pairs;
    for (long long n : {10000000LL, 100000LL, 1000LL}) pairs.emplace_back(scale_word(n), ls(scale_word(n)));
    return concat({space ? opt_spaces() : accept(""), field("quantity", string_map(pairs))});
}

// ---- cardinal, ordinal, decimal -----------------------------------------------------------------

Fst cardinal() {
    return block("cardinal", concat({optional(negative_sign()), field("integer", value_of(grouped(true)))}), kCardinal);
}

Fst ordinal() {
    Pairs small;
    for (int n = 1; n <= 10; ++n) small.emplace_back(str(n), ls(say(words::ordinal::parse(str(n) + "th"))));
    const std::string suffix = say(words::ordinal::parse("11th")).substr(number(11).size());
    const Fst big = concat({compose(bounded_digits(kInt64Max), number_ls()), insert(suffix)});
    // Up to ten from the table, longer values by the number words.
    const Fst exact = union_of({concat({leading_zeros(), string_map(small)}),
                                concat({leading_zeros(), compose(minus(concat({nz_digit(), plus(digit())}), accept("10")), big)})});
    Pairs suffixes;
    for (std::string_view s : {"vaan", "veen", "th", "st", "nd", "rd"}) suffixes.emplace_back(std::string(s), "");
    return block("ordinal", concat({field("integer", exact), string_map(suffixes)}), kOrdinal);
}

// A decimal's whole part: plain digits, or nothing for zero.
Fst decimal_whole() { return union_of({value_of(plus(digit())), insert(ls(number(0)))}); }

Fst decimal() {
    const Fst fields = concat({optional(negative_sign()), field("integer_part", decimal_whole()), del("."),
                               field("fractional_part", spell_ls()), optional(quantity(true))});
    return block("decimal", fields, kDecimal);
}

// ---- money and measure --------------------------------------------------------------------------

struct Currency {
    std::string major, majors, minor, minors;
};

Currency currency_of(const std::string& sign) {
    return {after_first(words::money::parse(sign + "1")), after_first(words::money::parse(sign + "2")),
            after_first(words::money::parse(sign + "0.01")), after_first(words::money::parse(sign + "0.02"))};
}

// An amount: whole units in groups (no full stops), then maybe a full stop and what follows it.
Fst money_fields() {
    const Fst whole = grouped(false);
    const Fst above_one = minus(plus(digit()), union_of({plus(accept("0")), concat({closure(accept("0")), accept("1")})}));
    const Fst zero = union_of({plus(del("0")), accept("")});
    Pairs cents;
    for (int n = 2; n < 100; ++n) cents.emplace_back(two(n), ls(number(n)));
    const Fst minor_cents = union_of(
        {compose(cents_of(1, 1, "0123456789,."), concat({field("fractional_part", cross("01", ls(number(1)))), text_field("currency_min", kMinor)})),
         compose(cents_of(2, 99, "0123456789,."), concat({field("fractional_part", string_map(cents)), text_field("currency_min", kMinors)}))});
    const Fst no_cents = compose(cents_of(0, 0, "0123456789,."), del("00"));
    const Fst mark = concat({opt_spaces(), del("."), opt_spaces()});
    const Fst major = union_of({concat({compose(whole, concat({leading_zeros(), del("1")})), text_field("integer_part", number(1)),
                                        text_field("currency_maj", kMajor)}),
                                concat({field("integer_part", value_of(compose(whole, above_one))),
                                        text_field("currency_maj", kMajors)})});
    const Fst nothing = concat({text_field("integer_part", number(0)), text_field("currency_maj", kMajors)});
    return union_of({concat({compose(plus(digit()), zero), nothing}), concat({zero, mark, no_cents, nothing}),
                     concat({zero, mark, minor_cents}), major, concat({major, mark, no_cents}), concat({major, mark, minor_cents})});
}

// A number before a scale word: whole, or plain digits with a full stop and digits spelled.
Fst scaled_fields() {
    const Fst whole = field("integer_part", value_of(grouped(false)));
    const Fst marked = concat({field("integer_part", value_of(plus(digit()))), del("."), field("fractional_part", spell_ls())});
    return concat({union_of({whole, marked}), quantity(true), text_field("currency_maj", kMajors)});
}

Fst money() {
    const Fst amount = optimize(union_of({money_fields(), scaled_fields()}));
    const auto in = [&](const Currency& c) { return with_currency(amount, c.major, c.majors, c.minor, c.minors); };
    const Currency rupee = currency_of("\u20b9");
    std::vector<Fst> forms;
    for (std::string sign : {"\u20b9", "$", "\u20ac", "\u00a3", "\u00a5"})
        forms.push_back(concat({del(sign), opt_spaces(), in(currency_of(sign))}));
    // "Rs." takes its full stop as part of the sign.
    const Fst no_stop_first = minus(closure(any_char()), concat({accept("."), closure(any_char())}));
    forms.push_back(concat({del("Rs"), union_of({concat({del("."), opt_spaces(), in(rupee)}), compose(no_stop_first, concat({opt_spaces(), in(rupee)}))})}));
    forms.push_back(concat({in(rupee), opt_spaces(), union_of({del("\u20b9"), del("INR")})}));
    forms.push_back(concat({in(currency_of("\u20ac")), opt_spaces(), union_of({del("\u20ac"), del("EUR")})}));
    return block("money", union_of(std::move(forms)), kMoney);
}

Fst measure() {
    static const char* const keys[] = {"mm", "cm", "m", "km", "in", "ft", "mi", "mg", "g", "kg", "lb", "oz",
                                       "t", "ml", "l", "L", "km/h", "mph", "m/s", "s", "sec", "min", "h", "hr",
                                       "\u00b0C", "\u00b0F", "KB", "MB", "GB", "TB", "%", "Hz", "kHz", "MHz", "GHz"};
    std::vector<Fst> units[2][2]; // [plural][after a space only]
    for (const std::string key : keys) {
        const bool letter = key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
        units[0][letter].push_back(concat({del(key), text_field("units", after_first(words::measure::parse("1 " + key)))}));
        units[1][letter].push_back(concat({del(key), text_field("units", after_first(words::measure::parse("2 " + key)))}));
    }
    const auto unit = [&](int plural) {
        return union_of({concat({opt_spaces(), union_of(units[plural][0])}), concat({spaces(), union_of(units[plural][1])})});
    };
    const Fst whole = union_of({plus(digit()), concat({digit(), optional(digit()), closure(concat({del(","), digit(), digit()})), del(","),
                                                       digit(), digit(), digit()}),
                                concat({digit(), up_to(digit(), 2), plus(concat({del(","), digit(), digit(), digit()}))})});
    const Fst one = concat({compose(whole, concat({leading_zeros(), del("1")})), text_field("integer", number(1))});
    const Fst not_one = field("integer", value_of(compose(whole, minus(plus(digit()), concat({closure(accept("0")), accept("1")})))));
    // A full stop is the decimal mark; without one, a comma off the group places is.
    const Fst grouped_whole = union_of({value_of(whole), insert(ls(number(0)))});
    const Fst stop = concat({field("integer_part", grouped_whole), del("."), field("fractional_part", spell_ls())});
    const Fst comma = concat({field("integer_part", decimal_whole()), del(","), field("fractional_part", spell_ls())});
    Fst whole_shape = whole;
    ::fst::Project(&whole_shape, ::fst::ProjectType::INPUT);
    const Fst comma_shape = minus(concat({closure(digit()), accept(","), plus(digit())}), whole_shape);
    const Fst marked = union_of({stop, compose(comma_shape, comma)});
    const Fst sign = optional(concat({negative_sign(), opt_spaces()}));
    return block("measure", concat({sign, union_of({concat({one, unit(0)}), concat({union_of({not_one, marked}), unit(1)})})}), kMeasure);
}

// ---- date and time ------------------------------------------------------------------------------

std::string month_word(int m) { return nth_word(say(words::date::parse("1/" + str(m + 1) + "/2000")), 1); }

Fst day_field() { return tag_field("day", valued(1, 31, [](int d) { return number(d); })); }
Fst year_field(const Fst& digits_in) {
    static const Fst years = optimize(compose(bounded_digits("4294967295"), number_ls()));
    return field("year", compose(digits_in, years));
}

Fst date() {
    Pairs decades;
    for (int y = 1000; y <= 9990; y += 10)
        if (const auto spoken = words::date::parse(str(y) + "s")) decades.emplace_back(str(y) + "s", *spoken);
    const Fst decade = tag_field("year", string_map(decades));
    const auto month = [](int m) { return tag_field("month", insert(month_word(m))); };
    std::vector<Fst> months;
    for (int m = 0; m < 12; ++m) months.push_back(concat({any_case(tn::en::date::MONTHS[m], ""), month(m)}));
    std::vector<Fst> endings;
    for (std::string_view e : {"st", "nd", "rd", "th"}) endings.push_back(any_case(e, ""));
    const Fst year4 = concat({year_field(concat({digit(), digit(), digit(), digit()})), closure(del_chars(".,!?"))});
    // "5 March 2024", "21st july".
    const Fst day_first = concat({day_field(), closure(union_of(std::move(endings))), spaces(), union_of(std::move(months)),
                                  closure(del(",")), optional(concat({spaces(), year4}))});
    const Fst month_first = english_month_first(month, day_field(), year_field(plus(digit())));
    std::vector<Fst> numeric;
    for (std::string_view sep : {"/", "-"})
        numeric.push_back(concat({day_field(), del(sep), tag_field("month", valued(1, 12, [](int m) { return month_word(m - 1); })), del(sep),
                                  year_field(plus(digit()))}));
    // A month written first is said after its day: that block leaves the order to the verbalizer.
    return union_of({block("date", union_of({decade, day_first, union_of(std::move(numeric))}), kDate),
                     unordered_block("date", month_first, kMonthFirst)});
}

Fst time() {
    const auto clock = [](int h, int m) { return say(words::time::parse(str(h) + ":" + two(m))); };
    // "das baj kar tees minat": the hour's part ends before the minute's number.
    const std::string joiner = nth_word(clock(0, 1), 1) + " " + nth_word(clock(0, 1), 2);
    const std::string minat = nth_word(clock(0, 1), 4);
    const Fst minutes = tag_field("minutes", valued(1, 59, [&](int m) { return number(m) + " " + minat; }));
    const Fst no_minutes = concat({leading_zeros(), del("0")});
    std::vector<Fst> forms;
    const Fst colon = concat({opt_spaces(), del(":"), opt_spaces()});
    const Fst baj = any_case("baj", "");
    const auto marks_copy = [] {
        std::vector<Fst> marks;
        for (std::string_view w : {"minat", "minute"}) marks.push_back(any_case(w, ""));
        return marks;
    };
    const Fst minute_mark = closure(union_of(marks_copy()));
    for (int h = 0; h < 24; ++h) {
        const Fst hour_in = valued(h, h, [](int) { return std::string(); });
        const Fst bare = tag_field("hours", insert(clock(h, 0)));
        const Fst with = tag_field("hours", insert(number(h) + " " + joiner));
        forms.push_back(concat({hour_in, union_of({concat({bare, colon, no_minutes}), concat({with, colon, minutes})})}));
        // "5 baje", "5 baj kar 30 minat".
        const Fst lead = concat({hour_in, opt_spaces(), baj});
        const Fst kar = concat({del(" "), any_case("kar", "")});
        forms.push_back(concat({lead, bare, closure(del_chars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))}));
        forms.push_back(concat({lead, bare, kar, optional(concat({opt_spaces(), union_of({concat({no_minutes, opt_spaces(), minute_mark}),
                                                                                        plus(union_of(marks_copy()))})}))}));
        forms.push_back(concat({lead, with, kar, opt_spaces(), minutes, opt_spaces(), minute_mark}));
    }
    return block("time", union_of(std::move(forms)), kTime);
}

// ---- electronic and telephone --------------------------------------------------------------------

const tn::common::AddressWords& address_words() {
    static const auto* const held = [] {
        auto* texts = new std::vector<std::string>();
        const std::string marks = say(words::electronic::parse("a:_~-/@b.c"));
        for (int i : {1, 2, 3, 4, 5, 6, 8}) texts->push_back(nth_word(marks, i));
        texts->push_back(say(words::electronic::parse("http://")));
        texts->push_back(say(words::electronic::parse("https://")));
        texts->push_back(nth_word(say(words::telephone::parse("+1 234 5678")), 0));
        for (int d = 0; d < 10; ++d) texts->push_back(words::spell_digits(str(d)));
        return texts;
    }();
    static const tn::common::AddressWords w{
        {{(*held)[10], (*held)[11], (*held)[12], (*held)[13], (*held)[14], (*held)[15], (*held)[16], (*held)[17], (*held)[18], (*held)[19]}},
        (*held)[0], (*held)[1], (*held)[2], (*held)[3], (*held)[4], (*held)[6], (*held)[5], (*held)[7], (*held)[8], (*held)[9]};
    return w;
}

Fst electronic() { return block("electronic", electronic_fields(address_words()), kElectronic); }

Fst telephone() {
    std::vector<std::string> digit_words;
    for (int d = 0; d < 10; ++d) digit_words.push_back(words::spell_digits(str(d)));
    return block("telephone", telephone_fields(digit_words, address_words().plus), kTelephone);
}

} // namespace

Fst classify() {
    return classify_chain({money(), measure(), date(), time(), electronic(), telephone(), ordinal(), decimal(), cardinal()});
}

Fst verbalize() {
    const NumberVerbalizers numbers = number_verbalizers(minus_word(), point_word());
    const Fst& negative = numbers.negative;
    const Fst& fraction = numbers.fraction;
    const std::string aur = nth_word(say(words::money::parse("\u20b91.01")), 2);
    const Fst money = union_of({ordered("money", {said("integer_part"), said("currency_maj")}),
                                ordered("money", {said("integer_part"), said("currency_maj"), said_after("fractional_part", aur),
                                                  said("currency_min")}),
                                ordered("money", {said("fractional_part"), said("currency_min")}),
                                ordered("money", {said("integer_part"), optional(fraction), said("quantity"), said("currency_maj")})});
    const Fst measure = union_of({ordered("measure", {optional(negative), said("integer"), said("units")}),
                                  ordered("measure", {optional(negative), said("integer_part"), fraction, said("units")})});
    const Fst date = union_of({ordered("date", {said("day"), said("month"), optional(said("year"))}), ordered("date", {said("year")}),
                               unordered("date", {said("day"), said("month"), optional(said("year"))})});
    const Fst time = ordered("time", {said("hours"), optional(said("minutes"))});
    const Fst electronic = electronic_verbalizer(address_words());
    const Fst telephone = ordered("telephone", {optional(said("country_code")), said("number_part")});
    return verbalizer({read_name(), numbers.cardinal, numbers.decimal, numbers.ordinal, money, measure, date, time, electronic, telephone});
}

Fst postprocess() { return punctuation_postprocess(); }

} // namespace textnorm::grammars::hi
