#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::ordinal {
namespace {

struct Suffix {
    std::string_view end_word;
    int alone; // the number the end word names with no stem; 0 when a stem is required
    std::string_view written;
};

const Suffix ORDINAL_SUFFIXES[] = {
    {"premier", 1, "\u1d49\u02b3"},        {"premiers", 1, "\u1d49\u02b3\u02e2"},
    {"premi\u00e8re", 1, "\u02b3\u1d49"},  {"premi\u00e8res", 1, "\u02b3\u1d49\u02e2"},
    {"second", 2, "\u1d48"},               {"seconds", 2, "\u1d48\u02e2"},
    {"seconde", 2, "\u1d48\u1d49"},        {"secondes", 2, "\u1d48\u1d49\u02e2"},
    {"i\u00e8me", 0, "\u1d49"},            {"i\u00e8mes", 0, "\u1d49\u02e2"},
};

const std::pair<int, std::string_view> ROMAN_NUMERALS[] = {
    {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
    {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};

// The stem before an end word: trailing hyphens dropped, then trimmed.
std::string_view stem_before(std::string_view text, std::size_t end) {
    std::string_view stem = text.substr(0, end);
    while (stem.ends_with('-')) stem.remove_suffix(1);
    return trim(stem);
}

std::optional<std::int64_t> stem_number(std::string_view stem) {
    if (stem == "premier" || stem == "premi\u00e8re") return 1;
    if (stem == "second" || stem == "seconde") return 2;
    return read_number(stem);
}

std::string roman(std::int64_t value) {
    std::string out;
    for (const auto& [step, numeral] : ROMAN_NUMERALS)
        for (; value >= step; value -= step) out.append(numeral);
    return out;
}

} // namespace

std::optional<std::string> stem_to_words(std::string_view stem) {
    std::vector<std::string_view> pieces;
    if (has(stem, "-")) {
        for (std::size_t from = 0;;) {
            const std::size_t at = stem.find('-', from);
            pieces.push_back(stem.substr(from, at - from));
            if (at == std::string_view::npos) break;
            from = at + 1;
        }
    } else if (has(stem, " ")) {
        pieces = split_white_space(stem);
    }
    std::string joined;
    for (auto piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined += *stem_to_word(piece, STEM_WORDS);
    }
    if (!joined.empty()) return joined;
    for (const auto& [key, word] : STEM_WORDS)
        if (stem == key) return std::string(word);
    if (stem.empty()) return std::nullopt;
    return std::string(stem);
}

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    constexpr std::string_view CENTURY = " si\u00e8cle";
    constexpr std::string_view CENTURY_ORDINAL = "i\u00e8me si\u00e8cle";
    if (text.size() >= CENTURY.size() && text.ends_with(CENTURY)) {
        if (text.size() < 13 || !text.ends_with(CENTURY_ORDINAL)) return std::nullopt;
        const auto stem = stem_before(text, text.size() - CENTURY_ORDINAL.size());
        if (stem.empty()) return std::nullopt;
        const auto words = stem_to_words(stem);
        if (!words) return std::nullopt;
        const auto value = read_number(*words);
        if (!value) return std::nullopt;
        return concat({roman(*value), "\u1d49 si\u00e8cle"});
    }
    if (text.size() < 5) return std::nullopt;
    for (const auto& suffix : ORDINAL_SUFFIXES) {
        if (!text.ends_with(suffix.end_word)) continue;
        const auto stem = stem_before(text, text.size() - suffix.end_word.size());
        std::optional<std::int64_t> number;
        if (suffix.alone != 0) {
            number = stem.empty() ? std::optional<std::int64_t>(suffix.alone) : stem_number(stem);
        } else if (!stem.empty()) {
            if (const auto words = stem_to_words(stem)) number = stem_number(*words);
        }
        if (!number) return std::nullopt;
        return concat({std::to_string(*number), suffix.written});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::fr::ordinal
