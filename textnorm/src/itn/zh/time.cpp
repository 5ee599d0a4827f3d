#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/text_pieces.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::time {
namespace {

using Chars = std::u32string_view;

struct Replacement {
    std::size_t start, end; // the span replaced, in characters
    std::string written;
};

std::string two_digits(const std::string& plain) { return concat({plain.size() < 2 ? "0" : "", plain}); }

bool is_hour_marker(char32_t c) { return c == U'点' || c == U'點'; }

// "五分钟" gives "5分钟", "三十秒钟" gives "30秒钟".
std::optional<Replacement> duration(Chars chars, std::size_t p, char32_t unit, std::string_view written) {
    if (p == 0 || chars[p] != unit || p + 1 >= chars.size() || chars[p + 1] != U'钟') return std::nullopt;
    const auto start = cardinal::run_start(chars, p);
    const auto value = cardinal::plain_number(chars.substr(start, p - start));
    if (!value) return std::nullopt;
    return Replacement{start, p + 2, *value + std::string(written)};
}

// The numeral run starting at `from`, read, when a character `unit` ends it.
std::optional<std::pair<std::string, std::size_t>> run_before(Chars chars, std::size_t from, char32_t unit) {
    const auto end = cardinal::run_end(chars, from);
    if (end == from || end >= chars.size() || chars[end] != unit) return std::nullopt;
    const auto value = cardinal::plain_number(chars.substr(from, end - from));
    if (!value) return std::nullopt;
    return std::pair{*value, end};
}

std::optional<Replacement> clock(Chars chars, std::size_t p) {
    if (p == 0 || !is_hour_marker(chars[p])) return std::nullopt;
    const auto start = cardinal::run_start(chars, p);
    const auto hour = cardinal::plain_number(chars.substr(start, p - start));
    if (!hour) return std::nullopt;
    if (p + 1 == chars.size()) return Replacement{start, p + 1, *hour + "点"};
    if (chars[p + 1] == U'半') return Replacement{start, p + 2, *hour + "点半"};
    const auto hours_minutes = [&](const std::pair<std::string, std::size_t>& minute) {
        Replacement r{start, minute.second + 1, concat({two_digits(*hour), ":", two_digits(minute.first)})};
        if (const auto second = run_before(chars, minute.second + 1, U'秒')) {
            r.end = second->second + 1;
            r.written.append(":").append(two_digits(second->first));
        }
        return r;
    };
    if (const auto minute = run_before(chars, p + 1, U'分')) return hours_minutes(*minute);
    if (const auto quarters = run_before(chars, p + 1, U'刻')) return Replacement{start, quarters->second + 1, *hour + "点" + quarters->first + "刻"};
    if (chars[p + 1] == U'零') {
        if (p + 2 == chars.size()) return std::nullopt;
        if (const auto minute = run_before(chars, p + 2, U'分')) return Replacement{start, minute->second + 1, concat({two_digits(*hour), ":", two_digits(minute->first)})};
    }
    // A digit behind the marker is a decimal ("三点五"), left for the decimal pass.
    if (cardinal::is_digit_char(chars[p + 1])) return std::nullopt;
    return Replacement{start, p + 1, *hour + "点"};
}

} // namespace

std::string parse(std::string_view text) {
    const auto all = cjk::scalars(text);
    Chars rest = all;
    std::string out;
    for (std::size_t p = 0; p < rest.size(); ++p) {
        auto found = duration(rest, p, U'分', "分钟");
        if (!found) found = duration(rest, p, U'秒', "秒钟");
        if (!found) found = clock(rest, p);
        if (!found) continue;
        out += cjk::utf8(rest.substr(0, found->start)) + found->written;
        rest.remove_prefix(found->end);
        p = static_cast<std::size_t>(-1);
    }
    return out + cjk::utf8(rest);
}

} // namespace textnorm::itn::zh::time
