#include "itn/de/common.hpp"

#include <algorithm>

namespace textnorm::itn::de {

bool cut_minus(std::string_view& text) { return cut_word_prefix(text, "minus"); }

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

} // namespace textnorm::itn::de
