#include "tn/zh/numbers.hpp"

#include <array>

#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::zh {
namespace {

constexpr std::array<std::string_view, 10> DIGIT_WORDS = {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"};

} // namespace

std::string below_ten_thousand_to_words(unsigned n) {
    std::vector<std::string_view> pieces;
    const unsigned hundreds = n / 100 % 10, tens = n / 10 % 10, units = n % 10;
    if (n >= 1000) {
        pieces.insert(pieces.end(), {DIGIT_WORDS[n / 1000], "qian"});
        if (hundreds == 0 && n % 100 != 0) pieces.emplace_back("ling");
    }
    if (hundreds != 0) {
        pieces.insert(pieces.end(), {DIGIT_WORDS[hundreds], "bai"});
        if (tens == 0 && units != 0) pieces.emplace_back("ling");
    }
    if (n % 100 >= 10) {
        if (n >= 100 || n % 100 >= 20) pieces.emplace_back(DIGIT_WORDS[tens]);
        pieces.emplace_back("shi");
    }
    if (units != 0) pieces.emplace_back(DIGIT_WORDS[units]);
    return cjk::join(pieces);
}

std::string unsigned_to_words(std::uint64_t n) {
    constexpr std::pair<std::uint64_t, std::string_view> kGroups[] = {
        {10'000'000'000'000'000ULL, "jing"}, {1'000'000'000'000ULL, "zhao"}, {100'000'000ULL, "yi"}, {10'000ULL, "wan"}};
    std::vector<std::string> pieces;
    for (const auto& [size, word] : kGroups) {
        if (n < size) continue;
        pieces.push_back(cjk::join({below_ten_thousand_to_words(static_cast<unsigned>(n / size)), word}));
        n %= size;
    }
    // Only the last group is led by "ling" ("yi wan ling wu"); an empty group inside is left out.
    if (n != 0 && n < 1000 && !pieces.empty()) pieces.emplace_back("ling");
    if (n != 0) pieces.push_back(below_ten_thousand_to_words(static_cast<unsigned>(n)));
    return cjk::join(pieces);
}

std::string number_to_words(std::int64_t value) {
    if (value == 0) return "ling";
    if (value > 0) return unsigned_to_words(static_cast<std::uint64_t>(value));
    return cjk::join({"fu", unsigned_to_words(0ULL - static_cast<std::uint64_t>(value))});
}

std::string spell_digits(std::string_view text) { return cjk::join(digits_to_words(text)); }

namespace cardinal {

Answer parse(std::string_view span) {
    const auto number = cjk::read_cardinal(span);
    if (!number) return std::nullopt;
    const auto words = number_to_words(number->magnitude);
    return number->negative ? cjk::join({"fu", words}) : words;
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.size() <= 2) return std::nullopt;
    constexpr std::string_view kPrefix = "第";
    const auto value = text.starts_with(kPrefix) ? cjk::read_i64(trim(text.substr(kPrefix.size()))) : cjk::read_suffix_ordinal(text);
    if (!value || *value <= 0) return std::nullopt;
    return cjk::join({"di", number_to_words(*value)});
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    const auto [number, suffix] = cjk::split_scale_word(text, {"yi", "wan"});
    const auto decimal = cjk::read_decimal(number, '.');
    if (!decimal) return std::nullopt;
    return cjk::join({decimal->negative ? "fu" : "", number_to_words(decimal->integer), "dian", spell_digits(decimal->fraction), suffix});
}

} // namespace decimal

} // namespace textnorm::tn::zh
