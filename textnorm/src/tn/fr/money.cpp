#include <algorithm>

#include "lib/text.hpp"
#include "tn/fr/numbers.hpp"

namespace textnorm::tn::fr::money {
namespace {

struct Currency {
    std::string_view unit, units, cent, cents;
    bool feminine;
};

constexpr Currency DOLLAR{"dollar", "dollars", "cent", "cents", false};
constexpr Currency EURO{"euro", "euros", "centime", "centimes", false};
constexpr Currency LIVRE{"livre", "livres", "penny", "pence", true};
constexpr Currency YEN{"yen", "yens", "sen", "sen", false};

constexpr std::string_view SCALE_WORDS[] = {"billiard", "billion", "milliards", "milliard", "millions", "million", "mille"};

bool amount_chars_only(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '.'; });
}

std::string_view trim_end(std::string_view text) {
    const auto trimmed = trim(text);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::size_t separator_of(std::string_view text) {
    const std::size_t comma = text.find(',');
    return comma != std::string_view::npos ? comma : text.find('.');
}

std::optional<std::int64_t> cents_of(std::string_view fraction) {
    fraction = trim(fraction);
    if (fraction.empty()) return 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (fraction.size() == 1) {
        if (!digit(fraction[0])) return std::nullopt;
        return (fraction[0] - '0') * 10;
    }
    const char a = fraction[0], b = fraction[1];
    if (!digit(b)) return std::nullopt;
    if (digit(a)) return (a - '0') * 10 + (b - '0');
    if (a == '+') return b - '0';
    if (a == '-') return -(b - '0');
    return std::nullopt;
}

Answer scaled(std::string_view number, std::string_view word, const Currency& currency) {
    const std::size_t at = separator_of(number);
    if (at != std::string_view::npos) {
        const auto whole = read_i64(number.substr(0, at));
        if (!whole) return std::nullopt;
        return concat({number_to_words(*whole), " virgule ", spell_digits(number.substr(at + 1)), " ", word, " de ",
                       currency.units});
    }
    const auto value = read_i64(collect_ascii_digits(number));
    if (!value) return std::nullopt;
    return concat({number_to_words(*value), " ", word, " de ", currency.units});
}

} // namespace


std::string amount_to_words(std::int64_t units, std::int64_t cents, const Currency& c) {
    const std::string unit_words = units == 1 ? concat({c.feminine ? "une " : "un ", c.unit})
                                              : concat({number_to_words(units), " ", c.units});
    const std::string cent_words = concat({number_to_words(cents), " ", cents == 1 ? c.cent : c.cents});
    if (units == 0 && cents == 0) return concat({"zero ", c.units});
    if (units == 0) return cent_words;
    if (cents == 0) return unit_words;
    return concat({unit_words, " et ", cent_words});
}

Answer parse_amount(std::string_view amount, const Currency& currency) {
    if (amount.empty()) return std::nullopt;
    const std::size_t at = separator_of(amount);
    if (at == std::string_view::npos) {
        const auto units = read_i64(collect_ascii_digits(amount));
        if (!units) return std::nullopt;
        return amount_to_words(*units, 0, currency);
    }
    const std::string whole = collect_ascii_digits(amount.substr(0, at));
    const auto units = whole.empty() ? std::optional<std::int64_t>(0) : read_i64(whole);
    const auto cents = cents_of(amount.substr(at + 1));
    if (!units || !cents) return std::nullopt;
    return amount_to_words(*units, *cents, currency);
}

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    if (s.size() >= 3 && (s.ends_with("\u20ac") || s.ends_with("EUR"))) {
        // Words before the amount would be dropped ("ca coute 5€"): only a written amount may stand there.
        const auto amount = trim(s.substr(0, s.size() - 3));
        const bool written = std::ranges::all_of(amount, [](char c) { return c == '+' || c == '-' || amount_chars_only({&c, 1}); });
        if (written)
            if (auto spoken = parse_amount(amount, EURO)) return spoken;
    }
    const Currency* currency = nullptr;
    std::string_view rest = s;
    if (rest.starts_with("$")) currency = &DOLLAR, rest.remove_prefix(1);
    else if (rest.starts_with("\u20ac")) currency = &EURO, rest.remove_prefix(3);
    else if (rest.starts_with("\u00a3")) currency = &LIVRE, rest.remove_prefix(2);
    else if (rest.starts_with("\u00a5")) currency = &YEN, rest.remove_prefix(2);
    else return std::nullopt;
    rest = trim(rest);
    if (rest.empty()) return std::nullopt;
    for (auto word : SCALE_WORDS) {
        if (!rest.ends_with(word)) continue;
        const auto number = trim_end(rest.substr(0, rest.size() - word.size()));
        if (number.empty() || !amount_chars_only(number)) continue;
        return scaled(number, word, *currency);
    }
    if (!amount_chars_only(rest)) return std::nullopt;
    return parse_amount(rest, *currency);
}

} // namespace textnorm::tn::fr::money
