#include "lib/text.hpp"
#include "tn/de/amounts.hpp"
#include "tn/de/numbers.hpp"

namespace textnorm::tn::de::money {
namespace {

struct Currency {
    std::string_view major, majors, minor, minors;
};

constexpr Currency EURO{"euro", "euro", "cent", "cent"};
constexpr Currency DOLLAR{"dollar", "dollar", "cent", "cent"};
constexpr Currency POUND{"pfund", "pfund", "penny", "pence"};
constexpr Currency YEN{"yen", "yen", "sen", "sen"};

constexpr std::string_view SCALE_WORDS[] = {"billiarden", "billiarde", "billionen", "billion", "milliarden",
                                            "milliarde",  "millionen", "million",   "tausend"};

bool amount_chars_only(std::string_view text) {
    for (char c : text)
        if ((c < '0' || c > '9') && c != ' ' && c != ',' && c != '.') return false;
    return true;
}

std::string_view trim_end(std::string_view text) {
    const auto trimmed = trim(text);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Cents from what follows the decimal mark: one digit is tens, otherwise the first two digits count.
std::optional<std::int64_t> minor_of(std::string_view fraction) {
    fraction = trim(fraction);
    if (fraction.empty()) return 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (fraction.size() == 1) return digit(fraction[0]) ? std::optional<std::int64_t>((fraction[0] - '0') * 10) : std::nullopt;
    if (!digit(fraction[0]) || !digit(fraction[1])) return std::nullopt;
    return (fraction[0] - '0') * 10 + (fraction[1] - '0');
}

std::optional<std::string> amount_to_words(std::int64_t major, std::int64_t minor, const Currency& currency) {
    const auto minor_words = number_to_words(minor);
    const auto major_words = major == 1 ? std::optional<std::string>("ein") : number_to_words(major);
    if (!major_words || !minor_words) return std::nullopt;
    const std::string_view major_name = major == 1 ? currency.major : currency.majors;
    const std::string_view minor_name = minor == 1 ? currency.minor : currency.minors;
    std::string out;
    if (major == 0 && minor == 0) return out.append("null ").append(currency.majors);
    if (major == 0) return out.append(*minor_words).append(" ").append(minor_name);
    out.append(*major_words).append(" ").append(major_name);
    if (minor != 0) out.append(" und ").append(*minor_words).append(" ").append(minor_name);
    return out;
}

Answer parse_amount(std::string_view text, const Currency& currency) {
    if (text.empty()) return std::nullopt;
    const auto parts = split_amount(text);
    const std::string whole = collect_ascii_digits(parts.whole);
    if (!parts.fraction) {
        const auto value = read_i64(whole);
        return value ? amount_to_words(*value, 0, currency) : std::nullopt;
    }
    const auto major = whole.empty() ? std::optional<std::int64_t>(0) : read_i64(whole);
    const auto minor = minor_of(*parts.fraction);
    if (!major || !minor) return std::nullopt;
    return amount_to_words(*major, *minor, currency);
}

Answer scaled(std::string_view number, std::string_view word, const Currency& currency) {
    const auto parts = split_amount(number);
    std::string out;
    if (parts.fraction) {
        if (parts.whole.empty() || !all_ascii_digits(parts.whole)) return std::nullopt;
        const auto whole = read_i64(parts.whole);
        const auto words = whole ? number_to_words(*whole) : std::nullopt;
        if (!words) return std::nullopt;
        out.append(*words).append(" komma ").append(spell_digits(*parts.fraction));
    } else {
        const auto value = read_i64(collect_ascii_digits(parts.whole));
        const auto words = value ? number_to_words(*value) : std::nullopt;
        if (!words) return std::nullopt;
        out.append(*words);
    }
    return out.append(" ").append(word).append(" ").append(currency.majors);
}

// The amount beside a currency sign, before or after it: digits with separators, maybe a scale word.
Answer read_amount(std::string_view amount, const Currency& currency) {
    if (amount.empty()) return std::nullopt;
    for (auto word : SCALE_WORDS) {
        if (amount.size() < word.size() || amount.substr(amount.size() - word.size()) != word) continue;
        const auto number = trim_end(amount.substr(0, amount.size() - word.size()));
        if (number.empty() || !amount_chars_only(number)) continue;
        return scaled(number, word, currency);
    }
    if (!amount_chars_only(amount)) return std::nullopt;
    return parse_amount(amount, currency);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    for (std::string_view code : {std::string_view("\u20ac"), std::string_view("EUR")}) {
        if (s.size() < code.size() || s.substr(s.size() - code.size()) != code) continue;
        if (auto words = read_amount(trim(s.substr(0, s.size() - code.size())), EURO)) return words;
    }
    static constexpr std::pair<std::string_view, const Currency*> SIGNS[] = {
        {"$", &DOLLAR}, {"\u20ac", &EURO}, {"\u00a3", &POUND}, {"\u00a5", &YEN}};
    for (const auto& [sign, currency] : SIGNS) {
        if (s.substr(0, sign.size()) == sign) return read_amount(trim(s.substr(sign.size())), *currency);
    }
    return std::nullopt;
}

} // namespace textnorm::tn::de::money
