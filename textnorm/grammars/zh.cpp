// The Chinese grammar set, in toneless pinyin. Number words come from the procedural verbalizer:
// every group of four digits is read by calling it, the group words (wan, yi, zhao, jing) are read
// off its answers, and "ling" stands before a last group below a thousand as it puts it there.
// Currency, unit, date and clock words are read off the procedural classes' own answers.
#include "zh.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lib/building.hpp"
#include "tn/classes.hpp"
#include "tn/zh/numbers.hpp"

namespace textnorm::grammars::zh {
namespace {

namespace words = ::textnorm::tn::zh;

// Class costs follow the procedural chain's order; every class has its own cost.
constexpr float kMoney = 0.10f, kMeasure = 0.15f, kDate = 0.20f, kTime = 0.25f, kOrdinal = 0.45f, kDecimal = 0.50f,
                kCardinal = 0.55f;

const char* const kInt64Max = "9223372036854775807";

std::string say(const std::optional<std::string>& w) { return w.value_or(std::string()); }
std::string number(long long n) { return words::number_to_words(n); }
std::string group_word(unsigned long long n) { return nth_word(words::unsigned_to_words(n), 1); }
std::string below(int q) { return words::below_ten_thousand_to_words(static_cast<unsigned>(q)); }
// An answer's words after the first `n`.
std::string words_after(const std::optional<std::string>& answer, int n) {
    std::string text = say(answer);
    for (int i = 0; i < n; ++i) text = text.substr(std::min(text.size(), text.find(' ') + 1));
    return text;
}

Fst group4(bool lead, const std::string& after) { return four_digit_group(below, lead, after); }

// Digit strings up to the largest 64-bit value, leading zeros allowed, to LS words; "ling" for zero.
const Fst& number_ls() {
    static const Fst fst = [] {
        const std::string zero = number(0);
        const std::vector<std::string> scales = {group_word(10000ULL), group_word(100000000ULL), group_word(1000000000000ULL),
                                                 group_word(10000000000000000ULL)};
        // The last group after a higher one: "ling" before it when it is below a thousand.
        const Fst last = union_of({del("0000"),
                                   concat({insert(ls(zero)), compose(minus(concat({accept("0"), digit(), digit(), digit()}), accept("0000")), group4(false, ""))}),
                                   compose(concat({nz_digit(), digit(), digit(), digit()}), group4(false, ""))});
        std::vector<Fst> alternatives{group4(true, "")};
        for (std::size_t top = 0; top < scales.size(); ++top) {
            std::vector<Fst> parts{group4(true, scales[top])};
            for (std::size_t k = top; k-- > 0;) parts.push_back(group4(false, scales[k]));
            parts.push_back(last);
            alternatives.push_back(concat(std::move(parts)));
        }
        return whole_number_ls(union_of(std::move(alternatives)), zero, kInt64Max);
    }();
    return fst;
}

Fst spell_ls() { return grammars::spell_ls(words::spell_digits); }

Fst value_of(const Fst& written) { return compose(written, number_ls()); }
Fst positive_digits() { return minus(plus(digit()), plus(accept("0"))); }

// ---- cardinal, ordinal, decimal -----------------------------------------------------------------

Fst cardinal() {
    const Fst whole = written_whole({" ", ",", ".", "\u00a0"});
    return block("cardinal", concat({optional(negative_sign()), field("integer", value_of(whole))}), kCardinal);
}

Fst ordinal() {
    const Fst positive = value_of(positive_digits());
    Pairs suffixes;
    for (std::string_view s : {"st", "nd", "rd", "th"}) suffixes.emplace_back(std::string(s), "");
    return block("ordinal", union_of({concat({del("\u7b2c"), opt_spaces(), field("integer", positive)}),
                                      concat({field("integer", positive), string_map(suffixes)})}),
                 kOrdinal);
}

Fst scale_quantity() {
    Pairs scales;
    for (unsigned long long n : {100000000ULL, 10000ULL}) scales.emplace_back(group_word(n), ls(group_word(n)));
    return concat({opt_spaces(), field("quantity", string_map(scales))});
}

Fst decimal() {
    const Fst whole = union_of({value_of(plus(digit())), insert(ls(number(0)))});
    const Fst fields = concat({optional(negative_sign()), field("integer_part", whole), del("."), field("fractional_part", spell_ls()),
                               optional(scale_quantity())});
    return block("decimal", fields, kDecimal);
}

// ---- money and measure --------------------------------------------------------------------------

// Whole units: digits with commas and spaces between them, read as the digits alone.
Fst amount_digits() { return concat({digit(), closure(concat({closure(del_chars(", ")), digit()}))}); }

Fst money() {
    const std::string yuan = words_after(words::money::parse("\u00a51"), 1);
    const std::string jiao = words_after(words::money::parse("\u00a50.1"), 1);
    const std::string fen = words_after(words::money::parse("\u00a50.01"), 1);
    const Fst major = field("integer_part", value_of(compose(amount_digits(), positive_digits())));
    const Fst major_any = field("integer_part", value_of(amount_digits()));
    const Fst zeros = compose(amount_digits(), plus(del("0")));
    const Fst mark = concat({del("."), opt_spaces()});
    // What follows the full stop: nothing, one digit (tenths), or two digits and anything after.
    const Fst rest = closure(del_chars("0123456789,."));
    const Fst no_minor = union_of({accept(""), del("0"), concat({del("00"), rest})});
    const auto minor_of = [&](const Fst& drop_rest) {
        Pairs both, one;
        for (int t = 0; t < 10; ++t)
            for (int h = 0; h < 10; ++h) {
                std::string out = (t ? ls(number(t)) + ls(jiao) : "") + (h ? ls(number(h)) + ls(fen) : "");
                if (out.empty()) continue;
                both.emplace_back(str(t) + str(h), out);
                if (h == 0) one.emplace_back(str(t), out);
            }
        return field("fractional_part", union_of({concat({string_map(both), drop_rest}), string_map(one)}));
    };
    const auto minor_fields = [&](const Fst& drop_rest) {
        const Fst nothing = concat({text_field("integer_part", number(0)), text_field("currency_maj", yuan)});
        return union_of({concat({major, text_field("currency_maj", yuan), optional(concat({mark, no_minor}))}),
                         concat({major, text_field("currency_maj", yuan), mark, minor_of(drop_rest)}),
                         concat({optional(zeros), mark, minor_of(drop_rest)}),
                         concat({zeros, optional(concat({mark, no_minor})), nothing}), concat({mark, no_minor, nothing})});
    };
    const Fst yuan_amount = minor_fields(rest);
    // Other currencies say the first two digits after the mark as a decimal.
    Pairs cents, tenths;
    for (int n = 1; n < 100; ++n) {
        cents.emplace_back(two(n), words::spell_digits(two(n)));
        if (n % 10 == 0) tenths.emplace_back(str(n / 10), words::spell_digits(two(n)));
    }
    const auto plain_amount = [&](const std::string& name) {
        const Fst cur = text_field("currency_maj", name);
        const Fst whole = union_of({major_any, concat({text_field("integer_part", number(0))})});
        const Fst minor = tag_field("fractional_part", union_of({concat({string_map(cents), rest}), string_map(tenths)}));
        return union_of({concat({major_any, optional(concat({mark, no_minor})), cur}),
                         concat({mark, no_minor, text_field("integer_part", number(0)), cur}),
                         concat({whole, mark, minor, cur})});
    };
    // Before a scale word: whole units, or plain digits with a full stop and digits spelled.
    const auto scaled = [&](const std::string& name) {
        const Fst marked = concat({field("integer_part", value_of(plus(digit()))), del("."), field("fractional_part", spell_ls())});
        return concat({union_of({major, marked}), scale_quantity(), text_field("currency_maj", name)});
    };
    std::vector<Fst> forms;
    for (std::string sign : {"\u00a5", "$", "\u20ac", "\u00a3"}) {
        const std::string name = words_after(words::money::parse(sign + "2"), 1);
        const Fst amount = sign == "\u00a5" ? yuan_amount : plain_amount(name);
        forms.push_back(concat({del(sign), opt_spaces(), union_of({amount, scaled(name)})}));
    }
    // "100元": digits and full stops only.
    const Fst plain_rest = closure(del_chars("0123456789."));
    const Fst suffixed = minor_fields(plain_rest);
    const Fst digits_only = closure(union_of({digit(), accept(".")}));
    forms.push_back(concat({compose(digits_only, suffixed), opt_spaces(), del("\u5143")}));
    return block("money", union_of(std::move(forms)), kMoney);
}

Fst measure() {
    static const char* const keys[] = {"mm", "cm", "m", "km", "in", "ft", "mi", "mg", "g", "kg", "lb", "oz",
                                       "t", "ml", "l", "L", "km/h", "mph", "m/s", "s", "sec", "min", "h", "hr",
                                       "\u00b0C", "\u00b0F", "KB", "MB", "GB", "TB", "Hz", "kHz", "MHz", "GHz"};
    std::vector<Fst> units[2]; // [after a space only]
    for (const std::string key : keys) {
        const bool letter = key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
        units[letter].push_back(concat({del(key), text_field("units", words_after(words::measure::parse("1 " + key), 1))}));
    }
    const Fst unit = union_of({concat({opt_spaces(), union_of(units[0])}), concat({spaces(), union_of(units[1])})});
    const Fst sign = optional(concat({negative_sign(), opt_spaces()}));
    const Fst whole_part = union_of({value_of(plus(digit())), insert(ls(number(0)))});
    const Fst number_fields = union_of({field("integer", value_of(plus(digit()))),
                                        concat({field("integer_part", whole_part), del("."), field("fractional_part", spell_ls())})});
    const Fst with_unit = concat({sign, number_fields, unit});
    // "50%" is said with its mark first.
    const std::string one_percent = say(words::measure::parse("1%"));
    const std::string percent = one_percent.substr(0, one_percent.rfind(' '));
    const Fst percent_number = union_of({field("integer", value_of(plus(digit()))),
                                         concat({field("integer_part", value_of(plus(digit()))), del("."), field("fractional_part", spell_ls())})});
    const Fst percent_form = concat({sign, text_field("units", percent), percent_number, opt_spaces(), del("%")});
    return block("measure", union_of({with_unit, percent_form}), kMeasure);
}

// ---- date and time ------------------------------------------------------------------------------

std::string year_mark() { return words_after(words::date::parse("2000\u5e74"), 4); }

// A year spelled digit by digit, then "nian".
Fst year_field(const Fst& spelled) { return field("year", concat({spelled, insert(ls(year_mark()))})); }
// A year's value spelled: leading zeros dropped, zero itself "ling".
Fst year_value() {
    const Fst spelled = compose(concat({nz_digit(), closure(digit())}), spell_ls());
    return compose(bounded_digits("4294967295"), union_of({concat({leading_zeros(), spelled}), concat({leading_zeros(), cross("0", ls(number(0)))})}));
}

Fst day_field() { return tag_field("day", valued(1, 31, [](int d) { return words_after(words::date::parse("1\u6708" + str(d) + "\u65e5"), 2); })); }
Fst month_field() { return tag_field("month", valued(1, 12, [](int m) { return words_after(words::date::parse(str(m) + "\u6708"), 0); })); }

Fst date() {
    Pairs decades;
    for (int y = 1000; y <= 9990; y += 10)
        if (const auto spoken = words::date::parse(str(y) + "s")) decades.emplace_back(str(y) + "s", *spoken);
    const Fst decade = tag_field("year", string_map(decades));
    const Fst year = concat({year_field(spell_ls()), del("\u5e74")});
    const Fst month = concat({opt_spaces(), month_field(), opt_spaces(), del("\u6708")});
    const Fst day = concat({opt_spaces(), day_field(), opt_spaces(), optional(union_of({del("\u65e5"), del("\u53f7")}))});
    // "2024年", "2024年1月5日", "1月5号", "5月".
    const Fst hanzi = union_of({concat({year, optional(month), optional(day)}), concat({month, optional(day)})});
    // Numeric dates: a four-digit first part is the year, otherwise the day comes first.
    std::vector<Fst> numeric;
    const Fst four = concat({digit(), digit(), digit(), digit()});
    const Fst short_day = minus(plus(digit()), four);
    for (std::string_view sep : {"/", "-"}) {
        numeric.push_back(concat({year_field(compose(four, year_value())), del(sep), month_field(), del(sep), day_field()}));
        numeric.push_back(concat({compose(short_day, day_field()), del(sep), month_field(), del(sep), year_field(compose(plus(digit()), year_value()))}));
    }
    const Fst english = english_month_first([](int m) { return tag_field("month", insert(words_after(words::date::parse(str(m + 1) + "\u6708"), 0))); },
                                            day_field(), year_field(spell_ls()));
    return union_of({block("date", union_of({decade, hanzi, numeric[0], numeric[2]}), kDate),
                     unordered_block("date", union_of({english, numeric[1], numeric[3]}), kDate)});
}

Fst time() {
    const auto clock = [](int h, int m) { return say(words::time::parse(str(h) + ":" + two(m))); };
    const Fst no_minutes = concat({leading_zeros(), del("0")});
    std::vector<Fst> forms;
    const Fst colon = concat({opt_spaces(), del(":"), opt_spaces()});
    for (int h = 0; h < 24; ++h) {
        const Fst hour_in = valued(h, h, [](int) { return std::string(); });
        const std::string with = number(h) + " " + nth_word(clock(0, 1), 1);
        const Fst bare = tag_field("hours", insert(clock(h, 0)));
        const Fst minutes = concat({tag_field("hours", insert(with)),
                                    tag_field("minutes", valued(1, 59, [&](int m) { return clock(h, m).substr(with.size() + 1); }))});
        forms.push_back(concat({hour_in, colon, union_of({concat({no_minutes, bare}), minutes})}));
        // "3点", "3点30分", "3点05", "15时".
        const Fst mark = union_of({del("\u65f6"), del("\u70b9")});
        const Fst after = concat({opt_spaces(), closure(del("\u5206"))});
        forms.push_back(concat({hour_in, mark, union_of({concat({optional(concat({opt_spaces(), no_minutes})), bare, after}),
                                                         concat({opt_spaces(), minutes, after})})}));
    }
    return block("time", union_of(std::move(forms)), kTime);
}

} // namespace

Fst classify() { return classify_unspaced({money(), measure(), date(), time(), ordinal(), decimal(), cardinal()}); }

Fst verbalize() {
    const std::string minus_word = nth_word(number(-1), 0);
    const std::string di = nth_word(say(words::ordinal::parse("\u7b2c1")), 0);
    const std::string dian = nth_word(say(words::decimal::parse("0.0")), 1);
    const Fst negative = read_field("negative", cross("true", " " + minus_word));
    const Fst fraction = said_after("fractional_part", dian);
    const Fst cardinal = ordered("cardinal", {optional(negative), said("integer")});
    const Fst ordinal = ordered("ordinal", {said_after("integer", di)});
    const Fst decimal = ordered("decimal", {optional(negative), said("integer_part"), fraction, optional(said("quantity"))});
    const Fst money = union_of({ordered("money", {said("integer_part"), said("currency_maj")}),
                                ordered("money", {said("integer_part"), said("currency_maj"), said("fractional_part")}),
                                ordered("money", {said("fractional_part")}),
                                ordered("money", {said("integer_part"), fraction, said("currency_maj")}),
                                ordered("money", {said("integer_part"), optional(fraction), said("quantity"), said("currency_maj")})});
    const Fst measure = union_of({ordered("measure", {optional(negative), said("integer"), said("units")}),
                                  ordered("measure", {optional(negative), said("integer_part"), fraction, said("units")}),
                                  ordered("measure", {optional(negative), said("units"), said("integer")}),
                                  ordered("measure", {optional(negative), said("units"), said("integer_part"), fraction})});
    const Fst date = union_of({ordered("date", {optional(said("year")), optional(said("month")), optional(said("day"))}),
                               unordered("date", {optional(said("year")), said("month"), said("day")})});
    const Fst time = ordered("time", {said("hours"), optional(said("minutes"))});
    // Spoken words stand right next to the characters around them: no space before a class's words.
    std::vector<Fst> tokens{read_name()};
    for (const Fst& cls : {cardinal, ordinal, decimal, money, measure, date, time}) tokens.push_back(compose(cls, concat({del(" "), closure(any_char())})));
    return verbalizer(std::move(tokens));
}

} // namespace textnorm::grammars::zh
