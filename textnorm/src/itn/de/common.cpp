#include "itn/de/common.hpp"

#include <algorithm>

namespace textnorm::itn::de {

bool cut_minus(std::string_view& text) {
    if (text.size() <= 5 || !text.starts_with("minus ")) return false;
    text.remove_prefix(6);
    return true;
}

std::optional<std::string_view> before_suffix(std::string_view text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return std::nullopt;
    return trim(text.substr(0, text.size() - suffix.size()));
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

std::string two_digits(std::int64_t value) {
    const std::string digits = std::to_string(value);
    const bool negative = value < 0;
    const std::string_view magnitude = std::string_view(digits).substr(negative ? 1 : 0);
    return concat({negative ? "-" : "", magnitude.size() < 2 ? "0" : "", magnitude});
}

std::int64_t low64(__int128 value) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<unsigned __int128>(value)));
}

std::optional<std::string> spoken_digits(std::string_view text) {
    static constexpr std::pair<std::string_view, char> DIGITS[] = {
        {"null", '0'}, {"eins", '1'}, {"ein", '1'},     {"zwei", '2'},   {"drei", '3'},  {"vier", '4'},
        {"f\u00fcnf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'}};
    std::string out;
    for (auto word : split_white_space(text)) {
        const auto* it = std::find_if(std::begin(DIGITS), std::end(DIGITS),
                                      [word](const auto& d) { return d.first == word; });
        if (it == std::end(DIGITS)) return std::nullopt;
        out += it->second;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

std::optional<std::pair<std::string_view, std::string_view>> split_first(std::string_view text,
                                                                         std::string_view separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{trim(text.substr(0, at)), trim(text.substr(at + separator.size()))};
}

} // namespace textnorm::itn::de
