#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi {
namespace {

using Tokens = std::vector<std::string_view>;

// Devanagari digits are three bytes each: E0 A5 A6..AF.
bool is_digit_token(std::string_view token) {
    if (token.empty() || token.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < token.size(); i += 3) {
        const auto last = static_cast<unsigned char>(token[i + 2]);
        if (token.substr(i, 2) != "\xE0\xA5" || last < 0xA6 || last > 0xAF) return false;
    }
    return true;
}
std::size_t digit_count(std::string_view digits) { return digits.size() / 3; }
// Spoken digits and digit pairs join their neighbours; a longer number stands on its own, so two
// years or amounts side by side do not merge.
bool joins_plainly(std::string_view digits) { return digit_count(digits) <= 2; }

constexpr std::string_view ENGLISH_DIGITS[] = {"zero", "one", "two",   "three", "four",
                                               "five", "six", "seven", "eight", "nine"};
constexpr std::size_t MIN_PHONE_DIGITS = 4;

} // namespace

namespace telephone {
namespace {

struct Joined {
    std::string digits;
    std::size_t used;
};

// Digit tokens from p, joined; `any_length` lets numbers longer than two digits join (after a plus).
std::optional<Joined> join_digit_tokens(const Tokens& tokens, std::size_t p, bool any_length) {
    std::string digits;
    std::size_t end = p;
    while (end < tokens.size() && is_digit_token(tokens[end]) && (any_length || joins_plainly(tokens[end])))
        digits += tokens[end++];
    if (digit_count(digits) < MIN_PHONE_DIGITS) return std::nullopt;
    return Joined{digits, end - p};
}

std::optional<int> english_digit(std::string_view w) {
    const auto at = std::ranges::find(ENGLISH_DIGITS, w);
    return at == std::end(ENGLISH_DIGITS) ? std::nullopt : std::optional(int(at - std::begin(ENGLISH_DIGITS)));
}

} // namespace

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string> out;
    for (std::size_t t = 0; t < tokens.size();) {
        const auto token = tokens[t];
        if (token == "+" || token == "plus" || token == "प्लस") {
            if (auto joined = join_digit_tokens(tokens, t + 1, true)) {
                // Two-digit country code, then the number.
                std::string piece = "+";
                piece.append(joined->digits, 0, 6).append(" ").append(joined->digits, 6);
                out.push_back(std::move(piece));
                t += joined->used + 1;
                continue;
            }
        }
        if (is_digit_token(token)) {
            if (auto joined = join_digit_tokens(tokens, t, false)) {
                out.push_back(joined->digits);
                t += joined->used;
                continue;
            }
        }
        std::vector<std::uint64_t> digits;
        std::size_t end = t;
        for (; end < tokens.size(); ++end) {
            const auto d = english_digit(tokens[end]);
            if (!d) break;
            digits.push_back(static_cast<std::uint64_t>(*d));
        }
        if (digits.size() >= MIN_PHONE_DIGITS) {
            out.push_back(cardinal::digit_values_to_devanagari(digits));
            t = end;
            continue;
        }
        out.emplace_back(tokens[t++]);
    }
    return join_pieces(out);
}

} // namespace telephone

namespace address {
namespace {

std::optional<std::string_view> separator(std::string_view w) {
    if (w == "-" || w == "हाइफन" || w == "हाइफ़न") return "-";
    if (w == "/" || w == "बटा") return "/";
    return std::nullopt;
}

// The digits of a comma-ended digit token ("१२,").
std::optional<std::string_view> comma_ended(std::string_view w) {
    if (w.size() < 4 || w.back() != ',' || !is_digit_token(w.substr(0, w.size() - 1))) return std::nullopt;
    return w.substr(0, w.size() - 1);
}

} // namespace

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size();) {
        if (!is_digit_token(tokens[i]) && !comma_ended(tokens[i])) {
            out.emplace_back(tokens[i++]);
            continue;
        }
        std::string buffer;
        std::string_view last_digits; // the digits appended last, empty right after a separator
        bool closed = false;
        std::size_t j = i;
        // Without a separator, digits join only when both sides are spoken digits or pairs.
        auto may_join = [&](std::string_view digits) {
            return buffer.empty() || last_digits.empty() || (joins_plainly(last_digits) && joins_plainly(digits));
        };
        while (j < tokens.size()) {
            const auto token = tokens[j];
            if (is_digit_token(token) && may_join(token)) {
                buffer += token;
                last_digits = token;
                ++j;
            } else if (auto digits = comma_ended(token); digits && may_join(*digits)) {
                out.push_back(buffer + std::string(*digits) + ",");
                closed = true;
                ++j;
                break;
            } else if (auto sep = separator(token);
                       sep && !buffer.empty() && j + 1 < tokens.size() &&
                       (is_digit_token(tokens[j + 1]) || comma_ended(tokens[j + 1]))) {
                buffer += *sep;
                last_digits = {};
                ++j;
            } else {
                break;
            }
        }
        if (!closed && !buffer.empty()) out.push_back(buffer);
        i = j;
    }
    return join_pieces(out);
}

} // namespace address
} // namespace textnorm::itn::hi
