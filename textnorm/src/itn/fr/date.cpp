#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::date {
namespace {

const std::string_view MONTHS[] = {"janvier", "f\u00e9vrier", "mars",      "avril",   "mai",      "juin",
                                   "juillet", "ao\u00fbt",    "septembre", "octobre", "novembre", "d\u00e9cembre"};

std::optional<std::string> day_of(std::string_view words) {
    if (words == "premier" || words == "premi\u00e8re") return "1\u1d49\u02b3";
    if (words.empty()) return std::nullopt;
    const auto day = read_number(words);
    if (!day) return std::nullopt;
    return std::to_string(*day);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    const std::string_view view = text;
    for (auto month : MONTHS) {
        const std::size_t at = view.find(month);
        if (at == std::string_view::npos) continue;
        const auto day = day_of(trim(view.substr(0, at)));
        const auto year_words = trim(view.substr(at + month.size()));
        if (day && year_words.empty()) return concat({*day, " ", month});
        if (day) {
            if (const auto year = read_number(year_words)) return concat({*day, " ", month, " ", std::to_string(*year)});
        }
        break;
    }
    // A month said once at the end decides with the words before it.
    for (auto month : MONTHS) {
        const std::size_t at = view.find(month);
        if (at == std::string_view::npos || view.find(month, at + 1) != std::string_view::npos) continue;
        if (!trim(view.substr(at + month.size())).empty()) continue;
        const auto day = day_of(trim(view.substr(0, at)));
        if (!day) return std::nullopt;
        return concat({*day, " ", month});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::fr::date
