#include "itn/en/common.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::en::ordinal {
namespace {

const Lazy<WordTable<std::uint64_t>> ORDINAL_UNITS([] {
    return table_from<std::uint64_t>(
        {{"zeroth", 0},      {"first", 1},        {"second", 2},      {"third", 3},         {"fourth", 4},
         {"fifth", 5},       {"sixth", 6},        {"seventh", 7},     {"eighth", 8},        {"ninth", 9},
         {"tenth", 10},      {"eleventh", 11},    {"twelfth", 12},    {"thirteenth", 13},   {"fourteenth", 14},
         {"fifteenth", 15},  {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18},  {"nineteenth", 19}});
});
const Lazy<WordTable<std::uint64_t>> ORDINAL_TENS([] {
    return table_from<std::uint64_t>({{"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40}, {"fiftieth", 50},
                                      {"sixtieth", 60}, {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}});
});
const Lazy<WordTable<std::uint64_t>> ORDINAL_SCALES([] {
    return table_from<std::uint64_t>(
        {{"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}});
});

std::string with_suffix(std::int64_t n) {
    const std::int64_t last2 = n % 100;
    const char* suffix = "th";
    if (last2 != 11 && last2 != 12 && last2 != 13) {
        if (n % 10 == 1) suffix = "st";
        else if (n % 10 == 2) suffix = "nd";
        else if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

} // namespace

Answer parse(std::string_view text) {
    const Lowered lowered_text(text);
    const std::string_view lowered = lowered_text.view();
    if (loose_filler_at_edge(lowered)) return std::nullopt;
    const auto words = split_white_space(lowered);
    if (words.empty()) return std::nullopt;
    const auto last = words.back();
    const std::uint64_t* h = find_word(*ORDINAL_UNITS, last);
    if (!h) h = find_word(*ORDINAL_TENS, last);
    const std::uint64_t* scale = h ? nullptr : find_word(*ORDINAL_SCALES, last);
    if (!h && !scale) return std::nullopt;
    if (words.size() == 1) return with_suffix(static_cast<std::int64_t>(h ? *h : *scale));
    const auto prefix = read_number(join_words(words, 0, words.size() - 1));
    if (!prefix) return std::nullopt;
    const auto f = static_cast<std::uint64_t>(static_cast<unsigned __int128>(*prefix));
    if (scale) return with_suffix(static_cast<std::int64_t>(f * *scale));
    const std::uint64_t step = *h < 10 ? 10 : 100;
    if (static_cast<std::int64_t>(f) % static_cast<std::int64_t>(step) != 0) return std::nullopt;
    return with_suffix(static_cast<std::int64_t>(f + *h));
}

} // namespace textnorm::itn::en::ordinal
