#include <algorithm>

#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::cardinal {

// Any of these inside a span of several words marks it as one number rather than a run of words.
const std::string_view SCALE_MARKERS[] = {"cent",    "cents",    "mille",    "mil",       "million",
                                          "millions", "milliard", "milliards", "billion",  "billions",
                                          "billiard", "billiards", "trillion", "trillions", " et "};

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    // Lone digit words stay words: "un chat" keeps its article.
    static constexpr std::string_view SINGLE_DIGITS[] = {"un",   "une",  "deux", "trois", "quatre",
                                                         "cinq", "six",  "sept", "huit",  "neuf"};
    if (std::ranges::find(SINGLE_DIGITS, text) != std::end(SINGLE_DIGITS)) return std::nullopt;
    if (text == "zero") return text;
    std::string_view rest = text;
    if (has(text, " ")) {
        const bool marked = std::ranges::any_of(SCALE_MARKERS, [&](std::string_view m) { return has(text, m); });
        const bool signed_word = rest.starts_with("moins ") && std::ranges::count(text, ' ') == 1;
        if (!marked && !signed_word) return std::nullopt;
    }
    const bool negative = cut_prefix(rest, "moins ");
    const auto value = words_to_number(rest);
    if (!value) return std::nullopt;
    return concat({negative ? "-" : "", to_decimal(static_cast<__int128>(*value))});
}

} // namespace textnorm::itn::fr::cardinal
