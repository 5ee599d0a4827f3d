#include <algorithm>

#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::fraction {
namespace {

const std::pair<std::string_view, int> DENOMINATORS[] = {
    {"demi", 2},
    {"demis", 2},
    {"tiers", 3},
    {"quart", 4},
    {"quarts", 4},
    {"quatri\u00e8me", 4},
    {"cinqui\u00e8me", 5},
    {"sixi\u00e8me", 6},
    {"septi\u00e8me", 7},
    {"huiti\u00e8me", 8},
    {"neuvi\u00e8me", 9},
    {"dixi\u00e8me", 10},
    {"onzi\u00e8me", 11},
    {"douzi\u00e8me", 12},
    {"treizi\u00e8me", 13},
    {"quatorzi\u00e8me", 14},
    {"quinzi\u00e8me", 15},
    {"seizi\u00e8me", 16},
    {"dix-septi\u00e8me", 17},
    {"dix-huiti\u00e8me", 18},
    {"dix-neuvi\u00e8me", 19},
    {"vingti\u00e8me", 20},
    {"trenti\u00e8me", 30},
    {"quaranti\u00e8me", 40},
    {"cinquanti\u00e8me", 50},
    {"soixanti\u00e8me", 60},
    {"soixante-dixi\u00e8me", 70},
    {"quatre-vingti\u00e8me", 80},
    {"quatre-vingt-dixi\u00e8me", 90},
    {"centi\u00e8me", 100},
};

std::optional<int> denominator(std::string_view word) {
    if (word.ends_with("i\u00e8mes")) word.remove_suffix(1);
    const auto* row = std::ranges::find(DENOMINATORS, word, [](const auto& r) { return r.first; });
    if (row == std::end(DENOMINATORS)) return std::nullopt;
    return row->second;
}

std::optional<std::int64_t> count(std::string_view words) {
    if (words == "un" || words == "une") return 1;
    return read_number(words);
}

// The first " et " that joins a whole number and a fraction; the one of "vingt et un" and its kin
// belongs to the number.
std::size_t joint(std::string_view text) {
    static constexpr std::string_view TENS[] = {"vingt", "trente", "quarante", "cinquante", "soixante"};
    for (std::size_t at = text.find(" et "); at != std::string_view::npos; at = text.find(" et ", at + 1)) {
        const auto before = split_white_space(text.substr(0, at));
        const auto after = split_white_space(text.substr(at + 4));
        const bool in_number = !before.empty() && !after.empty() && std::ranges::find(TENS, before.back()) != std::end(TENS) &&
                               (after.front() == "un" || after.front() == "une" || after.front() == "onze");
        if (!in_number) return at;
    }
    return std::string_view::npos;
}

} // namespace

Answer parse_simple(std::string_view text) {
    text = trim(text);
    if (text == "demi") return "1/2";
    const auto words = split_white_space(text);
    if (words.size() < 2) return std::nullopt;
    const auto below = denominator(words.back());
    if (!below) return std::nullopt;
    std::string numerator_words;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) numerator_words.push_back(' ');
        numerator_words.append(words[i]);
    }
    const auto above = count(numerator_words);
    if (!above) return std::nullopt;
    return concat({std::to_string(*above), "/", std::to_string(*below)});
}

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    if (const std::size_t at = joint(text); at != std::string_view::npos) {
        const auto whole = count(trim(std::string_view(text).substr(0, at)));
        const auto part = parse_simple(std::string_view(text).substr(at + 4));
        if (whole && part) return concat({std::to_string(*whole), " ", *part});
    }
    return parse_simple(text);
}

} // namespace textnorm::itn::fr::fraction
