// English rates and codes, and street addresses: sentence-only classes.
#include <algorithm>
#include <unordered_map>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/en/date_time.hpp"
#include "tn/en/numbers.hpp"
#include "tn/en/tables.hpp"

namespace textnorm::tn::en {
namespace {

bool is_letter(char c) { return is_ascii_letter(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
using Pairs = std::array<std::pair<std::string_view, std::string_view>, N>;
using Lookup = std::unordered_map<std::string_view, std::string_view>;

template <std::size_t N>
Lookup make_lookup(const Pairs<N>& pairs) {
    return Lookup(pairs.begin(), pairs.end());
}

std::optional<std::string_view> find(const Lookup& table, std::string_view key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

} // namespace

namespace rate {
namespace {

std::optional<std::string_view> sign_word(char32_t c) {
    for (const auto& [sign, word] : SIGN_WORDS)
        if (sign == c) return word;
    return std::nullopt;
}

void append_piece(std::string& out, std::string_view piece) {
    if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
    out += piece;
}

} // namespace

std::string upper_letter(char letter) {
    return std::string(1, letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter);
}

bool speak_token(std::string_view token, std::string& out) {
    const bool letters = std::any_of(token.begin(), token.end(), is_letter);
    for (std::size_t i = 0; i < token.size();) {
        const char c = token[i];
        if (is_letter(c) || is_digit(c)) {
            std::size_t end = i;
            while (end < token.size() && (is_letter(c) ? is_letter(token[end]) : is_digit(token[end]))) ++end;
            const auto run = token.substr(i, end - i);
            i = end;
            if (is_letter(c)) {
                append_piece(out, run);
                continue;
            }
            bool by_value = false;
            if (!letters) {
                by_value = run.size() <= 4 && run.front() != '0';
            } else if (run.front() != '0') {
                if (!parse_i64(run)) return false;
                by_value = run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos;
            }
            append_piece(out, by_value ? number_to_words(*parse_i64(run)) : spell_digits(run));
            continue;
        }
        const auto word = sign_word(next_scalar(token, i));
        if (!word) return false;
        append_piece(out, *word);
    }
    return true;
}

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const char32_t scalar = next_scalar(text, i);
        if (!is_letter(c) && !is_digit(c) && c != '-' && c != '/' && !sign_word(scalar)) return std::nullopt;
    }
    if (std::none_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    // Chemical formulas and short model names such as CO2 and A1 stay as written.
    if (text.size() > 1 && std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; }) &&
        (text.back() == '0' || text.back() == '1' || text.back() == '2'))
        return std::nullopt;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const auto number = text.substr(0, slash), letter = text.substr(slash + 1);
        if (!number.empty() && all_ascii_digits(number) && letter.size() == 1 && is_letter(letter[0])) {
            const auto value = parse_i64(number);
            if (!value) return std::nullopt;
            return number_to_words(*value) + " per " + upper_letter(letter[0]);
        }
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '-' && text[i] != '/') continue;
        if (!speak_token(text.substr(start, i - start), out)) return std::nullopt;
        if (i < text.size()) out += text[i];
        start = i + 1;
    }
    if (out == text) return std::nullopt;
    return out;
}

} // namespace rate

namespace address {

std::vector<std::string> replace_oh_with_zero(std::string_view spoken) {
    std::vector<std::string> words;
    for (const auto word : split_white_space(spoken)) words.emplace_back(word == "oh" ? "zero" : word);
    return words;
}

Answer parse(std::string_view span) {
    static const Lookup street_types = make_lookup(STREET_TYPES);
    static const Lookup directions = make_lookup(DIRECTIONS);
    static const Lookup states = make_lookup(STATES);
    const std::string_view text = trim(span);
    if (text.empty() || !(is_letter(text.back()) || is_digit(text.back()))) return std::nullopt;
    std::string spaced;
    for (char c : text) {
        if (c == ',') spaced += " , ";
        else spaced += c;
    }
    const auto words = split_white_space(spaced);
    if (words.size() < 2 || !all_ascii_digits(words[0])) return std::nullopt;
    const auto number = parse_i64(words[0]);
    if (!number || *number > 0xFFFFFFFFLL) return std::nullopt;
    std::vector<std::string> pieces;
    std::string house;
    for (const auto& word : replace_oh_with_zero(date::year_to_words(static_cast<std::uint32_t>(*number))))
        house += (house.empty() ? "" : " ") + word;
    pieces.push_back(std::move(house));
    std::size_t k = 1;
    if (const auto direction = find(directions, words[1])) {
        pieces.emplace_back(*direction);
        ++k;
    }
    bool typed = false;
    for (; k < words.size() && !typed; ++k) {
        const auto word = words[k];
        if (word == ",") return std::nullopt;
        if (const auto type = find(street_types, ascii_lower(word))) {
            pieces.emplace_back(*type);
            typed = true;
        } else if (auto ordinal_words = ordinal::parse(word)) {
            pieces.push_back(std::move(*ordinal_words));
        } else {
            pieces.emplace_back(word);
        }
    }
    if (!typed) return std::nullopt;
    if (k < words.size() && words[k] != ",") return std::nullopt;
    for (; k < words.size(); ++k) {
        const auto word = words[k];
        if (const auto state = find(states, word)) pieces.emplace_back(*state);
        else if (word.size() == 5 && all_ascii_digits(word)) pieces.push_back(spell_digits(word));
        else pieces.emplace_back(word);
    }
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty() && piece != ",") out += ' ';
        out += piece;
    }
    return out;
}

} // namespace address

} // namespace textnorm::tn::en
