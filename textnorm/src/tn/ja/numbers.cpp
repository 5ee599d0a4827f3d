#include "tn/ja/numbers.hpp"

#include <array>

#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::ja {
namespace {

constexpr std::array<std::string_view, 10> DIGIT_WORDS = {"zero", "ichi", "ni",   "san", "yon",
                                                          "go",   "roku", "nana", "hachi", "kyuu"};
constexpr std::uint64_t kMan = 10'000, kOku = 100'000'000, kCho = 1'000'000'000'000;

} // namespace

std::string below_ten_thousand_to_words(unsigned n) {
    std::vector<std::string> pieces;
    if (n >= 1000) {
        const unsigned t = n / 1000;
        pieces.push_back(t == 1 ? "sen" : t == 3 ? "sanzen" : t == 8 ? "hassen" : cjk::join({DIGIT_WORDS[t], "sen"}));
    }
    if (n % 1000 >= 100) {
        const unsigned h = n % 1000 / 100;
        pieces.push_back(h == 1 ? "hyaku"
                         : h == 3 ? "sanbyaku"
                         : h == 6 ? "roppyaku"
                         : h == 8 ? "happyaku"
                                  : cjk::join({DIGIT_WORDS[h], "hyaku"}));
    }
    const unsigned r = n % 100;
    if (r >= 20) pieces.push_back(cjk::join({DIGIT_WORDS[r / 10], "juu"}));
    else if (r >= 10) pieces.emplace_back("juu");
    if (n % 10 != 0) pieces.emplace_back(DIGIT_WORDS[n % 10]);
    return cjk::join(pieces);
}

std::optional<std::string> unsigned_to_words(std::uint64_t n) {
    if (n == 0 || n >= kCho * kMan) return std::nullopt;
    std::vector<std::string> pieces;
    if (n >= kOku) {
        std::vector<std::string> inner;
        if (n >= kCho) inner.push_back(cjk::join({below_ten_thousand_to_words(static_cast<unsigned>(n / kCho)), "man"}));
        const auto b = static_cast<unsigned>(n / kOku % kMan);
        if (!(n >= kCho && b == 0)) inner.push_back(below_ten_thousand_to_words(b));
        pieces.push_back(cjk::join({cjk::join(inner), "oku"}));
        n %= kOku;
    }
    if (n >= kMan) {
        pieces.push_back(cjk::join({below_ten_thousand_to_words(static_cast<unsigned>(n / kMan)), "man"}));
        n %= kMan;
    }
    if (n != 0) pieces.push_back(below_ten_thousand_to_words(static_cast<unsigned>(n)));
    return cjk::join(pieces);
}

std::optional<std::string> number_to_words(std::int64_t value) {
    if (value == 0) return "zero";
    if (value > 0) return unsigned_to_words(static_cast<std::uint64_t>(value));
    const auto words = unsigned_to_words(0ULL - static_cast<std::uint64_t>(value));
    if (!words) return std::nullopt;
    return cjk::join({"mainasu", *words});
}

std::string spell_digits(std::string_view text) { return cjk::join(digits_to_words(text)); }

namespace cardinal {

Answer parse(std::string_view span) {
    const auto number = cjk::read_cardinal(span);
    if (!number) return std::nullopt;
    const auto words = number_to_words(number->magnitude);
    if (!words) return std::nullopt;
    return number->negative ? cjk::join({"mainasu", *words}) : *words;
}

} // namespace cardinal

namespace ordinal {

Answer parse(std::string_view span) {
    const auto text = trim(span);
    std::optional<std::int64_t> value;
    if (text.starts_with("第")) value = cjk::read_i64(text.substr(std::string_view("第").size()));
    if (!value || *value <= 0) value = cjk::read_suffix_ordinal(text);
    if (!value) return std::nullopt;
    const auto words = number_to_words(*value);
    if (!words) return std::nullopt;
    return cjk::join({"dai", *words});
}

} // namespace ordinal

namespace decimal {

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    const auto [number, suffix] = cjk::split_scale_word(text, {"oku", "man"});
    const char separator = number.find('.') != std::string_view::npos ? '.' : ',';
    // A comma at group places groups thousands ("1,000" is sen, for the cardinal to read); only
    // elsewhere is it a decimal mark ("1,5").
    if (separator == ',' && cjk::commas_group(number)) return std::nullopt;
    const auto decimal = cjk::read_decimal(number, separator);
    if (!decimal) return std::nullopt;
    const auto integer = number_to_words(decimal->integer);
    if (!integer) return std::nullopt;
    std::vector<std::string> pieces;
    if (decimal->negative) pieces.emplace_back("mainasu");
    pieces.insert(pieces.end(), {*integer, "ten", spell_digits(decimal->fraction)});
    if (!suffix.empty()) pieces.emplace_back(suffix);
    return cjk::join(pieces);
}

} // namespace decimal

} // namespace textnorm::tn::ja
