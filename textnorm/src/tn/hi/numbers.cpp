#include "tn/hi/numbers.hpp"

#include <array>
#include <charconv>

#include "lib/text.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::hi {
namespace {

constexpr std::array<std::string_view, 100> NUMBER_WORDS = {
    "shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau",
    "das", "gyaarah", "baarah", "terah", "chaudah", "pandrah", "solah", "satrah", "atthaarah", "unees",
    "bees", "ikkees", "baees", "teis", "chaubees", "pachchees", "chhabees", "sattaees", "atthaees", "untees",
    "tees", "ikattees", "battees", "taintees", "chautees", "paintees", "chhattees", "saintees", "adtees", "untaalees",
    "chaalis", "iktaalees", "bayaalees", "taintaalees", "chauvaalees", "paintaalees", "chhiyaalees", "saintaalees",
    "adtaalees", "unchaas",
    "pachaas", "ikyaavan", "baavan", "tirpan", "chauvan", "pachpan", "chhappan", "sattaavan", "atthaavan", "unsath",
    "saath", "iksath", "baasath", "tirsath", "chausath", "painsath", "chhiyaasath", "sarsath", "adsath", "unhattar",
    "sattar", "ikhattar", "bahattar", "tihattar", "chauhattar", "pachahattar", "chhihattar", "satahattar",
    "athahattar", "unyaasi",
    "assi", "ikyaasi", "bayaasi", "tiraasi", "chauraasi", "pachaasi", "chhiyaasi", "sataasi", "athaasi", "navaasi",
    "nabbe", "ikyaanbe", "baanbe", "tiraanbe", "chauraanbe", "pachaanbe", "chhiyaanbe", "sataanbe", "athaanbe",
    "ninyaanbe"};
constexpr std::pair<std::uint64_t, std::string_view> SCALES[] = {
    {100'000'000'000ULL, "kharab"}, {1'000'000'000ULL, "arab"}, {10'000'000ULL, "crore"},
    {100'000ULL, "lakh"},           {1'000ULL, "hazaar"}};

// The kharab count may exceed 32 bits; it is read with nested "sau" like any count.
std::string count_to_words(std::uint64_t n) {
    if (n < 100) return std::string(NUMBER_WORDS[n]);
    const std::uint64_t h = n / 100, r = n % 100;
    std::string out = (n <= 9999 ? std::string(NUMBER_WORDS[h]) : count_to_words(h)) + " sau";
    if (r != 0) out.append(" ").append(NUMBER_WORDS[r]);
    return out;
}

} // namespace

std::string hundreds_to_words(std::uint32_t value) { return count_to_words(value); }

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    auto append = [&](std::string_view part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    for (const auto& [divisor, word] : SCALES) {
        if (n < divisor) continue;
        append(count_to_words(n / divisor) + " " + std::string(word));
        n %= divisor;
    }
    if (n >= 100) {
        append(std::string(NUMBER_WORDS[n / 100]) + " sau");
        n %= 100;
    }
    if (n > 0) append(NUMBER_WORDS[n]);
    return out;
}

std::string number_to_words(std::int64_t value) {
    if (value == 0) return std::string(NUMBER_WORDS[0]);
    if (value > 0) return unsigned_to_words(static_cast<std::uint64_t>(value));
    return "rhin " + unsigned_to_words(0 - static_cast<std::uint64_t>(value));
}

std::string spell_digits(std::string_view text) {
    std::string out;
    for (auto word : digits_to_words(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::optional<std::int64_t> read_i64(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::string> grouped_digits(std::string_view text, bool full_stop_groups) {
    // One kind of separator, standing only at valid places; without one the digits are read whole.
    if (text.find(',') != std::string_view::npos) return read_grouped_digits(text, ',', DigitGrouping::indian);
    if (full_stop_groups && text.find('.') != std::string_view::npos)
        return read_grouped_digits(text, '.', DigitGrouping::thousands);
    if (text.find("\u00A0") != std::string_view::npos) return read_grouped_digits(text, U'\u00A0', DigitGrouping::thousands);
    return read_grouped_digits(text, ' ', DigitGrouping::thousands);
}

namespace cardinal {

Answer parse(std::string_view span) {
    std::string_view text = trim(span);
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const auto digits = grouped_digits(text, true);
    if (!digits) return std::nullopt;
    const auto value = read_i64(*digits);
    if (!value) return std::nullopt;
    return (negative ? "rhin " : "") + number_to_words(*value);
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    std::string_view text = trim(span);
    if (text.size() > 3 && (text.ends_with("vaan") || text.ends_with("veen"))) {
        text.remove_suffix(4);
    } else if (text.size() >= 3 && (text.ends_with("th") || text.ends_with("st") || text.ends_with("nd") ||
                                    text.ends_with("rd"))) {
        text.remove_suffix(2);
    } else {
        return std::nullopt;
    }
    const auto value = read_i64(text);
    if (!value || *value == 0) return std::nullopt;
    static constexpr std::string_view ORDINAL_WORDS[] = {"pehla",     "doosra",     "teesra",   "chautha",
                                                         "paanchvaan", "chhathvaan", "saatvaan", "aathvaan",
                                                         "nauvaan",    "dasvaan"};
    if (*value <= 10) return std::string(ORDINAL_WORDS[*value - 1]);
    return number_to_words(*value) + "vaan";
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    std::string_view number = text, scale;
    for (std::string_view word : {"crore", "lakh", "hazaar"}) {
        if (!text.ends_with(word)) continue;
        const auto rest = trim(text.substr(0, text.size() - word.size()));
        if (rest.empty()) continue;
        number = rest;
        scale = word;
        break;
    }
    const auto dot = number.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view whole = number.substr(0, dot), fraction = number.substr(dot + 1);
    const bool negative = whole.starts_with('-');
    if (negative) whole.remove_prefix(1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto value = whole.empty() ? std::optional<std::int64_t>(0) : read_i64(whole);
    if (!value) return std::nullopt;
    std::string out = (negative ? "rhin " : "") + number_to_words(*value) + " dashmlav " + spell_digits(fraction);
    if (!scale.empty()) out.append(" ").append(scale);
    return out;
}

} // namespace decimal
} // namespace textnorm::tn::hi
