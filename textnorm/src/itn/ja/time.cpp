#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"

namespace textnorm::itn::ja::time {
namespace {

// The 分 of 分の is a fraction marker the fraction pass left alone, not a minute.
bool fraction_marker(std::u32string_view chars, std::size_t at) { return at + 1 < chars.size() && chars[at + 1] == U'の'; }

} // namespace

std::string parse(std::string_view text) {
    return date::convert_before_marker(date::convert_before_marker(text, "時"), "分", fraction_marker);
}

} // namespace textnorm::itn::ja::time
