#include "itn/es/common.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::es::ordinal {
namespace {

// m masculine, f feminine, r the shortened masculine ("primer").
struct Ordinal {
    unsigned value;
    char form;
};

const Lazy<WordTable<Ordinal>> TENS_ORDINALS([] {
    return table_from<Ordinal>({{"d\u00e9cimo", {10, 'm'}},         {"d\u00e9cima", {10, 'f'}},
                                {"und\u00e9cimo", {11, 'm'}},       {"und\u00e9cima", {11, 'f'}},
                                {"decimoprimero", {11, 'm'}},       {"decimoprimera", {11, 'f'}},
                                {"decimoprimer", {11, 'r'}},        {"duod\u00e9cimo", {12, 'm'}},
                                {"duod\u00e9cima", {12, 'f'}},      {"decimotercero", {13, 'm'}},
                                {"decimotercera", {13, 'f'}},       {"decimocuarto", {14, 'm'}},
                                {"decimoquinto", {15, 'm'}},        {"decimosexto", {16, 'm'}},
                                {"decimos\u00e9ptimo", {17, 'm'}},  {"decimoctavo", {18, 'm'}},
                                {"decimonoveno", {19, 'm'}},        {"vig\u00e9simo", {20, 'm'}},
                                {"vig\u00e9sima", {20, 'f'}},       {"vigesimosegundo", {22, 'm'}},
                                {"vigesimosegunda", {22, 'f'}},     {"vigesimoctavo", {28, 'm'}},
                                {"trig\u00e9simo", {30, 'm'}},      {"trig\u00e9sima", {30, 'f'}},
                                {"cuadrag\u00e9simo", {40, 'm'}},   {"quincuag\u00e9simo", {50, 'm'}},
                                {"sexag\u00e9simo", {60, 'm'}},     {"septuag\u00e9simo", {70, 'm'}},
                                {"octog\u00e9simo", {80, 'm'}},     {"nonag\u00e9simo", {90, 'm'}},
                                {"cent\u00e9simo", {100, 'm'}},     {"cent\u00e9sima", {100, 'f'}}});
});
const Lazy<WordTable<Ordinal>> UNIT_ORDINALS([] {
    return table_from<Ordinal>({{"primero", {1, 'm'}},   {"primera", {1, 'f'}},    {"primer", {1, 'r'}},
                                {"segundo", {2, 'm'}},   {"segunda", {2, 'f'}},    {"tercero", {3, 'm'}},
                                {"tercera", {3, 'f'}},   {"tercer", {3, 'r'}},     {"cuarto", {4, 'm'}},
                                {"cuarta", {4, 'f'}},    {"quinto", {5, 'm'}},     {"quinta", {5, 'f'}},
                                {"sexto", {6, 'm'}},     {"sexta", {6, 'f'}},      {"s\u00e9ptimo", {7, 'm'}},
                                {"s\u00e9ptima", {7, 'f'}}, {"octavo", {8, 'm'}},  {"octava", {8, 'f'}},
                                {"noveno", {9, 'm'}},    {"novena", {9, 'f'}},     {"und\u00e9cimo", {11, 'm'}},
                                {"und\u00e9cima", {11, 'f'}}});
});

std::string written(unsigned value, char form) {
    const std::string_view indicator = form == 'f' ? ".\u00aa" : form == 'r' ? ".\u1d49\u02b3" : ".\u00ba";
    return concat({std::to_string(value), indicator});
}

std::string join_prefix(std::string_view prefix, const std::string& text) {
    return prefix.empty() ? text : concat({prefix, " ", text});
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    std::string_view prefix;
    std::string_view body = text;
    if (text.starts_with('(')) {
        if (const auto close = text.find(')'); close != std::string::npos) {
            prefix = std::string_view(text).substr(0, close + 1);
            body = trim(std::string_view(text).substr(close + 1));
        }
    }
    // The first nine alone stay words, so no later class reads "cuarto" or "segundo" as a number.
    if (prefix.empty()) {
        const auto* small = find_word(*UNIT_ORDINALS, text);
        if (small && small->value < 10) return text;
    }
    if (const auto* tens = find_word(*TENS_ORDINALS, body)) return join_prefix(prefix, written(tens->value, tens->form));
    // Two words at most: a tens ordinal, then a unit ordinal.
    const auto words = split_white_space(body);
    if (words.size() != 2) return std::nullopt;
    const auto* tens = find_word(*TENS_ORDINALS, words[0]);
    const auto* unit = find_word(*UNIT_ORDINALS, words[1]);
    if (!tens || !unit || unit->value >= 10) return std::nullopt;
    return join_prefix(prefix, written(tens->value + unit->value, unit->form));
}

} // namespace textnorm::itn::es::ordinal
