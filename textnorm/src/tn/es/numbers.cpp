#include "tn/es/numbers.hpp"

#include <array>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::es {
namespace {

constexpr std::array<std::string_view, 30> UNITS = {
    "cero",      "uno",       "dos",        "tres",         "cuatro",      "cinco",      "seis",      "siete",
    "ocho",      "nueve",     "diez",       "once",         "doce",        "trece",      "catorce",   "quince",
    "dieciseis", "diecisiete", "dieciocho", "diecinueve",   "veinte",      "veintiuno",  "veintidos", "veintitres",
    "veinticuatro", "veinticinco", "veintiseis", "veintisiete", "veintiocho", "veintinueve"};
constexpr std::array<std::string_view, 7> TENS = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                                  "setenta", "ochenta",  "noventa"};
constexpr std::array<std::string_view, 9> HUNDREDS = {"ciento",     "doscientos",  "trescientos",
                                                      "cuatrocientos", "quinientos", "seiscientos",
                                                      "setecientos", "ochocientos", "novecientos"};
struct Scale {
    std::string_view singular;
    std::uint64_t value;
    std::string_view plural;
};
constexpr Scale SCALES[] = {{"billon", 1'000'000'000'000ULL, "billones"},
                            {"millon", 1'000'000ULL, "millones"},
                            {"mil", 1'000ULL, "mil"}};
constexpr std::array<std::string_view, 20> MASCULINE = {
    "primero",  "segundo",   "tercero",       "cuarto",       "quinto",        "sexto",       "septimo",
    "octavo",   "noveno",    "decimo",        "undecimo",     "duodecimo",     "decimotercero", "decimocuarto",
    "decimoquinto", "decimosexto", "decimoseptimo", "decimoctavo", "decimonoveno", "vigesimo"};
constexpr std::array<std::string_view, 20> FEMININE = {
    "primera",  "segunda",   "tercera",       "cuarta",       "quinta",        "sexta",       "septima",
    "octava",   "novena",    "decima",        "undecima",     "duodecima",     "decimotercera", "decimocuarta",
    "decimoquinta", "decimosexta", "decimoseptima", "decimoctava", "decimonovena", "vigesima"};

// "menos" in front of the words of a value read from a sign and digits.
Answer signed_words(bool negative, std::int64_t value) {
    auto words = number_to_words(value);
    if (!words || !negative) return words;
    return "menos " + *words;
}

} // namespace

const std::vector<std::string_view> DECIMAL_SCALE_WORDS = {"billones", "billon", "mil millones", "millones", "millon", "mil"};

std::string below_thousand_to_words(std::uint32_t n) {
    const std::uint32_t r = n % 100;
    if (n == 100) return "cien";
    std::string out;
    if (n > 100) {
        out = HUNDREDS[n / 100 - 1];
        if (r == 0) return out;
        out.push_back(' ');
    }
    if (r == 0) return out;
    if (r <= 29) return out.append(UNITS[r]);
    out.append(TENS[r / 10 - 3]);
    if (r % 10 != 0) out.append(" y ").append(UNITS[r % 10]);
    return out;
}

std::optional<std::string> unsigned_to_words(std::uint64_t n) {
    if (n == 0) return std::nullopt;
    std::string out;
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out.push_back(' ');
        out.append(part);
    };
    for (const auto& scale : SCALES) {
        if (n < scale.value) continue;
        const std::uint64_t q = n / scale.value;
        n %= scale.value;
        // The hundreds table ends at novecientos: a count of a thousand has no words here.
        if (q >= 1000) return std::nullopt;
        if (scale.value == 1000) {
            add(q == 1 ? std::string("mil") : below_thousand_to_words(static_cast<std::uint32_t>(q)) + " mil");
        } else if (q == 1) {
            add("un "), out.append(scale.singular);
        } else {
            add(below_thousand_to_words(static_cast<std::uint32_t>(q))), out.append(" ").append(scale.plural);
        }
    }
    if (n > 0) add(below_thousand_to_words(static_cast<std::uint32_t>(n)));
    return out;
}

std::optional<std::string> number_to_words(std::int64_t value) {
    if (value == 0) return std::string("cero");
    if (value > 0) return unsigned_to_words(static_cast<std::uint64_t>(value));
    auto words = unsigned_to_words(0 - static_cast<std::uint64_t>(value));
    if (!words) return std::nullopt;
    return "menos " + *words;
}

std::string spell_digits(std::string_view text) { return common::join(digits_to_words(text)); }

std::string apocopate_uno(std::string words) {
    if (words == "uno" || common::ends_with(words, " uno") || common::ends_with(words, "iuno")) words.pop_back();
    return words;
}

namespace cardinal {

Answer parse(std::string_view span) {
    // Group separators count only at group places, and only one kind of them: "1,000.5" is no whole number.
    const auto number = common::read_whole_number(span, U" ,.\u00a0");
    if (!number) return std::nullopt;
    return signed_words(number->negative, number->value);
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    const std::size_t length = s.size();
    if (length < 2) return std::nullopt;
    struct Ending {
        std::string_view text;
        bool feminine;
    };
    static constexpr Ending ENDINGS[] = {{".a", true},  {".as", true}, {".o", false}, {".os", false}, {".er", false},
                                         {"er", false}, {"os", false}, {"as", true},  {"a", true},    {"o", false}};
    for (const auto& ending : ENDINGS) {
        if (!common::ends_with(s, ending.text)) continue;
        const auto value = common::read_i64(s.substr(0, length - ending.text.size()));
        if (!value || *value == 0) return std::nullopt;
        if (*value <= 20) return std::string((ending.feminine ? FEMININE : MASCULINE)[*value - 1]);
        return number_to_words(*value);
    }
    return std::nullopt;
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    const auto scaled = common::split_scale_word(s, DECIMAL_SCALE_WORDS, false);
    const std::string_view number = scaled ? scaled->number : s;
    // The comma is the mark unless a full stop stands too; then the full stop is tried.
    const bool comma_only = number.find(',') != std::string_view::npos && number.find('.') == std::string_view::npos;
    const auto decimal = common::read_decimal(number, number.find(comma_only ? ',' : '.'));
    auto words = decimal ? signed_words(decimal->negative, decimal->whole) : std::nullopt;
    if (!words) return std::nullopt;
    words->append(" coma ").append(spell_digits(decimal->fraction));
    if (scaled) words->append(" ").append(scaled->word);
    return words;
}

} // namespace decimal
} // namespace textnorm::tn::es
