#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"

namespace textnorm::itn::ja::decimal {

bool is_digit_char(char32_t c) { return cardinal::digit_value(c).has_value(); }

std::string digits_to_ascii(std::u32string_view digits) {
    std::string out;
    for (const char32_t c : digits) out += static_cast<char>('0' + cardinal::digit_value(c).value_or(0));
    return out;
}

std::optional<std::pair<std::string, std::size_t>> read_decimal_at(std::string_view text) {
    const auto chars = cjk::scalars(text);
    const auto point = chars.find(U'点');
    if (point == std::u32string::npos || point == 0) return std::nullopt;
    for (std::size_t i = 0; i < point; ++i)
        if (!cardinal::is_numeral_char(chars[i])) return std::nullopt;
    const auto integer = cardinal::numeral_to_number(cjk::utf8(std::u32string_view(chars).substr(0, point)));
    if (!integer) return std::nullopt;
    std::size_t end = point + 1;
    while (end < chars.size() && is_digit_char(chars[end])) ++end;
    if (end == point + 1) return std::nullopt;
    const auto fraction = std::u32string_view(chars).substr(point + 1, end - point - 1);
    return std::pair{std::to_string(*integer) + "." + digits_to_ascii(fraction),
                     cjk::utf8(std::u32string_view(chars).substr(0, end)).size()};
}

// Tried at every numeral character, so a run that does not read as a whole leaves its head as
// kanji ("二三点五" gives "二3.5").
std::string parse(std::string_view text) {
    constexpr std::string_view kMinus = "マイナス";
    std::string out;
    std::string_view rest = text;
    std::size_t i = 0;
    while (i < rest.size()) {
        const std::size_t at = i;
        const char32_t c = next_scalar(rest, i);
        std::optional<std::pair<std::string, std::size_t>> found;
        std::size_t lead = 0; // the bytes of "マイナス", which becomes a minus sign
        if (cardinal::is_numeral_char(c)) {
            found = read_decimal_at(rest.substr(at));
        } else if (c == U'マ' && rest.substr(at).starts_with(kMinus)) {
            found = read_decimal_at(rest.substr(at + kMinus.size()));
            lead = kMinus.size();
        }
        if (!found) continue;
        out.append(rest.substr(0, at)).append(lead > 0 ? "-" : "").append(found->first);
        rest.remove_prefix(at + lead + found->second);
        i = 0;
    }
    return out.append(rest);
}

} // namespace textnorm::itn::ja::decimal
