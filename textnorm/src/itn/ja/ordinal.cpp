#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"

namespace textnorm::itn::ja::ordinal {

// "三番目" gives "3番目", then the numeral run behind each "第" ("第千回" gives "第1000回").
std::string parse(std::string_view text) {
    return cjk::rewrite_runs(date::convert_before_marker(text, "番目"), cardinal::is_numeral_char,
                             [](std::u32string_view chars, std::size_t start, std::size_t end) {
                                 if (start == 0 || chars[start - 1] != U'第') return std::optional<std::string>();
                                 return std::optional(cardinal::plain(chars.substr(start, end - start)));
                             });
}

} // namespace textnorm::itn::ja::ordinal
