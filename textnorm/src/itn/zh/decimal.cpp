#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::decimal {

std::string digits_to_ascii(std::u32string_view digits) {
    std::string out;
    for (const char32_t c : digits) out += static_cast<char>('0' + cardinal::digit_value(c));
    return out;
}

std::optional<std::pair<std::string, std::size_t>> match_decimal(std::string_view text) {
    const auto chars = cjk::scalars(text);
    const std::u32string_view view = chars;
    const auto point = view.find_first_of(U"点點");
    if (point == std::u32string_view::npos || point == 0 || cardinal::run_start(view, point) != 0) return std::nullopt;
    const auto integer = cardinal::numeral_to_number(cjk::utf8(view.substr(0, point)));
    if (!integer) return std::nullopt;
    std::size_t end = point + 1;
    while (end < view.size() && cardinal::is_digit_char(view[end])) ++end;
    if (end == point + 1) return std::nullopt;
    return std::pair{cardinal::format_with_commas(static_cast<std::int64_t>(*integer)) + "." +
                         digits_to_ascii(view.substr(point + 1, end - point - 1)),
                     cjk::utf8(view.substr(0, end)).size()};
}

// Tried at every numeral character, also inside a run ("一二点五" gives "一2.5").
std::string parse(std::string_view text) {
    std::string out;
    std::string_view rest = text;
    std::size_t i = 0;
    while (i < rest.size()) {
        const std::size_t at = i;
        const char32_t c = next_scalar(rest, i);
        const bool minus = c == U'负' || c == U'負';
        if (!minus && !cardinal::is_numeral_char(c)) continue;
        const auto found = match_decimal(rest.substr(minus ? i : at));
        if (!found) continue;
        out.append(rest.substr(0, at)).append(minus ? "-" : "").append(found->first);
        rest.remove_prefix((minus ? i : at) + found->second);
        i = 0;
    }
    return out.append(rest);
}

} // namespace textnorm::itn::zh::decimal
