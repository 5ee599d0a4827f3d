#include "tn/fr/numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::fr {
namespace {

constexpr std::array<std::string_view, 20> ONES = {
    "zero", "un",   "deux", "trois",    "quatre",   "cinq",   "six",   "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize",  "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
constexpr std::array<std::string_view, 5> TENS = {"vingt", "trente", "quarante", "cinquante", "soixante"};
constexpr std::pair<std::uint64_t, std::string_view> SCALES[] = {
    {1'000'000'000'000'000'000ULL, "trillion"}, {1'000'000'000'000'000ULL, "billiard"},
    {1'000'000'000'000ULL, "billion"},          {1'000'000'000ULL, "milliard"},
    {1'000'000ULL, "million"},                  {1'000ULL, "mille"}};

std::string below_hundred(unsigned r) {
    if (r < 20) return std::string(ONES[r]);
    if (r < 70) {
        const auto tens = TENS[r / 10 - 2];
        const unsigned u = r % 10;
        if (u == 0) return std::string(tens);
        if (u == 1) return concat({tens, " et un"});
        return concat({tens, "-", ONES[u]});
    }
    if (r == 71) return "soixante et onze";
    if (r < 80) return concat({"soixante-", ONES[r - 60]});
    if (r == 80) return "quatre-vingts";
    return concat({"quatre-vingt-", ONES[r - 80]});
}

} // namespace

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

std::string below_thousand_to_words(unsigned n, bool plural_hundreds) {
    const unsigned h = n / 100, r = n % 100;
    std::string out;
    if (h == 1) out = "cent";
    else if (h >= 2) out = concat({ONES[h], plural_hundreds && r == 0 ? " cents" : " cent"});
    if (r == 0) return out;
    if (!out.empty()) out.push_back(' ');
    return out + below_hundred(r);
}

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    for (const auto& [divisor, word] : SCALES) {
        if (n < divisor) continue;
        const auto q = static_cast<unsigned>(n / divisor);
        n %= divisor;
        if (!out.empty()) out.push_back(' ');
        if (word == "mille") out += q == 1 ? "mille" : concat({below_thousand_to_words(q, false), " mille"});
        else out += q == 1 ? concat({"un ", word}) : concat({below_thousand_to_words(q, false), " ", word, "s"});
    }
    if (n > 0) {
        const bool alone = out.empty();
        if (!alone) out.push_back(' ');
        out += below_thousand_to_words(static_cast<unsigned>(n), alone);
    }
    return out;
}

std::string number_to_words(std::int64_t value) {
    if (value == 0) return "zero";
    if (value > 0) return unsigned_to_words(static_cast<std::uint64_t>(value));
    return concat({"moins ", unsigned_to_words(0 - static_cast<std::uint64_t>(value))});
}

std::string spell_digits(std::string_view text) {
    std::string out;
    for (auto word : digits_to_words(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

bool all_ascii_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

template <typename T>
std::optional<T> read_digits(std::string_view digits) {
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int64_t> read_i64(std::string_view digits) { return read_digits<std::int64_t>(digits); }
std::optional<std::uint32_t> read_u32(std::string_view digits) { return read_digits<std::uint32_t>(digits); }

namespace cardinal {

Answer parse(std::string_view span) {
    // Group separators count only at group places, and only one kind of them: "1.000,5" is no whole number.
    const auto number = common::read_whole_number(span, U" ,.\u00a0");
    if (!number) return std::nullopt;
    return number->negative ? concat({"moins ", number_to_words(number->value)}) : number_to_words(number->value);
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    const std::size_t length = s.size();
    if (length < 2) return std::nullopt;
    std::size_t cut = 0;
    bool feminine = false;
    if (length == 2) {
        if (s.ends_with("re") || s.ends_with("er") || s.ends_with("nd")) return std::nullopt;
        if (!s.ends_with('e') || s.front() < '0' || s.front() > '9') return std::nullopt;
        cut = 1;
    } else if (s.ends_with("ere")) {
        cut = 3, feminine = true;
    } else if (s.ends_with("re")) {
        cut = 2, feminine = true;
    } else if (length >= 4 && s.ends_with("ieme")) {
        cut = 4;
    } else if (s.ends_with("eme")) {
        cut = 3;
    } else if (s.ends_with("er") || s.ends_with("nd")) {
        cut = 2;
    } else if (s.ends_with("nde")) {
        cut = 3, feminine = true;
    } else if (s.ends_with('e')) {
        cut = 1;
    } else {
        return std::nullopt;
    }
    const auto value = read_i64(s.substr(0, length - cut));
    if (!value || *value == 0) return std::nullopt;
    if (*value == 1) return feminine ? "premiere" : "premier";
    if (*value == 2 && s.ends_with("nd")) return "second";
    if (*value == 2 && s.ends_with("nde")) return "seconde";
    std::string words = number_to_words(*value);
    if (words.ends_with("cinq")) return words + "uieme";
    if (words.ends_with("neuf")) {
        words.replace(words.size() - 1, 1, "v");
        return words + "ieme";
    }
    if (words.ends_with('e')) words.pop_back();
    return words + "ieme";
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    struct Scale {
        std::string_view word;
        std::size_t min_length;
    };
    static constexpr Scale SCALE_ENDINGS[] = {{"billiard", 8}, {"billion", 0},  {"milliard", 8}, {"milliards", 9},
                                              {"million", 0},  {"millions", 8}, {"mille", 0}};
    std::string_view number = s, scale;
    for (const auto& [word, min_length] : SCALE_ENDINGS) {
        if (s.size() < min_length || !s.ends_with(word)) continue;
        std::string_view rest = s.substr(0, s.size() - word.size());
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        rest = trim(rest);
        if (rest.empty()) continue;
        number = rest;
        scale = word;
        break;
    }
    const std::size_t at = number.find('.') != std::string_view::npos ? number.find('.') : number.find(',');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view whole = number.substr(0, at);
    const std::string_view fraction = number.substr(at + 1);
    const bool negative = whole.starts_with('-');
    if (negative) whole.remove_prefix(1);
    if (!all_ascii_digits(whole) || fraction.empty() || !all_ascii_digits(fraction)) return std::nullopt;
    const auto value = whole.empty() ? std::optional<std::int64_t>(0) : read_i64(whole);
    if (!value) return std::nullopt;
    std::string out = concat({negative ? "moins " : "", number_to_words(*value), " virgule ", spell_digits(fraction)});
    if (!scale.empty()) out += concat({" ", scale});
    return out;
}

} // namespace decimal
} // namespace textnorm::tn::fr
