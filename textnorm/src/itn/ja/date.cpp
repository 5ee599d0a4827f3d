#include <array>
#include <utility>

#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"

namespace textnorm::itn::ja::date {
namespace {

using Chars = std::u32string_view;

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWeekdays{{
    {"月曜日", "(月)"}, {"火曜日", "(火)"}, {"水曜日", "(水)"}, {"木曜日", "(木)"},
    {"金曜日", "(金)"}, {"土曜日", "(土)"}, {"日曜日", "(日)"},
}};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// "三から五日" gives "3〜5日": both numbers read and a date unit follows the second.
std::string ranges(std::string_view text) {
    const auto all = cjk::scalars(text);
    Chars rest = all;
    constexpr Chars kFrom = U"から";
    std::string out;
    for (auto at = rest.find(kFrom); at != Chars::npos; at = rest.find(kFrom)) {
        const auto start = cardinal::run_start(rest, at);
        const auto after = rest.substr(at + kFrom.size());
        std::size_t second = 0;
        while (second < after.size() && cardinal::is_numeral_char(after[second])) ++second;
        const auto unit = after.substr(second);
        const auto first_value = cardinal::numeral_to_number(cjk::utf8(rest.substr(start, at - start)));
        const auto second_value = cardinal::numeral_to_number(cjk::utf8(after.substr(0, second)));
        const bool dated = unit.starts_with(U"日") || unit.starts_with(U"月") || unit.starts_with(U"年代");
        if (start < at && second > 0 && dated && first_value && second_value) {
            out += cjk::utf8(rest.substr(0, start)) + std::to_string(*first_value) + "〜" + std::to_string(*second_value);
            rest = unit;
        } else {
            out += cjk::utf8(rest.substr(0, at + kFrom.size()));
            rest = after;
        }
    }
    return out + cjk::utf8(rest);
}

bool decade_year(Chars chars, std::size_t at) { return at + 1 < chars.size() && chars[at + 1] == U'代'; }
bool weekday_mark(Chars chars, std::size_t at) { return at > 0 && (chars[at - 1] == U'(' || chars[at - 1] == U'（'); }

} // namespace

std::string convert_before_marker(std::string_view text, std::string_view marker, SkipMarker skip) {
    const auto all = cjk::scalars(text);
    const auto mark = cjk::scalars(marker);
    Chars rest = all;
    std::string out;
    for (auto at = rest.find(mark); at != Chars::npos; at = rest.find(mark)) {
        const auto start = skip && skip(rest, at) ? at : cardinal::run_start(rest, at);
        out += cjk::utf8(rest.substr(0, start));
        if (start < at) out += cardinal::plain(rest.substr(start, at - start));
        out += marker;
        rest.remove_prefix(at + mark.size());
    }
    return out + cjk::utf8(rest);
}

std::string parse(std::string_view text) {
    std::string out(text);
    for (const auto& [spoken, written] : kWeekdays) out = replace_all(std::move(out), spoken, written);
    out = ranges(out);
    out = convert_before_marker(out, "世紀");
    out = convert_before_marker(out, "年代");
    out = convert_before_marker(out, "年", decade_year);
    out = convert_before_marker(out, "月");
    return convert_before_marker(out, "日", weekday_mark);
}

} // namespace textnorm::itn::ja::date
