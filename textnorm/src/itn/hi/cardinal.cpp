#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::cardinal {

// The longest span the pass reads as one number.
constexpr std::size_t MAX_SPAN = 15;

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string_view> cores, marks;
    for (auto token : tokens) {
        const auto [core, mark] = split_trailing_mark(token);
        cores.push_back(core);
        marks.push_back(mark);
    }
    std::vector<std::string> pieces;
    for (std::size_t g = 0; g < tokens.size();) {
        bool taken = false;
        for (std::size_t h = std::min(g + MAX_SPAN, tokens.size()); h > g; --h) {
            const std::vector<std::string_view> span(cores.begin() + g, cores.begin() + h);
            if (std::ranges::none_of(span, [](auto w) { return is_number_word(w) || is_fraction_prefix(w); }))
                continue;
            const auto value = words_to_number_with_prefix(span);
            if (!value) continue;
            pieces.push_back(format_devanagari(*value) + std::string(marks[h - 1]));
            g = h;
            taken = true;
            break;
        }
        if (taken) continue;
        // A prefix whose amount is not whole keeps its number words ("साढ़े तीन"): the later passes or
        // the reader see them as spoken rather than half written.
        const bool prefix = is_fraction_prefix(cores[g]);
        pieces.emplace_back(tokens[g++]);
        while (prefix && g < tokens.size() && marks[g - 1].empty() && is_number_word(cores[g])) pieces.emplace_back(tokens[g++]);
    }
    return join_pieces(pieces);
}

} // namespace textnorm::itn::hi::cardinal
