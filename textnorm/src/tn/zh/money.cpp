#include <algorithm>
#include <array>

#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/zh/numbers.hpp"

namespace textnorm::tn::zh::money {
namespace {

struct Currency {
    std::string_view major;
    bool has_minor = false; // jiao and fen
};
constexpr Currency kYuan{"yuan", true};
constexpr std::array<std::pair<std::string_view, Currency>, 4> kPrefixes{{
    {"¥", kYuan}, {"$", {"meiyuan"}}, {"€", {"ouyuan"}}, {"£", {"yingbang"}}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool only(std::string_view text, std::string_view others) {
    return std::all_of(text.begin(), text.end(), [others](char c) { return is_digit(c) || others.find(c) != std::string_view::npos; });
}

std::optional<std::string> parse_amount(std::string_view text, const Currency& currency) {
    const auto at = text.find('.');
    if (at == std::string_view::npos) {
        const auto value = cjk::read_i64(collect_ascii_digits(text));
        if (!value) return std::nullopt;
        return cjk::join({number_to_words(*value), currency.major});
    }
    const auto integer = collect_ascii_digits(text.substr(0, at));
    const auto major = integer.empty() ? std::optional<std::int64_t>(0) : cjk::read_i64(integer);
    if (!major) return std::nullopt;
    const auto fraction = trim(text.substr(at + 1));
    int tenths = 0, hundredths = 0;
    if (fraction.size() == 1) {
        if (!is_digit(fraction[0])) return std::nullopt;
        tenths = fraction[0] - '0';
    } else if (fraction.size() >= 2) {
        if (!is_digit(fraction[0]) || !is_digit(fraction[1])) return std::nullopt;
        tenths = fraction[0] - '0', hundredths = fraction[1] - '0';
    }
    if (!currency.has_minor) {
        if (tenths == 0 && hundredths == 0) return cjk::join({number_to_words(*major), currency.major});
        const char cents[] = {static_cast<char>('0' + tenths), static_cast<char>('0' + hundredths)};
        return cjk::join({number_to_words(*major), "dian", spell_digits(std::string_view(cents, 2)), currency.major});
    }
    const auto piece = [](std::int64_t value, std::string_view unit) { return value == 0 ? std::string() : cjk::join({number_to_words(value), unit}); };
    const auto spoken = cjk::join({piece(*major, "yuan"), piece(tenths, "jiao"), piece(hundredths, "fen")});
    return spoken.empty() ? "ling yuan" : spoken;
}

std::optional<std::string> prefixed(std::string_view text) {
    for (const auto& [sign, currency] : kPrefixes) {
        if (!text.starts_with(sign)) continue;
        const auto amount = trim(text.substr(sign.size()));
        if (amount.empty()) return std::nullopt;
        for (const std::string_view scale : {"yi", "wan"}) {
            if (amount.size() < scale.size() || !amount.ends_with(scale)) continue;
            auto number = amount.substr(0, amount.size() - scale.size());
            while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
            if (number.empty() || !only(number, " ,.")) continue;
            const auto at = number.find('.');
            if (at == std::string_view::npos) {
                const auto value = cjk::read_i64(collect_ascii_digits(number));
                if (!value) return std::nullopt;
                return cjk::join({number_to_words(*value), scale, currency.major});
            }
            const auto integer = cjk::read_i64(number.substr(0, at));
            if (!integer) return std::nullopt;
            return cjk::join({number_to_words(*integer), "dian", spell_digits(number.substr(at + 1)), scale, currency.major});
        }
        if (!only(amount, " ,.")) return std::nullopt;
        return parse_amount(amount, currency);
    }
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    if (const auto spoken = prefixed(text)) return spoken;
    constexpr std::string_view kYuanMark = "元";
    if (text.size() < 3 || !text.ends_with(kYuanMark)) return std::nullopt;
    const auto amount = trim(text.substr(0, text.size() - kYuanMark.size()));
    if (amount.empty() || !only(amount, ".")) return std::nullopt;
    return parse_amount(amount, kYuan);
}

} // namespace textnorm::tn::zh::money
