#pragma once
// Character-level helpers for the Japanese and Chinese passes, which walk scalar values, never bytes.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "lib/text.hpp"

namespace textnorm::itn::cjk {

inline std::u32string scalars(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) out.push_back(next_scalar(text, i));
    return out;
}

inline std::string utf8(std::u32string_view chars) {
    std::string out;
    for (const char32_t c : chars) append_utf8(out, c);
    return out;
}

// Whether `chars` at `at` starts with one of the counters (a counter may span several characters).
inline bool counter_at(std::u32string_view chars, std::size_t at, std::initializer_list<std::u32string_view> counters) {
    const auto rest = chars.substr(at);
    for (const auto counter : counters)
        if (rest.starts_with(counter)) return true;
    return false;
}

// Rewrites every maximal run of characters `in_run` accepts: `convert(chars, start, end)` gives its
// new text, or nothing to keep the run as it stands.
template <typename InRun, typename Convert>
std::string rewrite_runs(std::string_view text, InRun in_run, Convert convert) {
    const auto chars = scalars(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        if (!in_run(chars[i])) {
            append_utf8(out, chars[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && in_run(chars[end])) ++end;
        const std::optional<std::string> converted = convert(std::u32string_view(chars), i, end);
        out += converted ? *converted : utf8(std::u32string_view(chars).substr(i, end - i));
        i = end;
    }
    return out;
}

// Digits grouped in threes with commas, a minus sign kept.
inline std::string format_with_commas(long long value) {
    const bool negative = value < 0;
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    const std::string digits = std::to_string(magnitude);
    std::string out = negative ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace textnorm::itn::cjk
