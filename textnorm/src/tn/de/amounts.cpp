#include "tn/de/amounts.hpp"

#include "lib/text.hpp"

namespace textnorm::tn::de {

AmountParts split_amount(std::string_view text) {
    std::size_t at = text.find(',');
    if (at == std::string_view::npos) {
        at = text.find('.');
        if (at != std::string_view::npos) {
            if (auto grouped = read_grouped_digits(text, U'.', DigitGrouping::thousands)) return {std::move(*grouped), {}};
        }
    }
    if (at == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, at)), text.substr(at + 1)};
}

} // namespace textnorm::tn::de
