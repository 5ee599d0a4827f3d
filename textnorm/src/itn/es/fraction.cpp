#include "itn/es/common.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::es::fraction {
namespace {

const Lazy<WordTable<unsigned>> DENOMINATORS([] {
    return table_from<unsigned>(
        {{"medio", 2},           {"media", 2},           {"medios", 2},           {"medias", 2},
         {"tercio", 3},          {"tercios", 3},         {"cuarto", 4},           {"cuarta", 4},
         {"cuartos", 4},         {"cuartas", 4},         {"quinto", 5},           {"quinta", 5},
         {"quintos", 5},         {"quintas", 5},         {"sexto", 6},            {"sextos", 6},
         {"s\u00e9ptimo", 7},    {"s\u00e9ptimos", 7},   {"octavo", 8},           {"octavos", 8},
         {"noveno", 9},          {"novenos", 9},         {"d\u00e9cimo", 10},     {"d\u00e9cimos", 10},
         {"onceavo", 11},        {"onceavos", 11},       {"doceavo", 12},         {"doceavos", 12},
         {"treceavo", 13},       {"treceavos", 13},      {"catorceavo", 14},      {"catorceavos", 14},
         {"quinceavo", 15},      {"quinceavos", 15},     {"dieciseisavo", 16},    {"dieciseisavos", 16},
         {"diecisieteavo", 17},  {"diecisieteavos", 17}, {"dieciochoavo", 18},    {"dieciochoavos", 18},
         {"diecinueveavo", 19},  {"diecinueveavos", 19}, {"veinteavo", 20},       {"veinteavos", 20},
         {"vig\u00e9simo", 20},  {"vig\u00e9simos", 20}, {"treintavo", 30},       {"treintavos", 30},
         {"cuarentavo", 40},     {"cuarentavos", 40},    {"cincuentavo", 50},     {"cincuentavos", 50}});
});

std::optional<unsigned> digit_value(std::string_view word) {
    constexpr std::string_view DIGITS[] = {"", "un", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
    if (word == "uno" || word == "una") return 1;
    for (unsigned d = 1; d < 10; ++d)
        if (word == DIGITS[d]) return d;
    return std::nullopt;
}

std::optional<unsigned> avo_stem_value(std::string_view stem) {
    if (stem == "cuarentiun") return 41;
    if (stem == "treintaiun" || stem == "treintaun") return 31;
    if (stem == "cientoun") return 101;
    for (std::string_view hundred : {"ciento", "cien"}) {
        if (stem.size() < hundred.size() || !stem.starts_with(hundred)) continue;
        const auto digit = digit_value(stem.substr(hundred.size()));
        if (!digit) return std::nullopt;
        return 100 + *digit;
    }
    return std::nullopt;
}

std::optional<unsigned> denominator_value(std::string_view word) {
    if (const auto* value = find_word(*DENOMINATORS, word)) return *value;
    for (std::string_view ending : {"avos", "avo", "avas", "ava"})
        if (word.ends_with(ending)) return avo_stem_value(word.substr(0, word.size() - ending.size()));
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse_simple(std::string_view lowered) {
    const auto words = split_white_space(lowered);
    if (words.size() < 2) return std::nullopt;
    const auto denominator = denominator_value(words.back());
    if (!denominator) return std::nullopt;
    const std::string numerator_text = join_words(words, 0, words.size() - 1);
    const auto numerator = numerator_text == "un" || numerator_text == "una" || numerator_text == "uno"
                               ? std::optional<std::string>("1")
                               : read(numerator_text);
    if (!numerator) return std::nullopt;
    return concat({*numerator, "/", std::to_string(*denominator)});
}

Answer parse(std::string_view span) {
    const std::string lowered = lower(trim(span));
    // The everyday halves, quarters and thirds stay words.
    for (std::string_view word : {"medio", "media", "un medio", "una media", "un cuarto", "una cuarta", "un tercio"})
        if (lowered == word) return lowered;
    std::string_view text = lowered;
    const std::string_view sign = cut_menos(text);
    if (const auto parts = split_first(text, " y ")) {
        const auto whole = read(parts->first);
        // A lone "medio" is the half of the whole number before it.
        if (whole && (parts->second == "medio" || parts->second == "media")) return concat({sign, *whole, " 1/2"});
        const auto part = whole ? parse_simple(parts->second) : std::nullopt;
        if (part) return concat({sign, *whole, " ", *part});
    }
    const auto simple = parse_simple(text);
    if (!simple) return std::nullopt;
    return concat({sign, *simple});
}

} // namespace textnorm::itn::es::fraction
