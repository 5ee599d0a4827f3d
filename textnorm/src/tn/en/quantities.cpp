// English money and measures.
#include <algorithm>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/en/numbers.hpp"
#include "tn/en/tables.hpp"

namespace textnorm::tn::en {
namespace {

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }
bool all_letters(std::string_view text) { return std::all_of(text.begin(), text.end(), is_ascii_letter); }
bool only_chars(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Digits (after commas are removed) as an unsigned integer the large speller reads; larger values
// would be misread, so they give nothing.
std::optional<std::string> large_words(std::string_view text) {
    const std::string digits = collect_without_commas(text);
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    const auto value = parse_decimal_i128(digits);
    if (!value || static_cast<unsigned __int128>(*value) >= LARGE_NUMBER_LIMIT) return std::nullopt;
    return large_number_to_words(static_cast<unsigned __int128>(*value));
}

} // namespace

namespace money {
namespace {

std::string_view name(std::int64_t value, std::string_view singular, std::string_view plural) {
    return value == 1 ? singular : plural;
}

struct Scaled {
    std::string_view number;
    std::string_view word;
};

std::optional<Scaled> find_scale(std::string_view amount) {
    static constexpr std::pair<std::size_t, std::string_view> WORDS[] = {
        {8, "trillion"}, {0, "billion"}, {0, "million"}, {8, "thousand"}};
    const auto holds = [](std::string_view number) {
        return !number.empty() && only_chars(number, "0123456789,.");
    };
    for (const auto& [min_size, word] : WORDS) {
        if (amount.size() < min_size || !ends_with(amount, word)) continue;
        const auto number = trim(amount.substr(0, amount.size() - word.size()));
        if (holds(number)) return Scaled{number, word};
    }
    static constexpr std::pair<char, std::string_view> LETTERS[] = {
        {'k', "thousand"}, {'m', "million"}, {'b', "billion"}, {'t', "trillion"}};
    for (const auto& [letter, word] : LETTERS) {
        if (fold(amount.back()) != letter) continue;
        const auto number = trim(amount.substr(0, amount.size() - 1));
        if (holds(number)) return Scaled{number, word};
    }
    return std::nullopt;
}

Answer plain_amount(std::string_view amount, const Currency& currency) {
    if (!only_chars(amount, "0123456789,.")) return std::nullopt;
    const auto dot = amount.find('.');
    if (dot == std::string_view::npos) {
        const auto value = parse_i64(collect_without_commas(amount));
        if (!value) return std::nullopt;
        return amount_to_words(*value) + " " +
               std::string(name(*value, currency.major_singular, currency.major_plural));
    }
    const std::string whole_text = collect_without_commas(amount.substr(0, dot));
    const std::string_view fraction = amount.substr(dot + 1);
    // A second point makes no amount ("1.2.3" is not 1.23).
    if (fraction.find('.') != std::string_view::npos) return std::nullopt;
    std::string_view significant = fraction;
    while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
    if (significant.size() >= 3) {
        const std::string digits = spell_digits(fraction);
        const std::string plural(currency.major_plural);
        if (whole_text.empty()) return "point " + digits + " " + plural;
        const auto whole = parse_i64(whole_text);
        if (!whole) return std::nullopt;
        return amount_to_words(*whole) + " point " + digits + " " + plural;
    }
    std::optional<std::int64_t> whole = 0;
    if (!whole_text.empty()) whole = parse_i64(whole_text);
    std::optional<std::int64_t> minor = 0;
    if (significant.size() == 1) minor = (significant[0] - '0') * 10;
    else if (significant.size() == 2) minor = parse_i64(significant);
    if (!whole || !minor) return std::nullopt;
    const std::string major_part =
        amount_to_words(*whole) + " " + std::string(name(*whole, currency.major_singular, currency.major_plural));
    const std::string minor_part =
        amount_to_words(*minor) + " " + std::string(name(*minor, currency.minor_singular, currency.minor_plural));
    if (*whole == 0 && *minor == 0) return "zero " + std::string(currency.major_plural);
    if (*whole == 0) return minor_part;
    if (*minor == 0) return major_part;
    return major_part + " " + minor_part;
}

} // namespace

std::string amount_to_words(std::int64_t n) {
    if (n <= 0) return number_to_words(n);
    if (n < 1000) return large_number_to_words(static_cast<unsigned __int128>(n));
    const std::int64_t r = n % 1000, t = n - r;
    if (r == 0) return number_to_words(t);
    if (r < 100) return number_to_words(t) + " and " + number_to_words(r);
    return number_to_words(t) + " " + large_number_to_words(static_cast<unsigned __int128>(r));
}

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const auto key = trim(text.substr(slash + 1));
        const auto unit = std::find_if(PER_UNIT.begin(), PER_UNIT.end(), [key](const auto& u) { return u.first == key; });
        if (unit == PER_UNIT.end()) return std::nullopt;
        const auto amount = parse(trim(text.substr(0, slash)));
        if (!amount) return std::nullopt;
        return *amount + " per " + std::string(unit->second);
    }
    const auto currency = std::find_if(CURRENCIES.begin(), CURRENCIES.end(),
                                       [text](const Currency& c) { return starts_with(text, c.sign); });
    if (currency == CURRENCIES.end()) return std::nullopt;
    const std::string_view amount = trim(text.substr(currency->sign.size()));
    if (amount.empty()) return std::nullopt;
    const auto scaled = find_scale(amount);
    if (!scaled) return plain_amount(amount, *currency);
    std::string tail = " ";
    tail.append(scaled->word).append(" ").append(currency->major_plural);
    const auto dot = scaled->number.find('.');
    if (dot == std::string_view::npos) {
        const auto value = parse_i64(collect_without_commas(scaled->number));
        if (!value) return std::nullopt;
        return number_to_words(*value) + tail;
    }
    const auto second = scaled->number.substr(dot + 1);
    // "1.2.3 million" is no amount: reading it as 1.23 would drop a point and the scale word.
    if (second.find('.') != std::string_view::npos) return std::nullopt;
    const auto whole = all_ascii_digits(scaled->number.substr(0, dot)) ? parse_i64(scaled->number.substr(0, dot))
                                                                      : std::nullopt;
    if (!whole) return std::nullopt;
    return number_to_words(*whole) + " point " + spell_digits(second) + tail;
}

} // namespace money

