#include <algorithm>

#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en::money {
namespace {

constexpr std::string_view kLargeScales[] = {"trillion", "billion", "million"};

// Digits of a text of single-digit words; the empty text for no words.
std::optional<std::string> digit_words_to_digits(std::string_view text) {
    std::string digits;
    for (auto w : split_white_space(text)) {
        const auto d = digit_word_char(w);
        if (!d) return std::nullopt;
        digits.push_back(*d);
    }
    return digits;
}

// Prices said the short way: "twelve hundred", "five twenty".
std::optional<__int128> read_amount(std::string_view text) {
    const auto words = split_white_space(text);
    if (words.size() >= 2) {
        // "twelve hundred" is 1200, but "one thousand five hundred" is read whole, not as 1005 hundreds.
        const bool scaled = std::any_of(words.begin(), words.end() - 1,
                                        [](std::string_view w) { return find_word(*cardinal::SCALES, w); });
        if (words.back() == "hundred" && !scaled) {
            if (auto v = read_number(join_words(words, 0, words.size() - 1)))
                return static_cast<__int128>(static_cast<unsigned __int128>(*v) * 100); // only its low bits are written
        }
        static constexpr std::string_view counts[] = {"one", "two",   "three", "four", "five",
                                                      "six", "seven", "eight", "nine"};
        for (std::string_view count : counts) {
            if (words.front() != count) continue;
            const auto n = read_number(count);
            const auto r = read_number(join_words(words, 1));
            if (n && r && *r >= 10 && *r <= 99) return *n * 100 + *r;
            break;
        }
    }
    return read_number(text);
}

// The words before a text's final currency word. Reading only the words before its first one would
// drop the rest ("ten dollars to twelve dollars" is no "$10").
std::string_view without_ending(std::string_view text, std::string_view ending) {
    return text.substr(0, text.size() - ending.size());
}

std::string cents_text(__int128 cents) {
    std::string c = low64(cents);
    return c.size() < 2 ? concat({"0", c}) : c;
}

// "<integer> point <digit words>" as integer "." digits.
std::optional<std::string> point_amount(std::string_view words) {
    const auto at = words.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto second = words.substr(at + 7);
    if (second.find(" point ") != std::string_view::npos) return std::nullopt;
    const auto i = read_number(words.substr(0, at));
    const auto d = digit_words_to_digits(second);
    if (!i || !d) return std::nullopt;
    return low64(*i) + "." + *d;
}

std::optional<std::string> large_foreign(std::string_view t) {
    static constexpr std::pair<std::string_view, std::string_view> currencies[] = {
        {"won", "\u20A9"}, {"yen", "\u00A5"}, {"yuan", ""}};
    for (const auto& [currency, sign] : currencies) {
        for (std::string_view scale : kLargeScales) {
            const std::string suffix = concat({" ", scale, " ", currency});
            if (!t.ends_with(suffix)) continue;
            const auto words = without_ending(t, suffix);
            if (currency == "yuan") {
                if (words.find(" point ") != std::string_view::npos) {
                    if (auto amount = point_amount(words))
                        return *amount + " " + std::string(scale) + " yuan";
                    return std::nullopt;
                }
                if (auto v = read_number(words)) return low64(*v) + " " + std::string(scale) + " yuan";
                return std::nullopt;
            }
            if (auto v = read_number(words)) return std::string(sign) + low64(*v) + " " + std::string(scale);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> large_dollars(const Span& span) {
    const auto t = span.lowered();
    for (std::string_view scale : kLargeScales) {
        const std::string suffix = concat({" ", scale, " dollars"});
        if (!t.ends_with(suffix)) continue;
        const std::size_t cut = t.size() - suffix.size();
        const auto words = t.substr(0, cut);
        const auto written = span.typed_range(cut + 1, cut + 1 + scale.size());
        if (words.find(" point ") != std::string_view::npos) {
            if (auto amount = point_amount(words)) return concat({"$", *amount, " ", written});
        } else if (auto v = read_number(words)) {
            return concat({"$", low64(*v), " ", written});
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Dollars and cents; none sends the parse on to plain dollars.
std::optional<std::string> dollars_and_cents(std::string_view t) {
    auto answer = [](__int128 d, __int128 c) { return concat({"$", low64(d), ".", cents_text(c)}); };
    for (std::string_view phrase : {" united states dollars and ", " dollar and ", " dollars and "}) {
        const auto at = t.find(phrase);
        if (at == std::string_view::npos) continue;
        const auto rest = t.substr(at + phrase.size());
        const bool applies =
            (rest.size() >= 6 && t.ends_with(" cents")) || (rest.size() >= 5 && t.ends_with(" cent"));
        if (!applies) continue;
        const auto d = read_number(t.substr(0, at));
        const auto c = read_number(without_ending(rest, t.ends_with(" cents") ? " cents" : " cent"));
        if (d && c) return answer(*d, *c);
        return std::nullopt;
    }
    const auto at = t.find(" dollars ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = t.substr(at + 9);
    const bool cents_word = rest.size() > 5 && t.ends_with(" cents");
    const auto c = read_number(cents_word ? rest.substr(0, rest.rfind(" cents")) : rest);
    const auto d = read_number(t.substr(0, at));
    if (!c || !d || (!cents_word && (*c < 1 || *c > 99))) return std::nullopt;
    return answer(*d, *c);
}

} // namespace

Answer parse(std::string_view text) {
    // Every reading ends in or holds one of these words.
    static const AsciiKeywords keywords{"dollar", "cent", "won", "yen", "yuan"};
    if (!keywords.found_in(text)) return std::nullopt;
    const Span span(text);
    const std::string_view t = span.lowered();
    if (t == "one dollars" || loose_filler_at_edge(t)) return std::nullopt;
    if (auto a = large_foreign(t)) return a;
    if (auto a = large_dollars(span)) return a;
    bool cents_next = false; // a failed decimal reading skips the bare point
    if (t.size() >= 8 && t.ends_with(" dollars") && t.find(" point ") != std::string_view::npos) {
        const auto amount = without_ending(t, " dollars");
        const auto at = amount.find(" point ");
        if (at != std::string_view::npos) {
            const auto first = amount.substr(0, at);
            std::optional<std::string> integer = std::string();
            if (!first.empty()) {
                const auto v = read_number(first);
                integer = v ? std::optional(low64(*v)) : std::nullopt;
            }
            const auto d = integer ? digit_words_to_digits(amount.substr(at + 7)) : std::nullopt;
            if (integer && d) return integer->empty() ? concat({"$.", *d}) : concat({"$", *integer, ".", *d});
            cents_next = true;
        }
    }
    if (!cents_next && t.size() >= 14 && t.starts_with("point ") && t.ends_with(" dollars")) {
        if (auto d = digit_words_to_digits(t.substr(6, t.size() - 14))) return concat({"$.", *d});
    }
    if (auto a = dollars_and_cents(t)) return a;
    if (t == "one dollar") return "$1";
    std::optional<std::string_view> amount;
    if (t.ends_with(" dollar")) amount = without_ending(t, " dollar");
    else if (t.ends_with(" dollars")) amount = without_ending(t, " dollars");
    if (amount) {
        if (auto v = read_amount(*amount)) return concat({"$", low64(*v)});
    }
    if (t == "one cent") return "$0.01";
    if (t.ends_with(" cents")) {
        if (auto c = read_number(without_ending(t, " cents"))) return concat({"$0.", cents_text(*c)});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::en::money
