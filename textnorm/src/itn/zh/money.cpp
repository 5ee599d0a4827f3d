#include <algorithm>
#include <array>
#include <utility>

#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::money {
namespace {

using Chars = std::u32string_view;

// Worked through in this order, so the longer words ending in 元 take their own symbols first.
constexpr std::array<std::pair<Chars, std::string_view>, 7> kCurrencies{{
    {U"印度卢布", "₹"},
    {U"美元", "US$"},
    {U"欧元", "€"},
    {U"英镑", "£"},
    {U"韩元", "₩"},
    {U"日元", "JPY¥"},
    {U"元", "¥"},
}};

bool is_point(char32_t c) { return c == U'点' || c == U'點'; }
bool is_amount_char(char32_t c) { return cardinal::is_numeral_char(c) || is_point(c); }
bool is_myriad(char32_t c) { return c == U'万' || c == U'萬'; }
bool is_hundred_million(char32_t c) { return c == U'亿' || c == U'億'; }

std::string digits_of(Chars chars) {
    std::u32string digits;
    std::copy_if(chars.begin(), chars.end(), std::back_inserter(digits), cardinal::is_digit_char);
    return decimal::digits_to_ascii(digits);
}

std::optional<std::string> decimal_amount(Chars run, std::size_t point) {
    const auto integer = cardinal::plain_number(run.substr(0, point));
    auto fraction = run.substr(point + 1);
    if (!integer || fraction.empty()) return std::nullopt;
    std::string scale;
    if (is_myriad(fraction.back()) && fraction.size() > 1) {
        append_utf8(scale, fraction.back());
        fraction.remove_suffix(1);
    }
    const auto digits = digits_of(fraction);
    if (digits.empty()) return std::nullopt;
    return *integer + "." + digits + scale;
}

std::optional<std::string> whole_amount(Chars run) {
    const auto m = run.find_first_of(U"万萬");
    const bool final_myriad = m != Chars::npos && (m + 1 == run.size() || (m + 2 == run.size() && run[m + 1] == U'零'));
    if (!final_myriad) return cardinal::plain_number(run);
    auto multiplier = m == 0 ? std::optional<std::string>("1") : cardinal::plain_number(run.substr(0, m));
    if (!multiplier) return std::nullopt;
    append_utf8(*multiplier, run[m]);
    return multiplier;
}

// An amount in plain digits; nothing when it does not read.
std::optional<std::string> amount(Chars run) {
    auto point = run.find(U'点');
    if (point == Chars::npos) point = run.find(U'點');
    return point == Chars::npos ? whole_amount(run) : decimal_amount(run, point);
}

// Amounts with no faithful written form stay as said, currency word included: a trailing 亿 in the
// fraction would be dropped ("三点五亿" is not 3.5), and 亿 before a final 万 ("一亿五万") has no
// plain form with a 万 suffix.
bool keeps_text(Chars run) {
    const auto point = run.find_first_of(U"点點");
    if (point != Chars::npos) return is_hundred_million(run.back()) && run.size() > point + 1;
    const auto m = run.find_first_of(U"万萬");
    return m != Chars::npos && std::any_of(run.begin(), run.begin() + m, is_hundred_million) &&
           (m + 1 == run.size() || (m + 2 == run.size() && run[m + 1] == U'零'));
}

std::string replace_currency(std::string_view text, Chars word, std::string_view symbol) {
    const auto all = cjk::scalars(text);
    Chars rest = all;
    std::string out;
    for (auto at = rest.find(word); at != Chars::npos; at = rest.find(word)) {
        const auto prefix = rest.substr(0, at);
        auto start = at;
        const bool era = word == U"元" && (prefix.ends_with(U'公') || prefix.ends_with(U'纪'));
        while (!era && start > 0 && is_amount_char(prefix[start - 1])) --start;
        const auto run = prefix.substr(start);
        if (run.empty() || keeps_text(run)) {
            out += cjk::utf8(rest.substr(0, at + word.size()));
        } else {
            out += cjk::utf8(prefix.substr(0, start)) + std::string(symbol) + amount(run).value_or(cjk::utf8(run));
        }
        rest.remove_prefix(at + word.size());
    }
    return out + cjk::utf8(rest);
}

} // namespace

std::string parse(std::string_view text) {
    std::string out(text);
    for (const auto& [word, symbol] : kCurrencies) out = replace_currency(out, word, symbol);
    return out;
}

} // namespace textnorm::itn::zh::money
