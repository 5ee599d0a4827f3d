#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::time {
namespace {

// A fraction phrase or number pair followed by one of these is a measure, left for the measure pass.
constexpr std::string_view MEASURE_WORDS[] = {
    "घन",      "इंच",     "फुट",      "मीटर",     "लीटर",       "पिंट",        "गैलन",    "एकड़",
    "वर्ष",     "वर्ग",      "घंटे",      "ग्राम",      "महीने",       "महीना",       "दर्जन",     "दशमलव",
    "किग्रा",   "ऐंपीयर",   "कैल्विन",  "मीट्रिक",   "किलोमीटर",   "मिलीमीटर",   "हेक्टेयर", "सेल्सियस",
    "माइक्रॉन", "मिलिग्राम", "डेसिग्राम", "वर्गसेंटीमीटर", "क्यूबिकमिलीमीटर"};

bool is_measure_word(std::string_view w) { return std::ranges::find(MEASURE_WORDS, w) != std::end(MEASURE_WORDS); }
bool is_minute_word(std::string_view w) { return w == "मिनट"; }
bool is_second_word(std::string_view w) { return w == "सेकंड" || w == "सेकण्ड"; }
bool is_hour_word(std::string_view w) { return w == "बजे" || w == "बजकर" || w == "बजके"; }
bool is_prefix(std::string_view w) { return cardinal::is_fraction_prefix(w); }
bool is_amount_word(std::string_view w) { return cardinal::is_number_word(w) || is_prefix(w); }

struct Amount {
    std::int64_t value;
    std::size_t next;
};

std::optional<Amount> read_amount_before(const Tokens& tokens, std::size_t p, bool (*unit)(std::string_view)) {
    std::size_t end = p;
    while (end < tokens.size() && is_amount_word(tokens[end])) ++end;
    if (end == p || end == tokens.size() || !unit(tokens[end])) return std::nullopt;
    const auto value = cardinal::words_to_number_with_prefix(
        {tokens.begin() + static_cast<std::ptrdiff_t>(p), tokens.begin() + static_cast<std::ptrdiff_t>(end)});
    if (!value) return std::nullopt;
    return Amount{*value, end + 1};
}

std::string two_digits(std::int64_t value) {
    std::string digits = value >= 0 && value < 10 ? "0" : "";
    digits += std::to_string(value);
    return cardinal::localize_digits(digits);
}

std::string format_clock(std::int64_t hours, std::optional<std::int64_t> minutes, std::optional<std::int64_t> seconds) {
    std::string out = cardinal::format_devanagari(hours) + ":" + two_digits(minutes.value_or(0));
    if (seconds) out.append(":").append(two_digits(*seconds));
    return out;
}

std::optional<std::int64_t> unit_in(const Tokens& tokens, std::size_t at, std::uint64_t low, std::uint64_t high) {
    if (at >= tokens.size()) return std::nullopt;
    const auto v = cardinal::unit_value(tokens[at]);
    if (!v || *v < low || *v > high) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// Nothing follows, or what follows cannot continue a number or name a measure.
bool free_after(const Tokens& tokens, std::size_t at) {
    return at >= tokens.size() || !(is_amount_word(tokens[at]) || is_measure_word(tokens[at]));
}

bool only_devanagari_digits(std::string_view piece) {
    if (piece.empty()) return false;
    for (std::size_t i = 0; i < piece.size(); i += 3)
        if (i + 3 > piece.size() || piece.substr(i, 2) != "\xE0\xA5" || static_cast<unsigned char>(piece[i + 2]) < 0xA6 ||
            static_cast<unsigned char>(piece[i + 2]) > 0xAF)
            return false;
    return true;
}

std::optional<Rewrite> fraction_time(const Tokens& tokens, std::size_t i) {
    const auto t0 = tokens[i];
    const bool t1_hour = i + 1 < tokens.size() && (is_hour_word(tokens[i + 1]) || tokens[i + 1] == "घंटा");
    if (t0 == "ढाई" && t1_hour) return Rewrite{"२:३०", i + 2};
    if (t0 == "डेढ़" && t1_hour) return Rewrite{"१:३०", i + 2};
    const bool t2_hour = i + 2 < tokens.size() && is_hour_word(tokens[i + 2]);
    if (t0 == "सवा") {
        if (auto h = unit_in(tokens, i + 1, 1, 24); h && t2_hour) return Rewrite{cardinal::format_devanagari(*h) + ":१५", i + 3};
    } else if (t0 == "साढ़े") {
        if (auto h = unit_in(tokens, i + 1, 1, 24)) {
            if (t2_hour) return Rewrite{cardinal::format_devanagari(*h) + ":३०", i + 3};
            if (free_after(tokens, i + 2)) return Rewrite{cardinal::format_devanagari(*h) + ":३०", i + 2};
        }
    } else if (t0 == "पौने" || t0 == "पौना" || t0 == "पौन") {
        if (auto h = unit_in(tokens, i + 1, 2, 24)) {
            const std::string piece = cardinal::format_devanagari(*h - 1) + ":४५";
            if (i + 2 < tokens.size() && (is_hour_word(tokens[i + 2]) || tokens[i + 2] == "घंटा")) return Rewrite{piece, i + 3};
            if (free_after(tokens, i + 2)) return Rewrite{piece, i + 2};
        }
    }
    return std::nullopt;
}

// An hour run followed by `hour_word`, then optional minutes and seconds.
std::optional<Rewrite> clock(const Tokens& tokens, std::size_t i, bool (*hour_word)(std::string_view), bool needs_parts) {
    std::size_t end = i;
    while (end < tokens.size() && cardinal::is_number_word(tokens[end])) ++end;
    if (end == i || end >= tokens.size() || !hour_word(tokens[end])) return std::nullopt;
    const auto hours = cardinal::words_to_number(
        {tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(end)});
    if (!hours) return std::nullopt;
    std::size_t next = end + 1;
    std::optional<std::int64_t> minutes, seconds;
    if (auto m = read_amount_before(tokens, next, is_minute_word)) minutes = m->value, next = m->next;
    if (auto s = read_amount_before(tokens, next, is_second_word)) seconds = s->value, next = s->next;
    if (needs_parts && !minutes && !seconds) return std::nullopt;
    return Rewrite{format_clock(*hours, minutes, seconds), next};
}

bool is_hour_duration_word(std::string_view w) { return w == "घंटा"; }

std::optional<Rewrite> rule_at(const Tokens& tokens, std::size_t i, const std::vector<std::string>& out) {
    const auto t0 = tokens[i];
    if (is_prefix(t0))
        if (auto piece = fraction_time(tokens, i)) return piece;
    if (is_amount_word(t0))
        if (auto m = read_amount_before(tokens, i, is_minute_word))
            if (auto s = read_amount_before(tokens, m->next, is_second_word))
                return Rewrite{"००:" + two_digits(m->value) + ":" + two_digits(s->value), s->next};
    if (!cardinal::is_number_word(t0)) return std::nullopt;
    if (auto piece = clock(tokens, i, is_hour_word, false)) return piece;
    if (auto piece = clock(tokens, i, is_hour_duration_word, true)) return piece;
    const auto hour = unit_in(tokens, i, 1, 24);
    const auto minute = unit_in(tokens, i + 1, 10, 59);
    if (!hour || !minute || !free_after(tokens, i + 2)) return std::nullopt;
    if (!out.empty() && (out.back().empty() || only_devanagari_digits(out.back()))) return std::nullopt;
    if (i > 0 && cardinal::is_number_word(tokens[i - 1])) return std::nullopt;
    return Rewrite{cardinal::format_devanagari(*hour) + ":" + two_digits(*minute), i + 2};
}

} // namespace

std::string parse(std::string_view text) { return rewrite_tokens(text, rule_at); }

} // namespace textnorm::itn::hi::time
