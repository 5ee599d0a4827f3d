#include <algorithm>

#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::cardinal {
namespace {

using Chars = std::u32string_view;
constexpr char32_t kZero = U'零';

// Digit characters listed value by value: the value is the index of the row holding the character.
constexpr std::u32string_view kDigitRows[] = {U"〇零", U"一壹", U"二两兩贰貳", U"三叁參", U"四肆",
                                              U"五伍", U"六陆陸", U"七柒", U"八捌", U"九玖"};
constexpr Chars kTens = U"十拾", kHundreds = U"百佰", kThousands = U"千仟", kMyriads = U"万萬", kHundredMillions = U"亿億";

// A lone numeral character inside ordinary words ("一起", "统一") stays; before a counter it is a number.
constexpr std::initializer_list<Chars> kCounters{
    U"个", U"位", U"名", U"人", U"只", U"头", U"条", U"本", U"张", U"件", U"次", U"回", U"遍", U"台", U"辆",
    U"架", U"岁", U"年", U"月", U"日", U"号", U"天", U"周", U"点", U"分", U"秒", U"元", U"块", U"角", U"毛",
    U"斤", U"克", U"米", U"层", U"楼", U"页", U"章", U"节", U"份", U"对", U"双", U"家", U"间", U"部", U"场",
    U"倍", U"成", U"小时", U"%"};

bool in(Chars set, char32_t c) { return set.find(c) != Chars::npos; }
bool is_scale(char32_t c) { return in(kMyriads, c) || in(kHundredMillions, c); }

std::size_t find_any(Chars chars, Chars set, std::size_t from = 0) {
    for (std::size_t i = from; i < chars.size(); ++i)
        if (in(set, chars[i])) return i;
    return Chars::npos;
}

// The characters behind a scale character: a lone digit there counts in the place just below the
// scale ("三万五" is 35,000, as it is said), otherwise one filler 零 is skipped and the section read.
std::optional<std::uint64_t> tail_value(Chars after, std::uint64_t scale) {
    if (after.size() == 1 && after[0] != kZero && is_digit_char(after[0])) return digit_value(after[0]) * scale / 10;
    if (!after.empty() && after[0] == kZero) after.remove_prefix(1);
    if (after.empty()) return 0;
    return section_to_number(after);
}

bool valid_numeral(Chars chars) {
    return !chars.empty() && std::all_of(chars.begin(), chars.end(), is_numeral_char) &&
           !std::all_of(chars.begin(), chars.end(), is_scale);
}

// A scale character at `at` that ends the numeral, or is followed by nothing but one final 零.
bool ends_numeral(Chars chars, std::size_t at) {
    return at + 1 == chars.size() || (at + 2 == chars.size() && chars[at + 1] == kZero);
}

std::optional<std::uint64_t> leading_multiplier(Chars chars, std::size_t at) {
    if (at == 0) return 1;
    return section_to_number(chars.substr(0, at));
}

} // namespace

bool is_digit_char(char32_t c) {
    return std::any_of(std::begin(kDigitRows), std::end(kDigitRows), [c](Chars row) { return in(row, c); });
}

int digit_value(char32_t c) {
    for (int value = 0; value < 10; ++value)
        if (in(kDigitRows[value], c)) return value;
    return 0;
}

bool is_numeral_char(char32_t c) {
    return is_digit_char(c) || in(kTens, c) || in(kHundreds, c) || in(kThousands, c) || is_scale(c);
}

std::optional<std::uint64_t> section_to_number(Chars chars) {
    if (chars.empty()) return std::nullopt;
    if (chars.size() == 1 && chars[0] == kZero) return 0;
    if (chars[0] == kZero) chars.remove_prefix(1);
    std::uint64_t sum = 0;
    std::size_t at = 0;
    struct Step {
        Chars marks;
        std::uint64_t unit;
        bool skips_zero; // one filler 零 behind 千 and 百, none behind 十
    };
    for (const auto& [marks, unit, skips_zero] : {Step{kThousands, 1000, true}, Step{kHundreds, 100, true}, Step{kTens, 10, false}}) {
        const auto found = find_any(chars, marks, at);
        if (found == Chars::npos) continue;
        if (found == at) {
            sum += unit;
        } else if (found == at + 1 && is_digit_char(chars[at])) {
            sum += digit_value(chars[at]) * unit;
        } else {
            return std::nullopt;
        }
        at = found + 1;
        // A lone final digit behind 千 or 百 is the next place down ("二百五" is 250, "一千一" is 1,100).
        if (skips_zero && at + 1 == chars.size() && chars[at] != kZero && is_digit_char(chars[at]))
            return sum + digit_value(chars[at]) * unit / 10;
        if (skips_zero && at < chars.size() && chars[at] == kZero) ++at;
    }
    const auto rest = chars.size() - at;
    if (rest == 0) return sum;
    if (rest > 1 || !is_digit_char(chars[at])) return std::nullopt;
    return sum + digit_value(chars[at]);
}

