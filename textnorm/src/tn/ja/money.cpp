#include <algorithm>
#include <array>

#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/ja/numbers.hpp"

namespace textnorm::tn::ja::money {
namespace {

struct Currency {
    std::string_view major, minor; // minor empty when the currency has none
};
constexpr Currency kYen{"en", ""};
constexpr std::array<std::pair<std::string_view, Currency>, 4> kPrefixes{{
    {"¥", kYen}, {"$", {"doru", "sento"}}, {"€", {"yuuro", "sento"}}, {"£", {"pondo", "pensu"}}}};

bool all_amount_chars(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '.'; });
}

std::optional<std::string> words(std::int64_t value) { return number_to_words(value); }

std::optional<std::string> amount_to_words(std::int64_t major, std::int64_t minor, const Currency& currency) {
    if (currency.minor.empty() || minor == 0) {
        if (major == 0) return cjk::join({"zero", currency.major});
        const auto w = words(major);
        return w ? std::optional(cjk::join({*w, currency.major})) : std::nullopt;
    }
    const auto minor_words = words(minor);
    if (!minor_words) return std::nullopt;
    if (major == 0) return cjk::join({*minor_words, currency.minor});
    const auto major_words = words(major);
    if (!major_words) return std::nullopt;
    return cjk::join({*major_words, currency.major, *minor_words, currency.minor});
}

std::optional<std::string> parse_amount(std::string_view text, const Currency& currency) {
    if (text.empty()) return std::nullopt;
    // Commas at group places group thousands ("$1,000" is sen doru); elsewhere a comma is the decimal mark.
    const std::string grouped = cjk::commas_group(text) ? collect_without_commas(text) : std::string(text);
    const auto at = grouped.find('.') != std::string::npos ? grouped.find('.') : grouped.find(',');
    if (at == std::string::npos) {
        const auto major = cjk::read_i64(collect_ascii_digits(grouped));
        return major ? amount_to_words(*major, 0, currency) : std::nullopt;
    }
    const auto integer = collect_ascii_digits(std::string_view(grouped).substr(0, at));
    const auto major = integer.empty() ? std::optional<std::int64_t>(0) : cjk::read_i64(integer);
    if (!major) return std::nullopt;
    const auto fraction = trim(std::string_view(grouped).substr(at + 1));
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::int64_t minor = 0;
    if (fraction.size() == 1) {
        if (!digit(fraction[0])) return std::nullopt;
        minor = 10 * (fraction[0] - '0');
    } else if (fraction.size() >= 2) {
        if (!digit(fraction[1])) return std::nullopt;
        if (digit(fraction[0])) minor = 10 * (fraction[0] - '0') + (fraction[1] - '0');
        else if (fraction[0] == '+') minor = fraction[1] - '0';
        else if (fraction[0] == '-') minor = -(fraction[1] - '0');
        else return std::nullopt;
    }
    return amount_to_words(*major, minor, currency);
}

// An amount with a scale word: "3man" or "1.5oku".
std::optional<std::string> scaled(std::string_view number, std::string_view scale, const Currency& currency) {
    const auto at = number.find('.') != std::string_view::npos ? number.find('.') : number.find(',');
    if (at == std::string_view::npos) {
        const auto value = cjk::read_i64(collect_ascii_digits(number));
        const auto w = value ? words(*value) : std::nullopt;
        return w ? std::optional(cjk::join({*w, scale, currency.major})) : std::nullopt;
    }
    const auto integer = cjk::read_i64(number.substr(0, at));
    const auto w = integer ? words(*integer) : std::nullopt;
    if (!w) return std::nullopt;
    return cjk::join({*w, "ten", spell_digits(number.substr(at + 1)), scale, currency.major});
}

std::optional<std::pair<std::string_view, std::string_view>> split_scale(std::string_view amount) {
    for (const std::string_view scale : {"oku", "man"}) {
        if (amount.size() < 3 || !amount.ends_with(scale)) continue;
        auto number = amount.substr(0, amount.size() - scale.size());
        while (!number.empty() && is_white_space(static_cast<unsigned char>(number.back()))) number.remove_suffix(1);
        if (!number.empty() && all_amount_chars(number)) return std::pair{number, scale};
    }
    return std::nullopt;
}

// Digits before 円 with a 万 or 億 between them ("5万円" is fifty thousand yen).
std::optional<std::string> yen_with_scale(std::string_view amount) {
    for (const auto& [mark, scale] : {std::pair<std::string_view, std::string_view>{"万", "man"}, {"億", "oku"}}) {
        if (!amount.ends_with(mark)) continue;
        const auto number = trim(amount.substr(0, amount.size() - mark.size()));
        if (number.empty() || !all_amount_chars(number)) return std::nullopt;
        return scaled(number, scale, kYen);
    }
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    constexpr std::string_view kYenMark = "円";
    if (text.size() >= 3 && text.ends_with(kYenMark)) {
        const auto amount = trim(text.substr(0, text.size() - kYenMark.size()));
        // Only an amount of digits is read: dropping other characters would change what was said.
        if (const auto spoken = all_amount_chars(amount) ? parse_amount(amount, kYen) : yen_with_scale(amount)) return spoken;
    }
    for (const auto& [sign, currency] : kPrefixes) {
        if (!text.starts_with(sign)) continue;
        const auto amount = trim(text.substr(sign.size()));
        if (amount.empty()) return std::nullopt;
        if (const auto found = split_scale(amount)) return scaled(found->first, found->second, currency);
        if (!all_amount_chars(amount)) return std::nullopt;
        return parse_amount(amount, currency);
    }
    return std::nullopt;
}

} // namespace textnorm::tn::ja::money
