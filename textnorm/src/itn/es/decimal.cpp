#include "itn/es/common.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::es::decimal {
namespace {

const Lazy<WordTable<unsigned>> SMALL_NUMBERS([] {
    return table_from<unsigned>(
        {{"cero", 0},          {"un", 1},            {"uno", 1},              {"una", 1},          {"dos", 2},
         {"tres", 3},          {"cuatro", 4},        {"cinco", 5},            {"seis", 6},         {"siete", 7},
         {"ocho", 8},          {"nueve", 9},         {"diez", 10},            {"once", 11},        {"doce", 12},
         {"trece", 13},        {"catorce", 14},      {"quince", 15},          {"diecis\u00e9is", 16},
         {"diecisiete", 17},   {"dieciocho", 18},    {"diecinueve", 19},      {"veinte", 20},
         {"veinti\u00fan", 21}, {"veintiuno", 21},   {"veintid\u00f3s", 22},  {"veintitr\u00e9s", 23},
         {"veinticuatro", 24}, {"veinticinco", 25},  {"veintis\u00e9is", 26}, {"veintisiete", 27},
         {"veintiocho", 28},   {"veintinueve", 29}});
});

constexpr std::string_view SCALE_SUFFIXES[] = {"mill\u00f3n",      "millones",     "millardo", "millardos",
                                               "bill\u00f3n",      "billones",     "cuatrill\u00f3n",
                                               "cuatrillones",     "trill\u00f3n", "trillones"};

const unsigned* unit_digit(const std::vector<std::string_view>& words, std::size_t i) {
    if (i >= words.size()) return nullptr;
    const auto* value = find_word(*SMALL_NUMBERS, words[i]);
    return value && *value >= 1 && *value <= 9 ? value : nullptr;
}

// "y" and a unit at words i and i + 1.
const unsigned* y_unit(const std::vector<std::string_view>& words, std::size_t i) {
    return i < words.size() && words[i] == "y" ? unit_digit(words, i + 1) : nullptr;
}

std::pair<std::string_view, std::string_view> split_scale_suffix(std::string_view text) {
    text = trim(text);
    if (text.size() < 7) return {text, {}};
    for (auto scale : SCALE_SUFFIXES)
        if (const auto rest = before_suffix(text, scale)) return {*rest, scale};
    return {text, {}};
}

std::optional<std::string> whole_part(std::string_view text) {
    return text == "cero" ? std::optional<std::string>("0") : read(text);
}

Answer with_mark(std::string_view text, std::string_view spoken_mark, std::string_view mark) {
    const auto parts = split_first(text, spoken_mark);
    if (!parts) return std::nullopt;
    const auto whole = whole_part(parts->first);
    const auto [rest, scale] = split_scale_suffix(parts->second);
    const auto digits = whole ? fraction_digits(rest) : std::nullopt;
    if (!digits) return std::nullopt;
    if (scale.empty()) return concat({*whole, mark, *digits});
    return concat({*whole, mark, *digits, " ", scale});
}

Answer unsigned_parse(std::string_view text) {
    if (auto comma = with_mark(text, " coma ", ",")) return comma;
    if (auto point = with_mark(text, " punto ", ".")) return point;
    std::string_view rest = text;
    if (cut_word_prefix(rest, "punto"))
        if (const auto digits = fraction_digits(trim(rest))) return concat({".", *digits});
    const auto words = split_white_space(text);
    if (words.size() == 2) {
        for (auto scale : SCALE_SUFFIXES) {
            if (words[1] != scale) continue;
            const auto whole = whole_part(words[0]);
            if (!whole) return std::nullopt;
            return concat({*whole, " ", scale});
        }
    }
    for (auto scale : SCALE_SUFFIXES) {
        const auto before = before_suffix(text, scale);
        if (!before || before->empty() || before->find(' ') == std::string_view::npos) continue;
        const auto whole = read(*before);
        if (!whole) return std::nullopt;
        return concat({*whole, " ", scale});
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> fraction_digits(std::string_view text) {
    const auto words = split_white_space(text);
    if (words.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < words.size();) {
        const auto word = words[i];
        if (const auto* hundreds = find_word(cardinal::hundreds_words(), word)) {
            auto group = static_cast<unsigned>(*hundreds);
            std::size_t used = 1;
            const auto* tens = i + 1 < words.size() ? find_word(cardinal::tens_words(), words[i + 1]) : nullptr;
            const auto* small = i + 1 < words.size() ? find_word(*SMALL_NUMBERS, words[i + 1]) : nullptr;
            if (tens) {
                group += static_cast<unsigned>(*tens);
                used = 2;
                if (const auto* unit = y_unit(words, i + 2)) {
                    group += *unit;
                    used = 4;
                }
            } else if (small && *small >= 1) {
                group += *small;
                used = 2;
            } else if (const auto* unit = y_unit(words, i + 1)) {
                group += *unit;
                used = 3;
            }
            out += std::to_string(group);
            i += used;
        } else if (const auto* tens = find_word(cardinal::tens_words(), word)) {
            const auto* unit = y_unit(words, i + 1);
            out += std::to_string(static_cast<unsigned>(*tens) + (unit ? *unit : 0));
            i += unit ? 3 : 1;
        } else if (const auto* small = find_word(*SMALL_NUMBERS, word)) {
            out += std::to_string(*small);
            i += 1;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

Answer parse(std::string_view span) {
    const std::string lowered = lower(trim(span));
    std::string_view text = lowered;
    const std::string_view sign = cut_menos(text);
    const auto number = unsigned_parse(text);
    if (!number) return std::nullopt;
    return concat({sign, *number});
}

} // namespace textnorm::itn::es::decimal
