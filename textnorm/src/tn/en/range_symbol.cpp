// English ranges and joined values, and sign-and-letter tokens.
#include <algorithm>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/en/date_time.hpp"
#include "tn/en/numbers.hpp"
#include "tn/en/tables.hpp"

namespace textnorm::tn::en {
namespace {

bool is_letter(char c) { return is_ascii_letter(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_and_or(std::string_view text) {
    return text.size() == 6 && ascii_lower(text) == "and/or";
}

} // namespace

namespace range {
namespace {

using Reader = Answer (*)(std::string_view);

Answer both(Reader left_reader, std::string_view left, Reader right_reader, std::string_view right,
            std::string_view joiner) {
    const auto a = left_reader(left);
    const auto b = a ? right_reader(right) : std::nullopt;
    if (!b) return std::nullopt;
    return *a + std::string(joiner) + *b;
}

bool starts_with_currency(std::string_view side) {
    for (std::string_view sign : {"$", "\u00a3", "\u00a5", "\u20a9", "\u20ac"})
        if (side.substr(0, sign.size()) == sign) return true;
    return false;
}

bool is_decade(std::string_view side) {
    if (!side.empty() && side.front() == '\'') side.remove_prefix(1);
    if (side.size() < 2 || side.back() != 's') return false;
    side.remove_suffix(1);
    return all_ascii_digits(side);
}

std::optional<std::string> year_words(std::string_view digits) {
    if (digits.size() != 4 || !all_ascii_digits(digits)) return std::nullopt;
    return date::year_to_words(static_cast<std::uint32_t>(*parse_i64(digits)));
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.size() >= 4 && text.substr(0, 4) == "mid-") {
        const auto reading = date::parse(text.substr(4));
        if (!reading) return std::nullopt;
        return "mid " + *reading;
    }
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto left = trim(text.substr(0, plus)), right = trim(text.substr(plus + 1));
        if (!left.empty() && !right.empty()) return both(cardinal::parse, left, cardinal::parse, right, " plus ");
    }
    if (const auto times = text.find('x'); times != std::string_view::npos) {
        const auto left = trim(text.substr(0, times)), right = trim(text.substr(times + 1));
        if (!left.empty() && !right.empty())
            if (auto answer = both(cardinal::parse, left, cardinal::parse, right, " x ")) return answer;
    }
    const auto hyphen = text.find('-');
    if (hyphen == std::string_view::npos) return std::nullopt;
    const auto left = trim(text.substr(0, hyphen)), right = trim(text.substr(hyphen + 1));
    if (left.empty() || right.empty()) return std::nullopt;
    if (starts_with_currency(left) && starts_with_currency(right))
        return both(money::parse, left, money::parse, right, " to ");
    if (auto answer = both(time::parse, left, time::parse, right, " to ")) return answer;
    if (measure::parse(right)) return both(cardinal::parse, left, measure::parse, right, " to ");
    if (is_decade(left) && is_decade(right)) return both(date::parse, left, date::parse, right, " to ");
    if (const auto year = year_words(left); year && all_ascii_digits(right)) {
        auto other = year_words(right);
        if (!other) other = cardinal::parse(right);
        if (!other) return std::nullopt;
        return *year + " to " + *other;
    }
    return both(cardinal::parse, left, cardinal::parse, right, " - ");
}

} // namespace range

namespace symbol {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty() || is_and_or(text)) return std::nullopt;
    std::vector<std::string> items;
    bool sign = false, letters = false, digits = false, lower_case = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (is_letter(c) || is_digit(c)) {
            std::size_t end = i;
            const bool letter_run = is_letter(c);
            while (end < text.size() && (letter_run ? is_letter(text[end]) : is_digit(text[end]))) ++end;
            const auto run = text.substr(i, end - i);
            if (letter_run) {
                letters = true;
                lower_case = lower_case || std::any_of(run.begin(), run.end(), [](char l) { return l >= 'a' && l <= 'z'; });
                items.emplace_back(run);
            } else {
                digits = true;
                items.push_back(spell_digits(run));
            }
            i = end;
            continue;
        }
        const char32_t scalar = next_scalar(text, i);
        const auto found = std::find_if(SIGN_WORDS.begin(), SIGN_WORDS.end(),
                                        [scalar](const auto& entry) { return entry.first == scalar; });
        if (found == SIGN_WORDS.end()) return std::nullopt; // white space included
        sign = true;
        items.emplace_back(found->second);
    }
    if (!sign && !(letters && digits && lower_case)) return std::nullopt;
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
    if (out == text) return std::nullopt;
    return out;
}

} // namespace symbol

} // namespace textnorm::tn::en
