#include "itn/de/common.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::de::fraction {
namespace {

const Lazy<WordTable<std::int64_t>> DENOMINATORS([] {
    return table_from<std::int64_t>(
        {{"halb", 2},          {"halbe", 2},          {"halbes", 2},         {"halber", 2},
         {"halben", 2},        {"halbem", 2},         {"drittel", 3},        {"drittels", 3},
         {"viertel", 4},       {"viertels", 4},       {"f\u00fcnftel", 5},   {"f\u00fcnftels", 5},
         {"sechstel", 6},      {"sechstels", 6},      {"siebtel", 7},        {"siebtels", 7},
         {"achtel", 8},        {"achtels", 8},        {"neuntel", 9},        {"neuntels", 9},
         {"zehntel", 10},      {"zehntels", 10},      {"elftel", 11},        {"elftels", 11},
         {"zw\u00f6lftel", 12}, {"zw\u00f6lftels", 12}, {"dreizehntel", 13},  {"vierzehntel", 14},
         {"f\u00fcnfzehntel", 15}, {"sechzehntel", 16}, {"siebzehntel", 17}, {"achtzehntel", 18},
         {"neunzehntel", 19},  {"zwanzigstel", 20},   {"drei\u00dfigstel", 30}, {"dreissigstel", 30},
         {"vierzigstel", 40},  {"f\u00fcnfzigstel", 50}, {"sechzigstel", 60}, {"siebzigstel", 70},
         {"achtzigstel", 80},  {"neunzigstel", 90},   {"hundertstel", 100},  {"nulltel", 0}});
});

std::optional<__int128> numerator(std::string_view text) {
    if (text == "null") return 0;
    return cardinal::words_to_number(text);
}

} // namespace

std::optional<__int128> denominator_value(std::string_view word) {
    const auto* value = find_word(*DENOMINATORS, word);
    if (!value) return std::nullopt;
    return *value;
}

std::optional<std::string> parse_simple(std::string_view lowered) {
    const auto tokens = split_white_space(lowered);
    const std::size_t n = tokens.size();
    if (n == 0) return std::nullopt;
    if (n >= 3 && tokens.back().ends_with("stel")) {
        for (std::size_t i = 1; n - i >= 2; ++i) {
            std::string spoken = join_words(tokens, i, n);
            spoken.resize(spoken.size() - 4);
            const auto denominator = cardinal::words_to_number(spoken);
            if (!denominator) continue;
            const auto top = numerator(join_words(tokens, 0, i));
            if (top) return concat({to_decimal(*top), "/", to_decimal(*denominator)});
        }
    }
    if (n == 2) {
        const auto denominator = denominator_value(tokens[1]);
        const auto top = denominator ? numerator(tokens[0]) : std::nullopt;
        if (top) return concat({to_decimal(*top), "/", to_decimal(*denominator)});
    }
    return std::nullopt;
}

Answer parse(std::string_view text) {
    const std::string lowered = lower(trim(text));
    std::string_view rest = lowered;
    const std::string_view sign = cut_minus(rest) ? "-" : "";
    if (auto simple = parse_simple(rest)) return concat({sign, *simple});
    const auto tokens = split_white_space(rest);
    const std::size_t n = tokens.size();
    if (n <= 2 || !denominator_value(tokens.back())) return std::nullopt;
    const auto part = parse_simple(join_words(tokens, n - 2, n));
    const auto whole = part ? cardinal::words_to_number(join_words(tokens, 0, n - 2)) : std::nullopt;
    if (!whole) return std::nullopt;
    return concat({sign, to_decimal(*whole), " ", *part});
}

} // namespace textnorm::itn::de::fraction
