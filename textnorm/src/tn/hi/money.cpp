#include "lib/text.hpp"
#include "tn/hi/numbers.hpp"

namespace textnorm::tn::hi::money {
namespace {

struct Currency {
    std::string_view major_singular, major_plural, minor_singular, minor_plural;
};
constexpr Currency RUPEE{"rupaya", "rupaye", "paisa", "paise"};
constexpr Currency DOLLAR{"dollar", "dollar", "cent", "cents"};
constexpr Currency EURO{"euro", "euro", "cent", "cents"};
constexpr Currency POUND{"pound", "pound", "penny", "pence"};
constexpr Currency YEN{"yen", "yen", "sen", "sen"};

constexpr std::string_view SCALE_WORDS[] = {"crore", "lakh", "hazaar"};

bool amount_chars_only(std::string_view text) {
    return text.find_first_not_of("0123456789 ,.") == std::string_view::npos;
}

std::string amount_to_words(std::int64_t major, std::int64_t minor, const Currency& c) {
    const auto major_word = major == 1 ? c.major_singular : c.major_plural;
    const auto minor_word = minor == 1 ? c.minor_singular : c.minor_plural;
    if (major == 0 && minor == 0) return "shunya " + std::string(c.major_plural);
    if (major == 0) return number_to_words(minor) + " " + std::string(minor_word);
    std::string out = number_to_words(major) + " " + std::string(major_word);
    if (minor != 0) out += " aur " + number_to_words(minor) + " " + std::string(minor_word);
    return out;
}

// The whole units of an amount; an empty text counts as none.
std::optional<std::int64_t> whole_units(std::string_view text) {
    const auto digits = grouped_digits(trim(text), false);
    return digits ? read_i64(*digits) : std::nullopt;
}

Answer parse_amount(std::string_view amount, const Currency& c) {
    if (amount.empty()) return std::nullopt;
    const auto dot = amount.find('.');
    if (dot == std::string_view::npos) {
        const auto major = whole_units(amount);
        return major ? Answer(amount_to_words(*major, 0, c)) : std::nullopt;
    }
    const auto integer = trim(amount.substr(0, dot));
    const auto major = integer.empty() ? std::optional<std::int64_t>(0) : whole_units(integer);
    if (!major) return std::nullopt;
    const auto fraction = trim(amount.substr(dot + 1));
    std::int64_t minor = 0;
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (fraction.size() == 1) {
        if (!digit(fraction[0])) return std::nullopt;
        minor = (fraction[0] - '0') * 10;
    } else if (fraction.size() >= 2) {
        // Only the first two characters count, without rounding.
        const char a = fraction[0], b = fraction[1];
        if (!digit(b)) return std::nullopt;
        if (digit(a)) minor = (a - '0') * 10 + (b - '0');
        else if (a == '+') minor = b - '0';
        else if (a == '-') minor = -(b - '0');
        else return std::nullopt;
    }
    return amount_to_words(*major, minor, c);
}

// The amount beside a sign or code: an optional trailing scale word, else a plain amount.
Answer parse_beside_sign(std::string_view rest, const Currency& c) {
    rest = trim(rest);
    if (rest.empty()) return std::nullopt;
    for (auto word : SCALE_WORDS) {
        if (!rest.ends_with(word)) continue;
        const auto number = trim(rest.substr(0, rest.size() - word.size()));
        if (number.empty() || !amount_chars_only(number)) continue;
        std::string tail = " ";
        tail.append(word).append(" ").append(c.major_plural);
        const auto dot = number.find('.');
        if (dot == std::string_view::npos) {
            const auto value = whole_units(number);
            return value ? Answer(number_to_words(*value) + tail) : std::nullopt;
        }
        const auto value = read_i64(number.substr(0, dot));
        if (!value) return std::nullopt;
        const auto fraction = spell_digits(number.substr(dot + 1));
        return number_to_words(*value) + " dashmlav" + (fraction.empty() ? "" : " " + fraction) + tail;
    }
    if (!amount_chars_only(rest)) return std::nullopt;
    return parse_amount(rest, c);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    // A trailing sign or code reads its amount like a leading one; other text there gives no answer.
    static constexpr std::pair<std::string_view, const Currency*> BEHIND[] = {
        {"₹", &RUPEE}, {"INR", &RUPEE}, {"€", &EURO}, {"EUR", &EURO}};
    for (const auto& [mark, currency] : BEHIND)
        if (text.size() >= 3 && text.ends_with(mark))
            if (auto answer = parse_beside_sign(text.substr(0, text.size() - mark.size()), *currency)) return answer;
    static constexpr std::pair<std::string_view, const Currency*> FRONT[] = {
        {"₹", &RUPEE}, {"Rs", &RUPEE}, {"$", &DOLLAR}, {"€", &EURO}, {"£", &POUND}, {"¥", &YEN}};
    for (const auto& [mark, currency] : FRONT) {
        if (!text.starts_with(mark)) continue;
        std::string_view rest = text.substr(mark.size());
        if (mark == "Rs" && rest.starts_with('.')) rest.remove_prefix(1);
        return parse_beside_sign(rest, *currency);
    }
    return std::nullopt;
}

} // namespace textnorm::tn::hi::money
