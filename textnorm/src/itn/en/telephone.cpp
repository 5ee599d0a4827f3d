#include <algorithm>

#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en::telephone {
namespace {

bool is_phone_word(std::string_view w) {
    return digit_word_char(w) || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

bool is_scale_word(std::string_view w) {
    static constexpr std::string_view scales[] = {"hundred",     "thousand",    "million",    "billion", "trillion",
                                                  "quadrillion", "quintillion", "sextillion", "lakh",    "crore"};
    return std::find(std::begin(scales), std::end(scales), w) != std::end(scales);
}

std::string digits_of(__int128 v) { return low64(v); }

std::optional<std::string> format_phone_number(std::string_view text) {
    bool plus = false;
    std::string country;
    std::string_view local = text;
    if (text.starts_with("plus ")) {
        plus = true;
        const auto words = split_white_space(text.substr(5));
        std::size_t used = 0;
        if (words.size() >= 2 && is_tens_word(words[0])) {
            if (auto v = read_number(join_words(words, 0, 2)); v && *v >= 10 && *v <= 999) {
                country = digits_of(*v);
                used = 2;
            }
        }
        if (country.empty() && !words.empty()) {
            if (auto d = digit_word_char(words[0])) {
                country.push_back(*d);
                used = 1;
                if (words.size() > 1) {
                    if (auto d2 = digit_word_char(words[1])) {
                        country.push_back(*d2);
                        used = 2;
                    }
                }
            } else if (is_tens_word(words[0])) {
                if (auto v = read_number(words[0]); v && *v >= 10 && *v <= 99) {
                    country = digits_of(*v);
                    used = 1;
                }
            }
        }
        if (!country.empty()) {
            const std::string remaining = join_words(words, used);
            const auto at = remaining.empty() ? std::string_view::npos : text.find(remaining);
            local = at == std::string_view::npos ? text.substr(text.size()) : text.substr(at);
        }
    }
    const auto digits = words_to_digits(local);
    if (!digits || (!plus && digits->size() < 3)) return std::nullopt;
    const std::string& d = *digits;
    const std::size_t n = d.size();
    std::string grouped;
    if (n == 10) grouped = d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    else if (n == 11) grouped = d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    else if (n == 7) grouped = d.substr(0, 3) + "-" + d.substr(3);
    else if (n >= 12) grouped = d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
    else if (n <= 3) grouped = d;
    else grouped = d.substr(0, 3) + "-" + d.substr(3);
    if (country.empty()) return grouped;
    return "+" + country + " " + grouped;
}

// "double" and the digit or number after it, written twice, or one digit word; moves `i` to the last
// word read.
bool read_spoken_digits(const std::vector<std::string_view>& words, std::size_t& i, std::string& out) {
    if (words[i] == "double" && i + 1 < words.size()) {
        if (auto d = digit_word_char(words[i + 1])) {
            out.append(2, *d);
            ++i;
            return true;
        }
        if (auto v = read_number(words[i + 1])) {
            out += digits_of(*v) + digits_of(*v);
            ++i;
            return true;
        }
    }
    if (auto d = digit_word_char(words[i])) {
        out.push_back(*d);
        return true;
    }
    return false;
}

// A word no digit reader knows makes the whole span no number ("call five five five ..." keeps "call").
bool is_foreign_word(std::string_view w) { return w != "double" && w != "triple" && w != "plus"; }

std::optional<std::string> read_dotted_number(std::string_view text) {
    const auto pieces = split_at_every(text, " dot ");
    if (pieces.size() < 2) return std::nullopt;
    std::string answer;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const auto words = split_white_space(pieces[p]);
        if (words.empty()) return std::nullopt;
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (read_spoken_digits(words, i, out)) continue;
            if (i + 1 < words.size()) {
                if (auto pair = read_number(join_words(words, i, i + 2))) {
                    out += digits_of(*pair);
                    ++i;
                    continue;
                }
            }
            if (auto v = read_number(words[i])) out += digits_of(*v);
            else if (is_foreign_word(words[i])) return std::nullopt;
        }
        if (out.empty()) return std::nullopt;
        if (p > 0) answer.push_back('.');
        answer += out;
    }
    return answer;
}

std::optional<std::string> read_ssn(const Span& span) {
    const std::string_view t = span.lowered();
    // "ssn" counts only as a word of its own.
    const auto words = split_white_space(t);
    const auto word = std::find(words.begin(), words.end(), "ssn");
    if (word == words.end()) return std::nullopt;
    const std::size_t p = static_cast<std::size_t>(word->data() - t.data());
    std::string_view rest = trim(t.substr(p + 3));
    if (rest.starts_with("is ")) rest.remove_prefix(3);
    const auto digits = words_to_digits(rest);
    if (!digits || digits->size() != 9) return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    const std::string written(span.typed_range(p, p + 3));
    if (p == 0) return written + " is " + number;
    return std::string(trim(span.typed_to(p))) + " " + written + " is " + number;
}

} // namespace

std::optional<std::string> words_to_digits(std::string_view text) {
    const auto words = split_white_space(text);
    if (words.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool has_next = i + 1 < words.size();
        if (words[i] == "triple" && has_next) {
            if (auto d = digit_word_char(words[i + 1])) {
                out.append(3, *d);
                ++i;
                continue;
            }
        }
        if (read_spoken_digits(words, i, out)) continue;
        const auto s = read_number(words[i]);
        if (!s) {
            if (is_foreign_word(words[i])) return std::nullopt;
            continue;
        }
        if (has_next) {
            if (auto p = read_number(join_words(words, i, i + 2)); p && *p != *s) {
                out += digits_of(*p);
                ++i;
                continue;
            }
        }
        out += digits_of(*s);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace textnorm::itn::en::telephone

namespace textnorm::itn::en {

Answer telephone::parse(std::string_view text) {
    const Span span(text);
    const std::string_view t = span.lowered();
    if (t.find(',') != std::string_view::npos || t.find(" point ") != std::string_view::npos) return std::nullopt;
    if (t.find(" dot ") != std::string_view::npos) return read_dotted_number(t);
    if (t.find("ssn") != std::string_view::npos) return read_ssn(span);
    if (auto code = read_alphanumeric_code(text)) return code;
    const auto words = split_white_space(t);
    if (std::none_of(words.begin(), words.end(), is_phone_word)) return std::nullopt;
    if (std::any_of(words.begin(), words.end(), is_scale_word)) return std::nullopt;
    return format_phone_number(t);
}

} // namespace textnorm::itn::en
