#include <algorithm>

#include "itn/es/common.hpp"
#include "itn/word_tables.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::es {
namespace cardinal {
namespace {

constexpr u128 E9 = 1'000'000'000;

const Lazy<WordTable<u128>> SCALE_WORDS([] {
    return table_from<u128>({{"mil", 1000},
                             {"mill\u00f3n", 1'000'000},
                             {"millones", 1'000'000},
                             {"millardo", E9},
                             {"millardos", E9},
                             {"bill\u00f3n", E9 * 1000},
                             {"billones", E9 * 1000},
                             {"trill\u00f3n", E9 * E9},
                             {"trillones", E9 * E9},
                             {"cuatrill\u00f3n", E9 * E9 * 1'000'000},
                             {"cuatrillones", E9 * E9 * 1'000'000},
                             {"MIL_MILLONES", E9},
                             {"MIL_BILLONES", E9 * 1'000'000},
                             {"MIL_TRILLONES", E9 * E9 * 1000}});
});
const Lazy<WordTable<u128>> UNIT_WORDS([] {
    return table_from<u128>(
        {{"cero", 0},           {"uno", 1},              {"un", 1},               {"una", 1},
         {"dos", 2},            {"tres", 3},             {"cuatro", 4},           {"cinco", 5},
         {"seis", 6},           {"siete", 7},            {"ocho", 8},             {"nueve", 9},
         {"diez", 10},          {"once", 11},            {"doce", 12},            {"trece", 13},
         {"catorce", 14},       {"quince", 15},          {"diecis\u00e9is", 16},  {"diecisiete", 17},
         {"dieciocho", 18},     {"diecinueve", 19},      {"veinte", 20},          {"veinti\u00fan", 21},
         {"veintiuno", 21},     {"veintiuna", 21},       {"veintid\u00f3s", 22},  {"veintitr\u00e9s", 23},
         {"veinticuatro", 24},  {"veinticinco", 25},     {"veintis\u00e9is", 26}, {"veintisiete", 27},
         {"veintiocho", 28},    {"veintinueve", 29}});
});
const Lazy<WordTable<u128>> TENS_WORDS([] {
    return table_from<u128>({{"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"sesenta", 60},
                             {"setenta", 70}, {"ochenta", 80}, {"noventa", 90}});
});
const Lazy<WordTable<u128>> HUNDREDS_WORDS([] {
    return table_from<u128>({{"cien", 100},          {"ciento", 100},         {"doscientos", 200},
                             {"doscientas", 200},    {"trescientos", 300},    {"trescientas", 300},
                             {"cuatrocientos", 400}, {"cuatrocientas", 400},  {"quinientos", 500},
                             {"quinientas", 500},    {"seiscientos", 600},    {"seiscientas", 600},
                             {"setecientos", 700},   {"setecientas", 700},    {"ochocientos", 800},
                             {"ochocientas", 800},   {"novecientos", 900},    {"novecientas", 900}});
});

// Where a group of words between scale words stands: each word may only follow the ones before it.
enum class Stage { start, hundreds, tens, after_y, done };

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::optional<u128> words_to_number(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (text == "cero") return 0;
    std::string joined = replace_all(std::string(text), "mil trillones", "MIL_TRILLONES");
    joined = replace_all(std::move(joined), "mil billones", "MIL_BILLONES");
    joined = replace_all(std::move(joined), "mil millones", "MIL_MILLONES");
    u128 total = 0, current = 0;
    Stage stage = Stage::start;
    bool any = false;
    for (auto word : split_white_space(joined)) {
        const u128 multiplier = current > 1 ? current : 1;
        if (const auto* scale = find_word(*SCALE_WORDS, word)) {
            if (stage == Stage::after_y) return std::nullopt;
            if (*scale == 1000) {
                current = multiplier * 1000;
            } else {
                total += *scale * multiplier;
                current = 0;
            }
            stage = Stage::start;
        } else if (const auto* hundreds = find_word(*HUNDREDS_WORDS, word)) {
            if (stage != Stage::start) return std::nullopt;
            current += *hundreds;
            stage = Stage::hundreds;
        } else if (const auto* tens = find_word(*TENS_WORDS, word)) {
            if (stage != Stage::start && stage != Stage::hundreds) return std::nullopt;
            current += *tens;
            stage = Stage::tens;
        } else if (word == "y") {
            if (stage != Stage::tens) return std::nullopt;
            stage = Stage::after_y;
        } else if (const auto* unit = find_word(*UNIT_WORDS, word); unit && *unit > 0) {
            const bool digit = *unit < 10;
            if (stage == Stage::after_y ? !digit : stage != Stage::start && stage != Stage::hundreds)
                return std::nullopt;
            current += *unit;
            stage = Stage::done;
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any || stage == Stage::after_y) return std::nullopt;
    const u128 value = total + current;
    if (value == 0) return std::nullopt;
    return value;
}

const WordTable<u128>& tens_words() { return *TENS_WORDS; }
const WordTable<u128>& hundreds_words() { return *HUNDREDS_WORDS; }

bool has_hundreds_or_scale_word(std::string_view text) {
    for (auto word : split_white_space(text))
        if (word != "MIL_MILLONES" && word != "MIL_BILLONES" && word != "MIL_TRILLONES" &&
            (find_word(*HUNDREDS_WORDS, word) || find_word(*SCALE_WORDS, word)))
            return true;
    return false;
}

namespace {

bool is_number_word(std::string_view word) {
    if (word == "y" || word == "menos" || word == "entre") return true;
    if (find_word(*HUNDREDS_WORDS, word) || find_word(*TENS_WORDS, word)) return true;
    if (find_word(*SCALE_WORDS, word) && !word.starts_with("MIL_")) return true;
    const auto* unit = find_word(*UNIT_WORDS, word);
    return unit && *unit >= 10;
}

bool is_digit_word(std::string_view text) {
    return std::find(DIGIT_WORDS->begin(), DIGIT_WORDS->end(), text) != DIGIT_WORDS->end();
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    if (text.size() > 1) {
        if (text.starts_with(", ")) {
            const std::string_view rest = std::string_view(text).substr(2);
            if (is_digit_word(rest)) return text;
            const auto value = read(rest);
            if (!value) return std::nullopt;
            return concat({", ", *value});
        }
        if (text.size() >= 6 && text.starts_with("entre ") && text.find(" y ") != std::string::npos) {
            const auto parts = split_first(std::string_view(text).substr(6), " y ");
            const auto a = read(parts->first);
            const auto b = a ? read(parts->second) : std::nullopt;
            if (!b) return std::nullopt;
            return concat({"entre ", *a, " y ", *b});
        }
    }
    if (is_digit_word(text)) return text;
    if (text.find(' ') != std::string::npos) {
        const auto words = split_white_space(text);
        if (std::none_of(words.begin(), words.end(), is_number_word)) return std::nullopt;
        if (split_words_except_y(text).size() > 3 && !has_hundreds_or_scale_word(text)) return std::nullopt;
    }
    std::string_view body = text;
    const std::string_view sign = cut_menos(body);
    const auto value = read(body);
    if (!value) return std::nullopt;
    return concat({sign, *value});
}

} // namespace cardinal

std::optional<std::string> read(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    return to_decimal(*value);
}

std::optional<char> digit_char(std::string_view word) {
    constexpr std::string_view DIGITS[] = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
    if (word == "un" || word == "una") return '1';
    for (std::size_t d = 0; d < 10; ++d)
        if (word == DIGITS[d]) return static_cast<char>('0' + d);
    return std::nullopt;
}

std::string_view cut_menos(std::string_view& text) { return cut_word_prefix(text, "menos") ? "-" : ""; }

} // namespace textnorm::itn::es
