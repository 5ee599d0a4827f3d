#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi {
namespace {

using Tokens = std::vector<std::string_view>;

bool is_amount_word(std::string_view w) { return cardinal::is_number_word(w) || cardinal::is_fraction_prefix(w); }

// How far back an ordinal looks for the number words before its stem.
constexpr std::size_t ORDINAL_LOOK_BACK = 10;
constexpr std::string_view ORDINAL_SUFFIXES[] = {"वीं", "वां", "वें"};
constexpr std::string_view DECIMAL_WORD = "दशमलव";

} // namespace

namespace ordinal {

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto token = tokens[i];
        const auto suffix = std::ranges::find_if(
            ORDINAL_SUFFIXES, [&](std::string_view s) { return token.size() > s.size() && token.ends_with(s); });
        std::optional<std::int64_t> value;
        std::size_t b = i >= ORDINAL_LOOK_BACK ? i - ORDINAL_LOOK_BACK : 0;
        if (suffix != std::end(ORDINAL_SUFFIXES)) {
            Tokens words(tokens.begin() + static_cast<std::ptrdiff_t>(b), tokens.begin() + static_cast<std::ptrdiff_t>(i));
            words.push_back(token.substr(0, token.size() - suffix->size()));
            for (; b <= i && !value; ++b, words.erase(words.begin()))
                if (std::all_of(words.begin(), words.end() - 1, is_amount_word))
                    value = cardinal::words_to_number_with_prefix(words);
        }
        if (!value) {
            out.emplace_back(token);
            continue;
        }
        // The number words before the stem were emitted unchanged: they are part of this ordinal.
        out.resize(out.size() - (i - (b - 1)));
        out.push_back(cardinal::format_devanagari(*value) + std::string(*suffix));
    }
    return join_pieces(out);
}

} // namespace ordinal

namespace decimal {

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string> out;
    std::size_t used = 0; // tokens before this belong to an earlier conversion
    for (std::size_t k = 0; k < tokens.size();) {
        if (tokens[k] != DECIMAL_WORD) {
            out.emplace_back(tokens[k++]);
            continue;
        }
        std::size_t start = k;
        while (start > used && is_amount_word(tokens[start - 1])) --start;
        std::size_t end = k + 1;
        while (end < tokens.size() && cardinal::unit_value(tokens[end]).value_or(10) <= 9) ++end;
        const auto whole = start < k ? cardinal::words_to_number_with_prefix(
                                           {tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                            tokens.begin() + static_cast<std::ptrdiff_t>(k)})
                                     : std::nullopt;
        if (!whole || end == k + 1) {
            out.emplace_back(tokens[k++]);
            continue;
        }
        const auto digits = single_digit_values({tokens.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                                 tokens.begin() + static_cast<std::ptrdiff_t>(end)});
        out.resize(out.size() - (k - start));
        out.push_back(cardinal::format_devanagari(*whole) + "." + cardinal::digit_values_to_devanagari(digits));
        k = used = end;
    }
    return join_pieces(out);
}

} // namespace decimal
} // namespace textnorm::itn::hi
