// The English classes that read words around numbers: whitelist, Roman numerals, math expressions,
// and telephone numbers.
#include <algorithm>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/digits.hpp"
#include "tn/en/numbers.hpp"
#include "tn/en/tables.hpp"

namespace textnorm::tn::en {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool all_letters(std::string_view text) { return std::all_of(text.begin(), text.end(), is_ascii_letter); }

} // namespace

namespace whitelist {

const Table& build_whitelist() {
    static const Table table = [] {
        Table built;
        for (const auto& [written, spoken] : ENTRIES) built.emplace(written, spoken);
        return built;
    }();
    return table;
}

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    const auto& table = build_whitelist();
    if (const auto found = table.find(std::string(text)); found != table.end()) return found->second;
    if (text.find('.') == std::string_view::npos) return std::nullopt;
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ' ') continue;
        const auto piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        if (piece.size() != 1 || !is_upper(piece.front())) return std::nullopt;
        letters += piece;
        ++pieces;
    }
    if (pieces < 2) return std::nullopt;
    return letters;
}

} // namespace whitelist

namespace roman_numeral {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = text.substr(0, space);
    const std::string_view numeral = trim(text.substr(space + 1));
    if (numeral.empty()) return std::nullopt;
    std::int64_t total = 0, largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        std::int64_t value = 0;
        switch (*it) {
        case 'I': case 'i': value = 1; break;
        case 'V': case 'v': value = 5; break;
        case 'X': case 'x': value = 10; break;
        case 'L': case 'l': value = 50; break;
        case 'C': case 'c': value = 100; break;
        case 'D': case 'd': value = 500; break;
        case 'M': case 'm': value = 1000; break;
        default: return std::nullopt;
        }
        if (value < largest) {
            total -= value;
        } else {
            total += value;
            largest = value;
        }
    }
    const std::string lowered = ascii_lower(word);
    if (std::find(KEYWORDS.begin(), KEYWORDS.end(), lowered) != KEYWORDS.end())
        return std::string(word) + " " + number_to_words(total);
    const bool name = word.size() > 1 && is_upper(word.front()) &&
                      std::all_of(word.begin() + 1, word.end(), is_lower);
    if (!name || numeral.size() <= 1) return std::nullopt;
    return std::string(word) + " " + ordinal_to_words(total);
}

} // namespace roman_numeral

namespace math {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.find('=') == std::string_view::npos) return std::nullopt;
    std::string spaced;
    for (char c : text) {
        const bool op = std::any_of(OPERATORS.begin(), OPERATORS.end(), [c](const auto& o) { return o.first == c; });
        if (op) {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::string out;
    for (const auto token : split_white_space(spaced)) {
        std::string spoken;
        const auto op = std::find_if(OPERATORS.begin(), OPERATORS.end(),
                                     [token](const auto& o) { return token.size() == 1 && token[0] == o.first; });
        if (op != OPERATORS.end()) {
            spoken = op->second;
        } else if (all_ascii_digits(token)) {
            const auto value = parse_i64(token);
            if (!value) return std::nullopt;
            spoken = number_to_words(*value);
        } else if (all_letters(token)) {
            spoken = token;
        } else {
            return std::nullopt;
        }
        if (!out.empty()) out += ' ';
        out += spoken;
    }
    return out;
}

} // namespace math

namespace telephone {
namespace {

bool is_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string group_words(std::string_view group) {
    std::string out;
    for (auto word : telephone_group_to_words(group)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

Answer letter_form(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dash = text.find('-', start);
        parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() < 3 || std::any_of(text.begin(), text.end(), is_lower)) return std::nullopt;
    bool digits = false, letters = false;
    for (const auto part : parts) {
        if (part.empty()) return std::nullopt;
        if (all_ascii_digits(part)) digits = true;
        else if (all_letters(part)) letters = true;
        else return std::nullopt;
    }
    if (!digits || !letters) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (all_ascii_digits(parts[i])) {
            const auto value = parse_i64(parts[i]);
            if (!value) return std::nullopt;
            out += number_to_words(*value);
            if (!last) out += ", ";
        } else {
            out += parts[i];
            if (!last) out += ' ';
        }
    }
    return out;
}

} // namespace

std::vector<std::string> split_digit_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c >= U'0' && c <= U'9') {
            current += static_cast<char>(c);
        } else if (c < 0x80 && is_separator(static_cast<char>(c)) && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

Answer parse(std::string_view span) {
    std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    if (text.find('-') != std::string_view::npos)
        if (auto answer = letter_form(text)) return answer;
    if (std::count_if(text.begin(), text.end(), is_digit) < 7) return std::nullopt;
    bool separated = false;
    for (char c : text) {
        if (is_digit(c) || c == '+') continue;
        if (!is_separator(c)) return std::nullopt;
        separated = true;
    }
    if (!separated) return std::nullopt;
    const bool plus = text.front() == '+';
    if (plus) {
        text.remove_prefix(1);
        text = trim(text);
    }
    const auto groups = split_digit_groups(text);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += ", ";
        else if (plus) out += "plus ";
        out += group_words(groups[i]);
    }
    return out;
}

} // namespace telephone

} // namespace textnorm::tn::en
