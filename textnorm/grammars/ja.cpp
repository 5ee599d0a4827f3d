// The Japanese grammar set. Number words come from the procedural verbalizer: every group of four
// digits is read by calling it (so the fused readings such as "sanbyaku" and "hassen" are its own),
// the group words "man" and "oku" are read off its answers, and a count of "man" before "oku" is
// nested as it nests it. Day, hour and minute readings, irregular ones included, are its too.
#include "ja.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lib/building.hpp"
#include "tn/classes.hpp"
#include "tn/ja/numbers.hpp"

namespace textnorm::grammars::ja {
namespace {

namespace words = ::textnorm::tn::ja;

// Class costs follow the procedural chain's order; every class has its own cost.
constexpr float kDate = 0.20f, kTime = 0.25f, kOrdinal = 0.45f, kDecimal = 0.50f, kCardinal = 0.55f;

std::string say(const std::optional<std::string>& w) { return w.value_or(std::string()); }
std::string number(long long n) { return say(words::number_to_words(n)); }
std::string group_word(long long n) { return nth_word(number(n), 1); }

std::string below(int q) { return words::below_ten_thousand_to_words(static_cast<unsigned>(q)); }
Fst group4(bool lead, const std::string& after) { return four_digit_group(below, lead, after); }

// Digit strings of up to sixteen digits after leading zeros, to LS words; "zero" for zero.
const Fst& number_ls() {
    static const Fst fst = [] {
        const std::string man = group_word(10000), oku = group_word(100000000);
        const Fst units = group4(false, "");
        // Below 10^16 the count before "oku" may itself hold "man": "ichi man go sen oku".
        const Fst oku_after_man = concat({group4(false, ""), insert(ls(oku))});
        const Fst positive = union_of({group4(true, ""), concat({group4(true, man), units}),
                                       concat({group4(true, oku), group4(false, man), units}),
                                       concat({group4(true, man), oku_after_man, group4(false, man), units})});
        return whole_number_ls(positive, number(0));
    }();
    return fst;
}

Fst spell_ls() { return grammars::spell_ls(words::spell_digits); }

Fst value_of(const Fst& written) { return compose(written, number_ls()); }

const std::vector<std::string> kSeparators = {" ", ",", ".", "\u00a0"};

// ---- cardinal, ordinal, decimal -----------------------------------------------------------------

Fst cardinal() {
    return block("cardinal", concat({optional(negative_sign()), field("integer", value_of(written_whole(kSeparators)))}), kCardinal);
}

Fst ordinal() {
    const Fst positive = value_of(minus(plus(digit()), plus(accept("0"))));
    Pairs suffixes;
    for (std::string_view s : {"st", "nd", "rd", "th"}) suffixes.emplace_back(std::string(s), "");
    return block("ordinal", union_of({concat({del("\u7b2c"), field("integer", positive)}), concat({field("integer", positive), string_map(suffixes)})}),
                 kOrdinal);
}

Fst decimal() {
    const Fst whole = union_of({value_of(plus(digit())), insert(ls(number(0)))});
    const auto with = [&](std::string_view mark) {
        return concat({optional(negative_sign()), field("integer_part", whole), del(mark), field("fractional_part", spell_ls())});
    };
    // A comma at a group place groups thousands ("1,000" is the cardinal's); elsewhere it is the mark.
    const Fst group_place = concat({digit(), up_to(digit(), 2), accept(","), digit(), digit(), digit()});
    const Fst comma_shape = minus(concat({optional(accept("-")), closure(digit()), accept(","), plus(digit())}), group_place);
    Pairs scales;
    for (long long n : {100000000LL, 10000LL}) scales.emplace_back(group_word(n), ls(group_word(n)));
    const Fst quantity = concat({opt_spaces(), field("quantity", string_map(scales))});
    return block("decimal", concat({union_of({with("."), compose(comma_shape, with(","))}), optional(quantity)}), kDecimal);
}

// ---- date and time ------------------------------------------------------------------------------

Fst day_field() {
    return tag_field("day", valued(1, 31, [](int d) { return words::date::day_to_words(static_cast<std::uint32_t>(d)); }));
}
Fst month_field() {
    return tag_field("month", valued(1, 12, [](int m) { return words::date::month_to_words(static_cast<std::uint32_t>(m)); }));
}
// A year of any 32-bit value, then "nen".
Fst year_field(const Fst& digits_in) {
    static const Fst years = optimize(compose(bounded_digits("4294967295"), number_ls()));
    const std::string nen = nth_word(say(words::date::parse("2000年1月1日")), 2);
    return field("year", concat({compose(digits_in, years), insert(ls(nen))}));
}

Fst date() {
    Pairs decades;
    for (int y = 1000; y <= 9990; y += 10)
        if (const auto spoken = words::date::parse(str(y) + "s")) decades.emplace_back(str(y) + "s", *spoken);
    const Fst decade = tag_field("year", string_map(decades));
    // "2024年1月5日", the day's mark optional.
    const Fst kanji = concat({year_field(plus(digit())), del("\u5e74"), month_field(), del("\u6708"), day_field(), optional(del("\u65e5"))});
    // "2024-01-05", "2024/1/5": the year first, at 32 or more.
    const Fst year_first = compose(minus(plus(digit()), bounded_digits("31")), plus(digit()));
    std::vector<Fst> numeric;
    for (std::string_view sep : {"/", "-"})
        numeric.push_back(concat({year_field(year_first), del(sep), month_field(), del(sep), day_field()}));
    const Fst english = english_month_first([](int m) { return tag_field("month", insert(words::date::month_to_words(static_cast<std::uint32_t>(m + 1)))); },
                                            day_field(), year_field(plus(digit())));
    // An English date puts its year first when spoken.
    return union_of({block("date", union_of({decade, kanji, union_of(std::move(numeric))}), kDate), unordered_block("date", english, kDate)});
}

Fst time() {
    const auto clock = [](int h, int m) { return words::time::time_to_words(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(m)); };
    const Fst no_minutes = concat({leading_zeros(), del("0")});
    std::vector<Fst> forms;
    const Fst colon = concat({opt_spaces(), del(":"), opt_spaces()});
    for (int h = 0; h < 24; ++h) {
        const Fst hour_in = valued(h, h, [](int) { return std::string(); });
        const Fst hours = tag_field("hours", insert(clock(h, 0)));
        const Fst minutes = tag_field("minutes", valued(1, 59, [&](int m) { return clock(h, m).substr(clock(h, 0).size() + 1); }));
        const Fst after = union_of({no_minutes, minutes});
        forms.push_back(concat({hour_in, hours, colon, after}));
        // "8時", "8時30分", "8時30".
        forms.push_back(concat({hour_in, hours, del("\u6642"), optional(concat({after, optional(del("\u5206"))}))}));
    }
    return block("time", union_of(std::move(forms)), kTime);
}

} // namespace

Fst classify() { return classify_unspaced({date(), time(), ordinal(), decimal(), cardinal()}); }

Fst verbalize() {
    const std::string minus_word = nth_word(number(-1), 0);
    const std::string dai = nth_word(say(words::ordinal::parse("\u7b2c1")), 0);
    const std::string ten = nth_word(say(words::decimal::parse("0.0")), 1);
    const Fst negative = read_field("negative", cross("true", " " + minus_word));
    const Fst cardinal = ordered("cardinal", {optional(negative), said("integer")});
    const Fst ordinal = ordered("ordinal", {said_after("integer", dai)});
    const Fst decimal = ordered("decimal", {optional(negative), said("integer_part"), said_after("fractional_part", ten), optional(said("quantity"))});
    const Fst date = union_of({ordered("date", {said("year"), said("month"), said("day")}), ordered("date", {said("year")}),
                               unordered("date", {optional(said("year")), said("month"), said("day")})});
    const Fst time = ordered("time", {said("hours"), optional(said("minutes"))});
    // Spoken words stand right next to the characters around them: no space before a class's words.
    std::vector<Fst> tokens{read_name()};
    for (const Fst& cls : {cardinal, ordinal, decimal, date, time}) tokens.push_back(compose(cls, concat({del(" "), closure(any_char())})));
    return verbalizer(std::move(tokens));
}

} // namespace textnorm::grammars::ja
