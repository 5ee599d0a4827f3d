#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::ordinal {

// A numeral right behind 第 is written in plain digits ("第一千零一" gives "第1001").
std::string parse(std::string_view text) {
    const auto chars = cjk::scalars(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        append_utf8(out, chars[i]);
        if (chars[i++] != U'第') continue;
        std::size_t end = i;
        while (end < chars.size() && cardinal::is_numeral_char(chars[end])) ++end;
        if (end == i) continue;
        const auto run = cjk::utf8(std::u32string_view(chars).substr(i, end - i));
        const auto converted = cardinal::convert_numeral_plain(run);
        out += converted ? *converted : run;
        i = end;
    }
    return out;
}

} // namespace textnorm::itn::zh::ordinal
