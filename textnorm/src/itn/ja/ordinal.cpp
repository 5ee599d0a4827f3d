#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"

namespace textnorm::itn::ja::ordinal {

// "三番目" gives "3番目", then the numeral run behind each "第" ("第千回" gives "第1000回").
std::string parse(std::string_view text) {
    const auto chars = cjk::scalars(date::convert_before_marker(text, "番目"));
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        append_utf8(out, chars[i]);
        if (chars[i++] != U'第') continue;
        std::size_t end = i;
        while (end < chars.size() && cardinal::is_numeral_char(chars[end])) ++end;
        if (end > i) out += cardinal::plain(std::u32string_view(chars).substr(i, end - i));
        i = end;
    }
    return out;
}

} // namespace textnorm::itn::ja::ordinal
