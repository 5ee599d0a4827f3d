#include "tn/de/numbers.hpp"

#include <array>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::de {
namespace {

constexpr std::array<std::string_view, 13> ONES = {"null", "eins", "zwei",   "drei", "vier", "fuenf", "sechs",
                                                   "sieben", "acht", "neun", "zehn", "elf",  "zwoelf"};
constexpr std::array<std::string_view, 7> TEENS = {"dreizehn", "vierzehn", "fuenfzehn", "sechzehn",
                                                   "siebzehn", "achtzehn", "neunzehn"};
constexpr std::array<std::string_view, 10> ONES_IN_COMPOUNDS = {"",      "ein",   "zwei",   "drei", "vier",
                                                                "fuenf", "sechs", "sieben", "acht", "neun"};
constexpr std::array<std::string_view, 8> TENS = {"zwanzig", "dreissig", "vierzig", "fuenfzig",
                                                  "sechzig", "siebzig",  "achtzig", "neunzig"};
struct Scale {
    std::uint64_t value;
    std::string_view singular, plural;
};
constexpr Scale SCALES[] = {{1'000'000'000'000ULL, "billion", "billionen"},
                            {1'000'000'000ULL, "milliarde", "milliarden"},
                            {1'000'000ULL, "million", "millionen"}};
constexpr std::array<std::string_view, 8> ORDINAL_WORDS = {"erste",   "zweite",  "dritte", "vierte",
                                                           "fuenfte", "sechste", "siebte", "achte"};
constexpr std::array<std::string_view, 9> STRONG_ORDINALS = {"nullter",  "erster",   "zweiter", "dritter", "vierter",
                                                             "fuenfter", "sechster", "siebter", "achter"};
constexpr std::uint64_t LIMIT = 1'000'000'000'000'000ULL;

// The words of n with the ending an ordinal of 9 and up takes: "te"/"ter" below 20, "ste"/"ster" above.
std::optional<std::string> ordinal_stem(std::uint32_t n, std::string_view below_twenty, std::string_view above) {
    auto words = number_to_words(n);
    if (!words) return std::nullopt;
    words->append(n < 20 ? below_twenty : above);
    return words;
}

} // namespace

const std::vector<std::string_view> SCALE_WORDS = {"billiarden", "billiarde", "billionen", "billion", "milliarden",
                                                  "milliarde",  "millionen", "million",   "tausend"};

std::string below_hundred_to_words(std::uint32_t n) {
    if (n <= 12) return std::string(ONES[n]);
    if (n <= 19) return std::string(TEENS[n - 13]);
    const std::uint32_t u = n % 10;
    std::string out;
    if (u != 0) out.append(ONES_IN_COMPOUNDS[u]).append("und");
    return out.append(TENS[n / 10 - 2]);
}

std::string below_thousand_to_words(std::uint32_t n) {
    std::string out;
    if (n >= 100) out.append(ONES_IN_COMPOUNDS[n / 100]).append("hundert");
    if (n % 100 != 0) out += below_hundred_to_words(n % 100);
    return out;
}

std::optional<std::string> unsigned_to_words(std::uint64_t n) {
    if (n == 0 || n >= LIMIT) return std::nullopt;
    std::string out;
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out.push_back(' ');
        out.append(part);
    };
    for (const auto& scale : SCALES) {
        if (n < scale.value) continue;
        const auto q = static_cast<std::uint32_t>(n / scale.value);
        n %= scale.value;
        if (q == 1) add("eine "), out.append(scale.singular);
        else add(below_thousand_to_words(q)), out.append(" ").append(scale.plural);
    }
    if (n >= 1000) {
        const auto q = static_cast<std::uint32_t>(n / 1000), r = static_cast<std::uint32_t>(n % 1000);
        add(q == 1 ? std::string("eintausend") : below_thousand_to_words(q) + "tausend");
        if (r >= 1 && r <= 99) {
            out += below_hundred_to_words(r);
            return out;
        }
        n = r;
    }
    if (n > 0) add(below_thousand_to_words(static_cast<std::uint32_t>(n)));
    return out;
}

std::optional<std::string> number_to_words(std::int64_t value) {
    if (value == 0) return std::string("null");
    if (value > 0) return unsigned_to_words(static_cast<std::uint64_t>(value));
    auto words = unsigned_to_words(0 - static_cast<std::uint64_t>(value));
    if (!words) return std::nullopt;
    return "minus " + *words;
}

std::string spell_digits(std::string_view text) { return common::join(digits_to_words(text)); }

std::optional<std::string> ordinal_to_words(std::uint32_t n) {
    if (n < STRONG_ORDINALS.size()) return std::string(STRONG_ORDINALS[n]);
    return ordinal_stem(n, "ter", "ster");
}

namespace cardinal {

Answer parse(std::string_view span) {
    // Group separators count only at group places, and only one kind of them: "1.5" is no whole number.
    const auto number = common::read_whole_number(span, U" .\u00a0");
    if (!number) return std::nullopt;
    auto words = number_to_words(number->value);
    if (!words || !number->negative) return words;
    return "minus " + *words;
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.size() < 2 || s.back() != '.') return std::nullopt;
    const auto value = common::read_u32(s.substr(0, s.size() - 1));
    if (!value || *value == 0) return std::nullopt;
    if (*value <= ORDINAL_WORDS.size()) return std::string(ORDINAL_WORDS[*value - 1]);
    return ordinal_stem(*value, "te", "ste");
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    const auto scaled = common::split_scale_word(s, SCALE_WORDS, false);
    const std::string_view number = scaled ? scaled->number : s;
    const auto decimal = common::read_decimal(number, number.find(','));
    const auto words = decimal ? number_to_words(decimal->whole) : std::nullopt;
    if (!words) return std::nullopt;
    std::string out = decimal->negative ? "minus " : "";
    out.append(*words).append(" komma ").append(spell_digits(decimal->fraction));
    if (scaled) out.append(" ").append(scaled->word);
    return out;
}

} // namespace decimal
} // namespace textnorm::tn::de