std::optional<std::uint64_t> numeral_to_number(std::string_view text) {
    const auto all = cjk::scalars(text);
    const Chars chars = all;
    if (!valid_numeral(chars)) return std::nullopt;
    std::uint64_t total = 0;
    std::size_t at = 0;
    if (const auto k = find_any(chars, kHundredMillions); k != Chars::npos) {
        std::uint64_t high = 1;
        if (k != 0) {
            const auto m = find_any(chars.substr(0, k), kMyriads);
            if (m == Chars::npos) {
                const auto value = section_to_number(chars.substr(0, k));
                if (!value) return std::nullopt;
                high = *value;
            } else {
                const auto myriads = leading_multiplier(chars, m);
                const auto below = tail_value(chars.substr(m + 1, k - m - 1), 10'000);
                if (!myriads || !below) return std::nullopt;
                high = *myriads * 10'000 + *below;
            }
        }
        total = high * 100'000'000;
        const auto after = chars.substr(k + 1);
        if (find_any(after, kMyriads) == Chars::npos) {
            const auto value = tail_value(after, 100'000'000);
            if (!value) return std::nullopt;
            return total + *value;
        }
        at = k + 1;
        if (at < chars.size() && chars[at] == kZero) ++at;
    }
    const auto rest = chars.substr(at);
    const auto m = find_any(rest, kMyriads);
    if (m == Chars::npos) {
        if (rest.empty()) return total;
        const auto value = section_to_number(rest);
        if (!value) return std::nullopt;
        return total + *value;
    }
    const auto myriads = leading_multiplier(rest, m);
    const auto below = tail_value(rest.substr(m + 1), 10'000);
    if (!myriads || !below) return std::nullopt;
    return total + *myriads * 10'000 + *below;
}

std::optional<std::string> numeral_to_digits(std::string_view text) {
    const auto value = numeral_to_number(text);
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::size_t run_start(Chars chars, std::size_t end) {
    while (end > 0 && is_numeral_char(chars[end - 1])) --end;
    return end;
}

std::size_t run_end(Chars chars, std::size_t start) {
    while (start < chars.size() && is_numeral_char(chars[start])) ++start;
    return start;
}

std::optional<std::string> plain_number(Chars run) {
    if (run.empty()) return std::nullopt;
    return numeral_to_digits(cjk::utf8(run));
}

std::string format_with_commas(std::int64_t value) { return cjk::format_with_commas(value); }

std::optional<std::string> convert_numeral(std::string_view text) {
    const auto all = cjk::scalars(text);
    const Chars chars = all;
    if (!valid_numeral(chars)) return std::nullopt;
    const auto grouped = [](std::uint64_t value) { return format_with_commas(static_cast<std::int64_t>(value)); };
    const auto with_suffix = [&](std::uint64_t value, char32_t scale) {
        std::string out = grouped(value);
        append_utf8(out, scale);
        return out;
    };
    if (const auto k = find_any(chars, kHundredMillions); k != Chars::npos) {
        const auto high = leading_multiplier(chars, k);
        if (!high) return std::nullopt;
        if (ends_numeral(chars, k)) return with_suffix(*high, chars[k]);
        const auto after = chars.substr(k + 1);
        const auto m = find_any(after, kMyriads);
        if (m == Chars::npos) {
            const auto value = tail_value(after, 100'000'000);
            if (!value) return std::nullopt;
            return grouped(*high * 100'000'000 + *value);
        }
        const auto rest = after[0] == kZero ? after.substr(1) : after;
        const auto r = find_any(rest, kMyriads);
        const auto middle = leading_multiplier(rest, r);
        if (!middle) return std::nullopt;
        std::uint64_t value = *high * 100'000'000 + *middle * 10'000;
        if (!ends_numeral(rest, r)) {
            const auto tail = tail_value(rest.substr(r + 1), 10'000);
            if (!tail) return std::nullopt;
            value += *tail;
        }
        return grouped(value);
    }
    if (const auto k = find_any(chars, kMyriads); k != Chars::npos) {
        const auto multiplier = leading_multiplier(chars, k);
        if (!multiplier) return std::nullopt;
        if (ends_numeral(chars, k)) return with_suffix(*multiplier, chars[k]);
        const auto tail = tail_value(chars.substr(k + 1), 10'000);
        if (!tail) return std::nullopt;
        return grouped(*multiplier * 10'000 + *tail);
    }
    const auto value = section_to_number(chars);
    if (!value) return std::nullopt;
    return grouped(*value);
}

std::optional<std::string> convert_numeral_plain(std::string_view text) {
    const auto all = cjk::scalars(text);
    const Chars chars = all;
    if (chars.empty() || !std::all_of(chars.begin(), chars.end(), is_numeral_char)) return std::nullopt;
    for (const auto scales : {kHundredMillions, kMyriads}) {
        const auto k = find_any(chars, scales);
        if (k == Chars::npos) continue;
        const auto multiplier = leading_multiplier(chars, k);
        if (!multiplier) return std::nullopt;
        if (!ends_numeral(chars, k)) return numeral_to_digits(text);
        std::string out = std::to_string(*multiplier);
        append_utf8(out, chars[k]);
        return out;
    }
    const auto value = section_to_number(chars);
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::string parse(std::string_view text) {
    return cjk::rewrite_runs(text, is_numeral_char, [](Chars chars, std::size_t start, std::size_t end) -> std::optional<std::string> {
        if (end - start == 1 && chars.size() > 1 && !cjk::counter_at(chars, end, kCounters)) return std::nullopt;
        return convert_numeral(cjk::utf8(chars.substr(start, end - start)));
    });
}

} // namespace textnorm::itn::zh::cardinal
