#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::date {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// A year is said digit by digit ("二零二四年"), or as one number ("两千零八年" is 2008, not 两千08).
std::string years(std::string_view text) {
    const auto all = cjk::scalars(text);
    std::u32string_view rest = all;
    std::string out;
    for (auto at = rest.find(U'年'); at != std::u32string_view::npos; at = rest.find(U'年')) {
        const auto run_start = cardinal::run_start(rest, at);
        const auto run = rest.substr(run_start, at - run_start);
        std::optional<std::string> number;
        if (run.find_first_of(U"十拾百佰千仟") != std::u32string_view::npos) number = cardinal::plain_number(run);
        auto start = at;
        if (number) {
            start = run_start;
        } else {
            while (start > 0 && cardinal::is_digit_char(rest[start - 1])) --start;
            number = decimal::digits_to_ascii(rest.substr(start, at - start));
        }
        out += cjk::utf8(rest.substr(0, start)) + *number + "年";
        rest.remove_prefix(at + 1);
    }
    return out + cjk::utf8(rest);
}

} // namespace

std::string convert_before_marker(std::string_view text, std::string_view marker) {
    const auto all = cjk::scalars(text);
    const auto mark = cjk::scalars(marker);
    std::u32string_view rest = all;
    std::string out;
    for (auto at = rest.find(mark); at != std::u32string_view::npos; at = rest.find(mark)) {
        const auto start = cardinal::run_start(rest, at);
        const auto run = rest.substr(start, at - start);
        out += cjk::utf8(rest.substr(0, start)) + cardinal::plain_number(run).value_or(cjk::utf8(run)) + std::string(marker);
        rest.remove_prefix(at + mark.size());
    }
    return out + cjk::utf8(rest);
}

std::string parse(std::string_view text) {
    auto out = replace_all(replace_all(std::string(text), "纪元前", "公元前"), "纪元", "公元");
    return convert_before_marker(convert_before_marker(years(out), "月"), "日");
}

} // namespace textnorm::itn::zh::date
