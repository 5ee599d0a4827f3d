#include "tn/de/numbers.hpp"

#include <array>
#include <charconv>

#include "lib/text.hpp"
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

template <typename T>
std::optional<T> read_digits(std::string_view digits) {
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The words of n with the ending an ordinal of 9 and up takes: "te"/"ter" below 20, "ste"/"ster" above.
std::optional<std::string> ordinal_stem(std::uint32_t n, std::string_view below_twenty, std::string_view above) {
    auto words = number_to_words(n);
    if (!words) return std::nullopt;
    words->append(n < 20 ? below_twenty : above);
    return words;
}

} // namespace

bool all_ascii_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::int64_t> read_i64(std::string_view digits) { return read_digits<std::int64_t>(digits); }
std::optional<std::uint32_t> read_u32(std::string_view digits) { return read_digits<std::uint32_t>(digits); }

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

std::string spell_digits(std::string_view text) {
    std::string out;
    for (auto word : digits_to_words(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

std::optional<std::string> ordinal_to_words(std::uint32_t n) {
    if (n < STRONG_ORDINALS.size()) return std::string(STRONG_ORDINALS[n]);
    return ordinal_stem(n, "ter", "ster");
}

namespace cardinal {

Answer parse(std::string_view span) {
    std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Group separators count only at group places, and only one kind of them: "1.5" is no whole number.
    std::optional<char32_t> separator;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c >= U'0' && c <= U'9') continue;
        if (c != U' ' && c != U'.' && c != U'\u00a0') return std::nullopt;
        if (separator && *separator != c) return std::nullopt;
        separator = c;
    }
    const auto digits = separator ? read_grouped_digits(text, *separator, DigitGrouping::thousands)
                                  : std::optional<std::string>(std::string(text));
    if (!digits) return std::nullopt;
    const auto value = read_digits<std::int64_t>(*digits);
    if (!value) return std::nullopt;
    auto words = number_to_words(*value);
    if (!words || !negative) return words;
    return "minus " + *words;
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.size() < 2 || s.back() != '.') return std::nullopt;
    const auto value = read_digits<std::uint32_t>(s.substr(0, s.size() - 1));
    if (!value || *value == 0) return std::nullopt;
    if (*value <= ORDINAL_WORDS.size()) return std::string(ORDINAL_WORDS[*value - 1]);
    return ordinal_stem(*value, "te", "ste");
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    static constexpr std::string_view SCALE_WORDS[] = {"billiarden", "billiarde", "billionen",
                                                       "billion",    "milliarden", "milliarde",
                                                       "millionen",  "million",    "tausend"};
    std::string_view number = s, scale;
    for (auto word : SCALE_WORDS) {
        if (s.size() < word.size() || s.substr(s.size() - word.size()) != word) continue;
        const std::string_view rest = trim(s.substr(0, s.size() - word.size()));
        if (rest.empty()) continue;
        number = rest;
        scale = word;
        break;
    }
    const std::size_t comma = number.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view whole = number.substr(0, comma);
    const std::string_view fraction = number.substr(comma + 1);
    const bool negative = !whole.empty() && whole.front() == '-';
    if (negative) whole.remove_prefix(1);
    if (!all_ascii_digits(whole) || fraction.empty() || !all_ascii_digits(fraction)) return std::nullopt;
    const auto value = whole.empty() ? std::optional<std::int64_t>(0) : read_digits<std::int64_t>(whole);
    if (!value) return std::nullopt;
    const auto words = number_to_words(*value);
    if (!words) return std::nullopt;
    std::string out = negative ? "minus " : "";
    out.append(*words).append(" komma ").append(spell_digits(fraction));
    if (!scale.empty()) out.append(" ").append(scale);
    return out;
}

} // namespace decimal
} // namespace textnorm::tn::de
