#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en {

namespace decimal {

std::optional<std::string> read_decimal(std::string_view text) {
    std::string_view rest = text;
    const bool negative = strip_sign(rest);
    std::string integer;
    std::string_view fraction_words;
    if (rest.starts_with("point ")) {
        fraction_words = rest.substr(6);
    } else {
        const auto at = rest.find(" point ");
        if (at == std::string_view::npos) return std::nullopt;
        const auto integer_words = rest.substr(0, at);
        fraction_words = rest.substr(at + 7);
        if (!integer_words.empty()) {
            const auto value = read_number(integer_words);
            if (!value) return std::nullopt;
            integer = low64(*value);
        }
    }
    const auto words = split_white_space(fraction_words);
    std::string fraction;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (auto digit = digit_word_char(words[i])) {
            fraction.push_back(*digit);
            continue;
        }
        // "twenty five" after the point is one group of two digits, not 20 then 5.
        if (is_tens_word(words[i]) && i + 1 < words.size()) {
            if (auto unit = digit_word_char(words[i + 1]); unit && *unit != '0') {
                fraction += low64(*read_number(words[i]) + (*unit - '0'));
                ++i;
                continue;
            }
        }
        const auto value = read_number(words[i]);
        if (!value) return std::nullopt;
        fraction += low64(*value);
    }
    if (fraction.empty()) return std::nullopt;
    return concat({negative ? "-" : "", integer, ".", fraction});
}

} // namespace decimal

Answer decimal::parse(std::string_view text) {
    const Span span(text);
    const std::string_view lowered = span.lowered();
    if (loose_filler_at_edge(lowered)) return std::nullopt;
    for (std::string_view scale : {"trillion", "billion", "million", "thousand"}) {
        if (!lowered.ends_with(scale)) continue;
        const std::size_t cut = lowered.size() - scale.size();
        const auto number_words = trim(lowered.substr(0, cut));
        const auto written_scale = span.typed_from(cut);
        std::optional<std::string> number;
        if (number_words.find(" point ") != std::string_view::npos) {
            number = read_decimal(number_words);
        } else if (auto value = read_number(number_words)) {
            number = low64(*value);
        }
        if (number) return *number + " " + std::string(written_scale);
        break;
    }
    return read_decimal(lowered);
}

} // namespace textnorm::itn::en
