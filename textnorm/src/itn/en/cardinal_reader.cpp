#include "itn/en/cardinal_reader.hpp"

#include <string>

#include "lib/text.hpp"

namespace textnorm::itn::en {

std::optional<char> digit_word_char(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero") return '0';
    static constexpr std::string_view names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int d = 0; d < 9; ++d)
        if (word == names[d]) return static_cast<char>('1' + d);
    return std::nullopt;
}

namespace cardinal {

const Lazy<WordTable<std::uint64_t>> UNITS([] {
    return table_from<std::uint64_t>({{"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},
                                      {"four", 4},      {"five", 5},      {"six", 6},       {"seven", 7},
                                      {"eight", 8},     {"nine", 9},      {"ten", 10},      {"eleven", 11},
                                      {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
                                      {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}});
});

const Lazy<WordTable<std::uint64_t>> TENS([] {
    return table_from<std::uint64_t>({{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50},
                                      {"sixty", 60}, {"seventy", 70}, {"eighty", 80}, {"ninety", 90}});
});

const Lazy<WordTable<__int128>> SCALES([] {
    constexpr __int128 e18 = 1'000'000'000'000'000'000;
    return table_from<__int128>({{"hundred", 100},
                                 {"thousand", 1000},
                                 {"million", 1'000'000},
                                 {"billion", 1'000'000'000},
                                 {"trillion", 1'000'000'000'000},
                                 {"quadrillion", 1'000'000'000'000'000},
                                 {"quintillion", e18},
                                 {"sextillion", e18 * 1000},
                                 {"lakh", 100'000},
                                 {"crore", 10'000'000}});
});

namespace {

// Two or more digit words.
bool is_digit_run(const std::vector<std::string_view>& words) {
    if (words.size() < 2) return false;
    for (auto w : words)
        if (!digit_word_char(w)) return false;
    return true;
}

// The digits of a digit run as one number; nothing for no run or one beyond 128 bits.
std::optional<__int128> digits_of(const std::vector<std::string_view>& words) {
    if (!is_digit_run(words)) return std::nullopt;
    std::string digits;
    for (auto w : words) digits.push_back(*digit_word_char(w));
    return parse_decimal_i128(digits);
}

std::optional<std::uint64_t> unit_value(std::string_view w) {
    const auto* v = find_word(*UNITS, w);
    return v ? std::optional(*v) : std::nullopt;
}
std::optional<std::uint64_t> tens_value(std::string_view w) {
    const auto* v = find_word(*TENS, w);
    return v ? std::optional(*v) : std::nullopt;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from) {
    std::string text;
    for (std::size_t k = from; k < words.size(); ++k) {
        if (k > from) text.push_back(' ');
        text.append(words[k]);
    }
    return text;
}

// N: a unit word (0 to 19), or a tens word with an optional unit of 1 to 9. Reads at `i`, advancing.
std::optional<std::uint64_t> small_number(const std::vector<std::string_view>& words, std::size_t& i, std::size_t end) {
    if (i >= end) return std::nullopt;
    if (auto u = unit_value(words[i])) {
        ++i;
        return u;
    }
    if (auto t = tens_value(words[i])) {
        ++i;
        if (i < end) {
            if (auto u = unit_value(words[i]); u && *u >= 1 && *u <= 9) {
                ++i;
                return *t + *u;
            }
        }
        return t;
    }
    return std::nullopt;
}

// A group between scale words of 1000 and up: N, N "hundred" [N], "hundred" [N] or nothing.
std::optional<__int128> group_value(const std::vector<std::string_view>& words, std::size_t from, std::size_t end) {
    if (from == end) return 0;
    std::size_t i = from;
    std::optional<std::uint64_t> count = small_number(words, i, end);
    if (i == end) return count ? std::optional<__int128>(*count) : std::nullopt;
    if (words[i] != "hundred") return std::nullopt;
    ++i;
    __int128 value = static_cast<__int128>(count && *count > 1 ? *count : 1) * 100;
    if (i == end) return value;
    auto rest = small_number(words, i, end);
    if (!rest || i != end) return std::nullopt;
    return value + static_cast<__int128>(*rest);
}

bool add_checked(__int128& total, __int128 add) { return !__builtin_add_overflow(total, add, &total); }

} // namespace

std::optional<__int128> words_to_number(std::string_view text) {
    const std::string lowered = lower(text);
    const auto words = split_words_except_a_and(lowered);
    if (words.empty()) return std::nullopt;
    if (auto digits = digits_of(words)) return digits;
    if (is_digit_run(words)) return std::nullopt; // too long for 128 bits
    return scaled_words_to_number(words);
}

std::optional<__int128> scaled_words_to_number(const std::vector<std::string_view>& words) {
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && words[1] == "hundred") {
        std::optional<std::uint64_t> lead;
        if (auto u = unit_value(words[0]); u && *u >= 11 && *u <= 99) lead = u;
        if (words.size() == 2) {
            if (lead) return static_cast<__int128>(*lead) * 100;
            if (auto t = tens_value(words[0])) return static_cast<__int128>(*t) * 100;
        } else {
            const std::string rest = join(words, 2);
            for (auto first : {lead, tens_value(words[0])}) {
                if (!first) continue;
                if (auto w = words_to_number(rest)) {
                    __int128 value = static_cast<__int128>(*first) * 100;
                    if (add_checked(value, *w)) return value;
                    return std::nullopt;
                }
            }
        }
    }
    // Groups between the scale words of 1000 and up; each must be a well-formed group ("one twenty"
    // is no number), and the value must stay within 128 bits.
    __int128 total = 0;
    std::size_t group_start = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto* scale = find_word(*SCALES, words[i]);
        if (!scale) {
            if (!unit_value(words[i]) && !tens_value(words[i])) return std::nullopt;
            continue;
        }
        if (*scale < 1000) continue; // "hundred" belongs to its group
        auto group = group_value(words, group_start, i);
        if (!group) return std::nullopt;
        __int128 add;
        if (__builtin_mul_overflow(*scale, *group > 1 ? *group : 1, &add) || !add_checked(total, add))
            return std::nullopt;
        group_start = i + 1;
    }
    auto last = group_value(words, group_start, words.size());
    if (!last || !add_checked(total, *last)) return std::nullopt;
    return total;
}

std::optional<__int128> grouped_words_to_number(std::string_view text) {
    const std::string lowered = lower(text);
    const auto words = split_words_except_a_and(lowered);
    if (words.empty()) return std::nullopt;
    if (auto digits = digits_of(words)) return digits;
    if (is_digit_run(words)) return std::nullopt; // too long for 128 bits
    for (auto w : words)
        if (find_word(*SCALES, w)) return scaled_words_to_number(words);
    std::vector<std::uint64_t> groups;
    for (std::size_t i = 0; i < words.size();) {
        if (auto t = tens_value(words[i])) {
            if (i + 1 < words.size()) {
                if (auto u = unit_value(words[i + 1]); u && *u >= 1 && *u <= 9) {
                    groups.push_back(*t + *u);
                    i += 2;
                    continue;
                }
            }
            groups.push_back(*t);
            ++i;
        } else if (auto u = unit_value(words[i])) {
            groups.push_back(*u);
            ++i;
        } else {
            return scaled_words_to_number(words);
        }
    }
    if (groups.size() == 1) return scaled_words_to_number(words);
    std::string digits;
    for (auto g : groups) digits += std::to_string(g);
    return parse_decimal_i128(digits);
}

} // namespace cardinal
} // namespace textnorm::itn::en
