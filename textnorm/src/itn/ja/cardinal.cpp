#include <array>

#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"

namespace textnorm::itn::ja::cardinal {
namespace {

constexpr std::u32string_view kDigits = U"〇零一二三四五六七八九";
constexpr std::array<int, 11> kDigitValues{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// A lone numeral character inside ordinary words ("一緒", "統一") stays; before a counter it is a number.
constexpr std::initializer_list<std::u32string_view> kCounters{
    U"人", U"つ", U"個", U"本", U"枚", U"匹", U"頭", U"台", U"冊", U"回", U"度", U"歳", U"才", U"年", U"月", U"日",
    U"時", U"分", U"秒", U"円", U"階", U"番", U"杯", U"件", U"名", U"倍", U"割", U"週", U"点", U"位", U"号", U"ヶ", U"%"};

// One multiplier step: the first `mark` among chars[at..) at most one place in, with an optional digit before it.
bool take_multiplier(std::u32string_view chars, std::size_t& at, char32_t mark, std::int64_t unit, std::int64_t& sum) {
    const auto found = chars.find(mark, at);
    if (found == std::u32string_view::npos) return true;
    if (found == at) {
        sum += unit;
    } else if (found == at + 1) {
        const auto digit = digit_value(chars[at]);
        if (!digit) return false;
        sum += *digit * unit;
    } else {
        return false;
    }
    at = found + 1;
    return true;
}

} // namespace

bool is_numeral_char(char32_t c) { return kDigits.find(c) != std::u32string_view::npos || std::u32string_view(U"十百千万億兆").find(c) != std::u32string_view::npos; }

std::optional<int> digit_value(char32_t c) {
    const auto at = kDigits.find(c);
    if (at == std::u32string_view::npos) return std::nullopt;
    return kDigitValues[at];
}

std::optional<std::int64_t> section_to_number(std::u32string_view chars) {
    if (chars.empty()) return std::nullopt;
    std::int64_t sum = 0;
    std::size_t at = 0;
    if (!take_multiplier(chars, at, U'千', 1000, sum) || !take_multiplier(chars, at, U'百', 100, sum) ||
        !take_multiplier(chars, at, U'十', 10, sum))
        return std::nullopt;
    const auto rest = chars.size() - at;
    if (rest == 0) return sum;
    if (rest > 1) return std::nullopt;
    const auto digit = digit_value(chars[at]);
    if (!digit) return std::nullopt;
    return sum + *digit;
}

std::optional<std::int64_t> numeral_to_number(std::string_view text) {
    const auto chars = cjk::scalars(text);
    if (chars.empty()) return std::nullopt;
    for (const char32_t c : chars)
        if (!is_numeral_char(c)) return std::nullopt;
    std::int64_t total = 0;
    std::size_t at = 0;
    for (const auto& [mark, scale] : {std::pair{U'兆', 1'000'000'000'000LL}, std::pair{U'億', 100'000'000LL}, std::pair{U'万', 10'000LL}}) {
        const auto found = chars.find(mark, at);
        if (found == std::u32string::npos) continue;
        std::int64_t section = 1;
        if (found != at) {
            const auto value = section_to_number(std::u32string_view(chars).substr(at, found - at));
            if (!value) return std::nullopt;
            section = *value;
        }
        total += section * scale;
        at = found + 1;
    }
    if (at < chars.size()) {
        const auto value = section_to_number(std::u32string_view(chars).substr(at));
        if (!value) return std::nullopt;
        total += *value;
    }
    return total;
}

std::string format_with_commas(std::int64_t value) { return cjk::format_with_commas(value); }

std::size_t run_start(std::u32string_view chars, std::size_t end) {
    while (end > 0 && is_numeral_char(chars[end - 1])) --end;
    return end;
}

std::string plain(std::u32string_view run) {
    const auto text = cjk::utf8(run);
    const auto value = numeral_to_number(text);
    return value ? std::to_string(*value) : text;
}

std::string parse(std::string_view text) {
    return cjk::rewrite_runs(text, is_numeral_char, [](std::u32string_view chars, std::size_t start, std::size_t end) -> std::optional<std::string> {
        // Before ASCII digits an earlier pass wrote, the character is the head of that number ("二3.5").
        const bool joined = end < chars.size() && chars[end] >= U'0' && chars[end] <= U'9';
        if (end - start == 1 && chars.size() > 1 && !joined && !cjk::counter_at(chars, end, kCounters)) return std::nullopt;
        const auto value = numeral_to_number(cjk::utf8(chars.substr(start, end - start)));
        if (!value) return std::nullopt;
        return format_with_commas(*value);
    });
}

} // namespace textnorm::itn::ja::cardinal
