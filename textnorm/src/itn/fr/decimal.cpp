#include <algorithm>

#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::decimal {
namespace {

const std::string_view SCALE_SUFFIXES[] = {"trillions", "trillion", "billiards", "billiard", "billions", "billion",
                                           "milliards", "milliard", "millions",  "million",  "mille"};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::ranges::find(set, word) != set.end();
}

bool is_unit(std::string_view w) {
    return is_one_of(w, {"un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"});
}
bool is_teen(std::string_view w) {
    return is_one_of(w, {"dix", "onze", "douze", "treize", "quatorze", "quinze", "seize"});
}

// How many words from `i` on make one number below 100 spoken as the words of its hyphenated form
// ("vingt cinq", "soixante dix sept", "quatre vingt dix neuf"); 0 when the run does not start with a
// tens word.
std::size_t tens_run(const std::vector<std::string_view>& w, std::size_t i) {
    auto at = [&](std::size_t k) { return k < w.size() ? w[k] : std::string_view{}; };
    std::size_t n = 0;
    bool teens_follow = false;
    if (is_one_of(at(i), {"vingt", "trente", "quarante", "cinquante"})) {
        n = 1;
    } else if (at(i) == "soixante") {
        n = 1;
        teens_follow = true;
    } else if (at(i) == "quatre" && at(i + 1) == "vingt") {
        n = 2;
        teens_follow = true;
    } else {
        return 0;
    }
    const auto next = at(i + n);
    if (teens_follow && next == "dix" && is_one_of(at(i + n + 1), {"sept", "huit", "neuf"})) return n + 2;
    if (is_unit(next) || (teens_follow && is_teen(next))) return n + 1;
    return n;
}

void join_hyphenated(std::string& out, const std::vector<std::string_view>& words, std::size_t from, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out.push_back('-');
        out.append(words[from + k]);
    }
}

} // namespace

std::optional<std::int64_t> zero_or_number(std::string_view text) {
    const std::string words = clean(text);
    if (words.empty()) return std::nullopt;
    if (words == "zero" || words == "z\u00e9ro") return 0;
    return read_number(words);
}

Answer parse_virgule(std::string_view text) {
    const bool negative = cut_prefix(text, "moins ");
    std::string whole;
    std::string_view fraction_words;
    if (text.size() >= 8 && text.starts_with("virgule ")) {
        fraction_words = text.substr(8);
    } else {
        const std::size_t at = text.find(" virgule ");
        if (at == std::string_view::npos) return std::nullopt;
        const auto whole_words = text.substr(0, at);
        fraction_words = text.substr(at + 9);
        if (!whole_words.empty()) {
            const auto value = zero_or_number(whole_words);
            if (!value) return std::nullopt;
            whole = group_thousands(*value);
        }
    }
    const auto words = split_white_space(fraction_words);
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
        // A spoken two-digit number is one group whether or not it was written with hyphens.
        const std::size_t run = tens_run(words, i);
        const auto digit = telephone::digit_word_value(words[i]);
        if (run == 0 && digit) {
            digits.push_back(static_cast<char>('0' + *digit));
            ++i;
            continue;
        }
        const std::size_t n = std::max<std::size_t>(run, 1);
        std::string number;
        join_hyphenated(number, words, i, n);
        const auto value = read_number(number);
        if (!value || *value < 0) return std::nullopt;
        digits += std::to_string(*value);
        i += n;
    }
    if (digits.empty()) return std::nullopt;
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 3 == 0) grouped.push_back(' ');
        grouped.push_back(digits[i]);
    }
    return concat({negative ? "-" : "", whole, ",", grouped});
}

Answer parse(std::string_view span) {
    const std::string_view trimmed = trim(span);
    const std::string text = clean(span);
    for (auto suffix : SCALE_SUFFIXES) {
        if (!text.ends_with(suffix)) continue;
        // The scale word keeps the letter case it was typed in.
        const std::string_view scale = trimmed.size() == text.size() ? trimmed.substr(trimmed.size() - suffix.size()) : suffix;
        const std::string_view words = trim(std::string_view(text).substr(0, text.size() - suffix.size()));
        if (has(words, "virgule ")) {
            if (const auto d = parse_virgule(words)) return concat({*d, " ", scale});
        } else if (const auto n = zero_or_number(words)) {
            return concat({std::to_string(*n), " ", scale});
        }
        break;
    }
    return parse_virgule(text);
}

} // namespace textnorm::itn::fr::decimal

namespace textnorm::itn::fr {

Answer written_amount(std::string_view words, std::string_view decimal_mark) {
    if (words.empty()) return std::nullopt;
    if (words == "zero" || words == "z\u00e9ro") return "0";
    if (has(words, decimal_mark)) return decimal::parse(words);
    const auto value = read_number(words);
    if (!value) return std::nullopt;
    return group_thousands(*value);
}

} // namespace textnorm::itn::fr
