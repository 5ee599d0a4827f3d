#include "itn/hi/number_words.hpp"

#include <algorithm>
#include <limits>

#include "lib/text.hpp"

namespace textnorm::itn::hi::cardinal {
namespace {

struct Scale {
    std::string_view word;
    std::int64_t value;
};
// Largest first: a span splits at its largest scale word.
constexpr Scale SCALES[] = {{"अरब", 1000000000},  {"करोड़", 10000000}, {"लाख", 100000},
                            {"हजार", 1000},        {"हज़ार", 1000},      {"सौ", 100}};

enum class Prefix { none, sawa, saadhe, dedh, dhaai, paune };

Prefix prefix_of(std::string_view word) {
    if (word == "सवा") return Prefix::sawa;
    if (word == "साढ़े") return Prefix::saadhe;
    if (word == "डेढ़") return Prefix::dedh;
    if (word == "ढाई") return Prefix::dhaai;
    if (word == "पौन" || word == "पौने" || word == "पौना") return Prefix::paune;
    return Prefix::none;
}

std::optional<std::int64_t> checked(__int128 value) {
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The prefix's amount as quarters of `unit`: the value it stands for is count × unit with count in
// quarters (सवा 5/4, साढ़े n + 1/2, डेढ़ 3/2, ढाई 5/2, पौने n − 1/4).
std::optional<__int128> quarters(Prefix prefix, std::int64_t count) {
    switch (prefix) {
    case Prefix::sawa: return __int128(count) * 4 + 1;
    case Prefix::saadhe: return __int128(count) * 4 + 2;
    case Prefix::dedh: return __int128(count) * 6;
    case Prefix::dhaai: return __int128(count) * 10;
    case Prefix::paune: return __int128(count) * 4 - 1;
    case Prefix::none: break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> scale_value(std::string_view word) {
    for (const auto& s : SCALES)
        if (s.word == word) return s.value;
    return std::nullopt;
}

bool is_fraction_prefix(std::string_view word) { return prefix_of(word) != Prefix::none; }

bool is_number_word(std::string_view word) { return unit_value(word) || scale_value(word); }

std::optional<std::int64_t> words_to_number(const std::vector<std::string_view>& words) {
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) {
        if (auto unit = unit_value(words[0])) return static_cast<std::int64_t>(*unit);
        return scale_value(words[0]);
    }
    for (std::int64_t value : {1000000000LL, 10000000LL, 100000LL, 1000LL, 100LL}) {
        const auto at = std::ranges::find_if(words, [&](std::string_view w) { return scale_value(w) == value; });
        if (at == words.end()) continue;
        __int128 total = value;
        if (at != words.begin()) {
            const auto count = words_to_number({words.begin(), at});
            if (!count) return std::nullopt;
            total *= *count;
        }
        if (at + 1 != words.end()) {
            const auto rest = words_to_number({at + 1, words.end()});
            if (!rest) return std::nullopt;
            total += *rest;
        }
        return checked(total);
    }
    return std::nullopt;
}

std::optional<__int128> words_to_quarters_with_prefix(const std::vector<std::string_view>& words) {
    if (words.empty()) return std::nullopt;
    const Prefix prefix = prefix_of(words[0]);
    if (prefix == Prefix::none) {
        const auto value = words_to_number(words);
        return value ? std::optional<__int128>(__int128(*value) * 4) : std::nullopt;
    }
    const std::vector<std::string_view> rest(words.begin() + 1, words.end());
    if (rest.empty()) return std::nullopt;
    // The prefix scales the first group (count × scale) and what follows is added, so "ढाई लाख पचास
    // हजार" is 300000 and no half or quarter is dropped.
    const auto scale_at = std::ranges::find_if(rest, [](std::string_view w) { return scale_value(w).has_value(); });
    std::int64_t count = 1;
    if (prefix == Prefix::dedh || prefix == Prefix::dhaai) {
        // "डेढ़ लाख", "ढाई सौ": the prefix is the count itself.
        if (scale_at != rest.begin()) return std::nullopt;
    } else if (scale_at != rest.begin()) {
        const auto read = words_to_number({rest.begin(), scale_at});
        if (!read) return std::nullopt;
        count = *read;
    }
    // The whole run of scale words after the count is one scale ("दो सौ लाख" counts lakhs of hundreds).
    auto scale_end = scale_at;
    __int128 scale = 1;
    while (scale_end != rest.end() && scale_value(*scale_end)) scale *= *scale_value(*scale_end++);
    const auto q = quarters(prefix, count);
    if (!q) return std::nullopt;
    __int128 total = *q * scale;
    if (scale_end != rest.end()) {
        const auto tail = words_to_number({scale_end, rest.end()});
        if (!tail) return std::nullopt;
        total += __int128(*tail) * 4;
    }
    if (!checked(total / 4)) return std::nullopt;
    return total;
}

std::optional<std::int64_t> words_to_number_with_prefix(const std::vector<std::string_view>& words) {
    // An amount that is not whole ("साढ़े तीन") has no reading here.
    const auto q = words_to_quarters_with_prefix(words);
    if (!q || *q % 4 != 0) return std::nullopt;
    return checked(*q / 4);
}

std::int64_t smallest_scale(const std::vector<std::string_view>& words) {
    std::optional<std::int64_t> least;
    for (auto w : words)
        if (auto s = scale_value(w); s && (!least || *s < *least)) least = s;
    return least.value_or(1);
}

std::string localize_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // U+0966 + d in UTF-8: E0 A5 A6+d.
            out += '\xE0';
            out += '\xA5';
            out += static_cast<char>(0xA6 + (c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

std::string format_devanagari(std::int64_t value) { return localize_digits(std::to_string(value)); }

std::string digit_values_to_devanagari(const std::vector<std::uint64_t>& digits) {
    std::string ascii;
    for (auto d : digits) ascii += static_cast<char>('0' + d % 10);
    return localize_digits(ascii);
}

std::pair<std::string_view, std::string_view> split_trailing_mark(std::string_view token) {
    if (!token.empty() && std::string_view("!,.:;?").find(token.back()) != std::string_view::npos)
        return {token.substr(0, token.size() - 1), token.substr(token.size() - 1)};
    return {token, {}};
}

} // namespace textnorm::itn::hi::cardinal

namespace textnorm::itn::hi {

std::string join_pieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

Tokens slice(const Tokens& tokens, std::size_t from, std::size_t to) {
    return {tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::string rewrite_tokens(std::string_view text, RewriteRule rule) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < tokens.size();) {
        if (auto piece = rule(tokens, at, out)) {
            out.push_back(std::move(piece->text));
            at = piece->next;
        } else {
            out.emplace_back(tokens[at++]);
        }
    }
    return join_pieces(out);
}

} // namespace textnorm::itn::hi
