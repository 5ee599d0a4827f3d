#include <algorithm>

#include "itn/de/common.hpp"

namespace textnorm::itn::de::ordinal {
namespace {

// Zero to nine stay words; the chain ignores an answer equal to its input.
bool is_small_ordinal(std::string_view word) {
    static constexpr std::string_view STEMS[] = {"nullte", "erste",  "zweite", "dritte", "vierte",
                                                 "f\u00fcnfte", "sechste", "siebte", "achte", "neunte"};
    for (auto stem : STEMS) {
        if (!word.starts_with(stem)) continue;
        const auto ending = word.substr(stem.size());
        if (ending.empty() || ending == "r" || ending == "m" || ending == "s") return true;
    }
    return false;
}

constexpr std::string_view LEADING_WORDS[] = {"dem", "der", "des", "die", "das", "den",
                                              "am",  "im",  "vom", "zum", "beim"};
constexpr std::string_view ORDINAL_SUFFIXES[] = {"stem", "stes", "ster", "ste", "tem", "tes", "ter", "te"};

} // namespace

Answer parse(std::string_view text) {
    const std::string s = lower(trim(text));
    if (is_small_ordinal(s)) return s;
    std::string_view rest = s;
    std::string_view leading;
    for (auto word : LEADING_WORDS) {
        if (rest.size() > word.size() && rest.starts_with(word) && rest[word.size()] == ' ') {
            leading = word;
            rest.remove_prefix(word.size() + 1);
            break;
        }
    }
    for (auto suffix : ORDINAL_SUFFIXES) {
        if (!rest.ends_with(suffix)) continue;
        const auto value = cardinal::words_to_number(rest.substr(0, rest.size() - suffix.size()));
        if (!value || *value < 10) continue;
        if (leading.empty()) return concat({to_decimal(*value), "."});
        return concat({leading, " ", to_decimal(*value), "."});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::de::ordinal
