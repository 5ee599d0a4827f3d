#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::ordinal {

// A numeral right behind 第 is written in plain digits ("第一千零一" gives "第1001").
std::string parse(std::string_view text) {
    return cjk::rewrite_runs(text, cardinal::is_numeral_char, [](std::u32string_view chars, std::size_t start, std::size_t end) {
        if (start == 0 || chars[start - 1] != U'第') return std::optional<std::string>();
        return cardinal::convert_numeral_plain(cjk::utf8(chars.substr(start, end - start)));
    });
}

} // namespace textnorm::itn::zh::ordinal
