#include "itn/fr/number_words.hpp"

#include "lib/text.hpp"

namespace textnorm::itn::fr {
namespace cardinal {

const Lazy<WordTable<std::uint64_t>> WORD_VALUES([] {
    return table_from<std::uint64_t>({{"zero", 0},    {"un", 1},        {"une", 1},     {"deux", 2},   {"trois", 3},
                                      {"quatre", 4},  {"cinq", 5},      {"six", 6},     {"sept", 7},   {"huit", 8},
                                      {"neuf", 9},    {"dix", 10},      {"onze", 11},   {"douze", 12}, {"treize", 13},
                                      {"quatorze", 14}, {"quinze", 15}, {"seize", 16}});
});

const Lazy<WordTable<std::uint64_t>> TENS_VALUES([] {
    return table_from<std::uint64_t>({{"trente", 30}, {"quarante", 40}, {"cinquante", 50}, {"soixante", 60},
                                      {"septante", 70}, {"huitante", 80}, {"octante", 80}, {"nonante", 90}});
});

const Lazy<WordTable<unsigned __int128>> SCALE_VALUES([] {
    using u128 = unsigned __int128;
    constexpr u128 e9 = 1'000'000'000;
    return table_from<u128>({{"cent", 100},
                             {"cents", 100},
                             {"mille", 1000},
                             {"million", 1'000'000},
                             {"millions", 1'000'000},
                             {"milliard", e9},
                             {"milliards", e9},
                             {"billion", e9 * 1000},
                             {"billions", e9 * 1000},
                             {"billiard", e9 * 1'000'000},
                             {"billiards", e9 * 1'000'000},
                             {"trillion", e9 * e9},
                             {"trillions", e9 * e9}});
});

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, from.size(), from) == 0) {
            out.append(to);
            i += from.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

} // namespace

std::optional<unsigned __int128> words_to_number(std::string_view text) {
    using u128 = unsigned __int128;
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '-') c = ' ';
    spaced = replace_all(replace_all(spaced, " et ", " "), "  ", " ");
    const auto words = split_white_space(spaced);
    if (words.empty()) return std::nullopt;
    u128 total = 0, current = 0, last = 0;
    // A value beyond 128 bits is no number (it would wrap to a different quantity).
    auto add = [](u128& to, u128 v) { return !__builtin_add_overflow(to, v, &to); };
    auto mul = [](u128 a, u128 b, u128& out) { return !__builtin_mul_overflow(a, b, &out); };
    for (auto w : words) {
        if (const auto* scale = find_word(*SCALE_VALUES, w)) {
            if (*scale == 100) {
                if (current == 0) current = 100;
                else if (!mul(current, 100, current)) return std::nullopt;
                last = 0;
            } else {
                u128 product;
                if (!mul(*scale, current > 1 ? current : 1, product) || !add(total, product)) return std::nullopt;
                current = 0;
                last = 0;
            }
        } else if (const auto* unit = find_word(*WORD_VALUES, w)) {
            if (!add(current, *unit)) return std::nullopt;
            last = *unit;
        } else if (const auto* tens = find_word(*TENS_VALUES, w)) {
            if (!add(current, *tens)) return std::nullopt;
            last = *tens;
        } else if (w == "vingt" || w == "vingts") {
            if (last >= 2 && last <= 4) {
                // "quatre vingt": the count just added becomes count times 20.
                if (!add(current, last * 19)) return std::nullopt;
                last *= 20;
            } else {
                if (!add(current, 20)) return std::nullopt;
                last = 20;
            }
        } else {
            return std::nullopt;
        }
    }
    u128 value = total;
    if (!add(value, current) || value == 0) return std::nullopt;
    return value;
}

} // namespace cardinal

namespace ordinal {

const std::vector<StemRow> STEM_WORDS = {
    {"quatr", "quatre"},   {"cinqu", "cinq"},       {"neuv", "neuf"},           {"dix", "dix"},
    {"onz", "onze"},       {"douz", "douze"},       {"treiz", "treize"},        {"quatorz", "quatorze"},
    {"quinz", "quinze"},   {"seiz", "seize"},       {"vingt", "vingt"},         {"trent", "trente"},
    {"quarant", "quarante"}, {"cinquant", "cinquante"}, {"soixant", "soixante"}, {"sept", "sept"},
    {"huit", "huit"},      {"cent", "cent"},        {"mill", "mille"},          {"million", "million"},
    {"milliard", "milliard"},
};

std::optional<std::string> stem_to_word(std::string_view word, const std::vector<StemRow>& stems) {
    const StemRow* best = nullptr;
    for (const auto& row : stems)
        if (word.starts_with(row.first) && (!best || row.first.size() > best->first.size())) best = &row;
    if (best) return std::string(best->second);
    if (word.empty()) return std::nullopt;
    return std::string(word);
}

} // namespace ordinal
} // namespace textnorm::itn::fr