namespace measure {

const UnitTable& unit_table() {
    static const UnitTable table = [] {
        UnitTable built;
        for (const auto& unit : UNITS) built.emplace(unit.key, &unit);
        return built;
    }();
    return table;
}

bool unit_key_fits(std::string_view span, std::string_view key) {
    if (!ends_with(span, key)) return false;
    if (span.size() == key.size()) return true;
    const char before = span[span.size() - key.size() - 1];
    if (key.size() == 1 && is_ascii_letter(key[0])) return before == ' ';
    return before == ' ' || (before >= '0' && before <= '9');
}

namespace {

Answer letter_suffix(std::string_view text) {
    std::string_view number, suffix;
    if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
        number = text.substr(0, hyphen);
        suffix = text.substr(hyphen + 1);
        if (suffix.empty()) return std::nullopt;
    } else if (fold(text.back()) == 'x') {
        number = text.substr(0, text.size() - 1);
        suffix = "x";
    } else {
        return std::nullopt;
    }
    if (!all_letters(suffix)) return std::nullopt;
    const auto dot = number.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto digits = number.substr(dot + 1);
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    const auto whole = large_words(number.substr(0, dot));
    if (!whole) return std::nullopt;
    return *whole + " point " + spell_digits(digits) + " " + std::string(suffix);
}

Answer two_sides(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto key = text.substr(space + 1);
    const auto area = std::find_if(AREA_UNITS.begin(), AREA_UNITS.end(), [key](const auto& a) { return a.first == key; });
    if (area == AREA_UNITS.end()) return std::nullopt;
    const auto sides = text.substr(0, space);
    const auto by = sides.find_first_of("xX");
    if (by == std::string_view::npos) return std::nullopt;
    const auto first = sides.substr(0, by), second = sides.substr(by + 1);
    if (!all_ascii_digits(first) || !all_ascii_digits(second)) return std::nullopt;
    const auto a = large_words(first), b = large_words(second);
    if (!a || !b) return std::nullopt;
    return *a + " by " + *b + " " + std::string(area->second);
}

Answer with_unit(std::string_view number_text, const Unit& unit) {
    if (number_text.empty()) return std::nullopt;
    if (unit.key == "s" && number_text.size() == 4 && all_ascii_digits(number_text) && number_text.back() == '0')
        return std::nullopt; // decades such as 1990s
    if (const auto space = number_text.find_last_of(" \t\n\r\f\v"); space != std::string_view::npos) {
        const std::string word = ascii_lower(number_text.substr(space + 1));
        if (word == "thousand" || word == "million" || word == "billion" || word == "trillion") {
            if (const auto words = large_words(trim(number_text.substr(0, space))))
                return *words + " " + word + " " + std::string(unit.plural);
        }
    }
    const bool negative = number_text.front() == '-';
    if (negative) number_text = trim(number_text.substr(1));
    const std::string digits = collect_without_commas(number_text);
    if (digits.empty() || !only_chars(digits, "0123456789.")) return std::nullopt;
    const std::string sign = negative ? "minus " : "";
    if (const auto dot = digits.find('.'); dot != std::string::npos) {
        const std::string_view whole_text = std::string_view(digits).substr(0, dot);
        const std::string_view fraction = std::string_view(digits).substr(dot + 1);
        // "5. km" would read "five point kilometers".
        if (fraction.empty() || fraction.find('.') != std::string_view::npos) return std::nullopt;
        const auto whole = whole_text.empty() ? std::optional<std::int64_t>(0) : parse_i64(whole_text);
        if (!whole) return std::nullopt;
        return sign + number_to_words(*whole) + " point " + spell_digits(fraction) + " " + std::string(unit.plural);
    }
    const auto words = large_words(digits);
    if (!words) return std::nullopt;
    return sign + *words + " " + std::string(*words == "one" ? unit.singular : unit.plural);
}

Answer from_table(std::string_view text) {
    std::vector<const Unit*> fitting;
    for (const auto& [key, unit] : unit_table())
        if (unit_key_fits(text, key)) fitting.push_back(unit);
    std::stable_sort(fitting.begin(), fitting.end(),
                     [](const Unit* a, const Unit* b) { return a->key.size() > b->key.size(); });
    for (const Unit* unit : fitting)
        if (auto answer = with_unit(trim(text.substr(0, text.size() - unit->key.size())), *unit)) return answer;
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    if (auto answer = letter_suffix(text)) return answer;
    if (auto answer = two_sides(text)) return answer;
    if (auto answer = from_table(text)) return answer;
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto found = unit_table().find(trim(text.substr(slash + 1)));
    if (found == unit_table().end()) return std::nullopt;
    const auto before = trim(text.substr(0, slash));
    auto first = parse(before);
    if (!first) first = large_words(before);
    if (!first) return std::nullopt;
    return *first + " per " + std::string(found->second->singular);
}

} // namespace measure

} // namespace textnorm::tn::en
