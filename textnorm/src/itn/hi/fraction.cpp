#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::fraction {
namespace {

constexpr std::size_t LOOK_AHEAD = 12;

bool is_amount_word(std::string_view w) { return cardinal::is_number_word(w) || cardinal::is_fraction_prefix(w); }
bool is_hour_word(std::string_view w) {
    return w == "बजे" || w == "बजकर" || w == "बजके" || w == "घंटा" || w == "घंटे";
}

// "a बटा b" from p.
std::optional<Rewrite> read_over_fraction(const Tokens& tokens, std::size_t p) {
    const std::size_t limit = std::min(tokens.size(), p + LOOK_AHEAD);
    for (std::size_t at = p; at < limit; ++at) {
        if (tokens[at] == "बटा") {
            if (at == p || at + 1 >= tokens.size()) return std::nullopt;
            const auto a = cardinal::words_to_number_with_prefix(slice(tokens, p, at));
            std::size_t end = at + 1;
            while (end < tokens.size() && is_amount_word(tokens[end])) ++end;
            const auto b = end > at + 1 ? cardinal::words_to_number_with_prefix(slice(tokens, at + 1, end)) : std::nullopt;
            if (!a || !b) return std::nullopt;
            return Rewrite{cardinal::format_devanagari(*a) + "/" + cardinal::format_devanagari(*b), end};
        }
        if (!is_amount_word(tokens[at])) return std::nullopt;
    }
    return std::nullopt;
}

bool has_scale_ahead(const Tokens& tokens, std::size_t p) {
    for (; p < tokens.size(); ++p) {
        if (cardinal::scale_value(tokens[p])) return true;
        if (!cardinal::unit_value(tokens[p]) && !cardinal::is_fraction_prefix(tokens[p])) return false;
    }
    return false;
}

std::optional<Rewrite> mixed_number(const Tokens& tokens, std::size_t u) {
    const std::size_t limit = std::min(tokens.size(), u + LOOK_AHEAD);
    for (std::size_t at = u; at < limit; ++at) {
        if (tokens[at] == "सही") {
            if (at == u || at + 1 >= limit) return std::nullopt;
            const auto whole = cardinal::words_to_number_with_prefix(slice(tokens, u, at));
            const auto part = read_over_fraction(tokens, at + 1);
            if (!whole || !part) return std::nullopt;
            return Rewrite{cardinal::format_devanagari(*whole) + " " + part->text, part->next};
        }
        if (!is_amount_word(tokens[at])) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Rewrite> prefix_fraction(const Tokens& tokens, std::size_t u) {
    const auto w = tokens[u];
    const bool last = u + 1 >= tokens.size();
    if (w == "ढाई" || w == "डेढ़") {
        if (!last && (is_amount_word(tokens[u + 1]) || is_hour_word(tokens[u + 1]))) return std::nullopt;
        return Rewrite{w == "ढाई" ? "२ १/२" : "१ १/२", u + 1};
    }
    const bool quarter_less = w == "पौने" || w == "पौना" || w == "पौन";
    const std::string_view alone = w == "सवा" ? "१/४" : w == "साढ़े" ? "१/२" : "३/४";
    if (last) return Rewrite{std::string(alone), u + 1};
    if (has_scale_ahead(tokens, u + 1) || is_hour_word(tokens[u + 1])) return std::nullopt;
    std::size_t end = u + 1;
    while (end < tokens.size() && cardinal::is_number_word(tokens[end])) ++end;
    const auto n = end > u + 1 ? cardinal::words_to_number(slice(tokens, u + 1, end)) : std::nullopt;
    if (!n) return Rewrite{std::string(alone), u + 1};
    return Rewrite{cardinal::format_devanagari(quarter_less ? *n - 1 : *n) + " " + std::string(alone), end};
}

std::optional<Rewrite> rule_at(const Tokens& tokens, std::size_t u, const std::vector<std::string>&) {
    if (tokens[u] == "आधा") return Rewrite{"१/२", u + 1};
    if (tokens[u] == "पाव") return Rewrite{"१/४", u + 1};
    if (u + 1 < tokens.size()) {
        if (auto n = cardinal::unit_value(tokens[u])) {
            const auto over = tokens[u + 1] == "चौथाई" ? "/४" : tokens[u + 1] == "तिहाई" ? "/३" : "";
            if (*over) return Rewrite{cardinal::format_devanagari(static_cast<std::int64_t>(*n)) + over, u + 2};
        }
    }
    if (auto piece = mixed_number(tokens, u)) return piece;
    if (auto piece = read_over_fraction(tokens, u)) return piece;
    if (cardinal::is_fraction_prefix(tokens[u])) return prefix_fraction(tokens, u);
    return std::nullopt;
}

} // namespace

std::string parse(std::string_view text) { return rewrite_tokens(text, rule_at); }

} // namespace textnorm::itn::hi::fraction
