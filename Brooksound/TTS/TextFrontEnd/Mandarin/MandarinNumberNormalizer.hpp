#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Dates, clock times, money, percentages, fractions, decimals and integers written in digits, read out in
// Chinese characters by a fixed ordered list of ICU pattern rules, each applied to the output of the one before.
namespace brooksound {

struct MandarinNumberNormalizer {
    static std::string normalize(std::string_view text);

    // Digit by digit (any Unicode decimal digit; "-" is 负, "." is 点, anything else dropped).
    static std::string readDigits(std::string_view text);
    // A signed 64-bit decimal read as a whole number; text that does not parse is returned unchanged.
    static std::string readInteger(std::string_view text);
    // An integer part with an optional fraction read digit by digit (trailing zeros dropped).
    static std::string readDecimal(std::string_view text);
    static std::string readCardinal(std::int64_t n);
    // A group of four digits (0-9999); `leading` when nothing was written before it.
    static std::string readGroup(int group, bool leading);
};

} // namespace brooksound
