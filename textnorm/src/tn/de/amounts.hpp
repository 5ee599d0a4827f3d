#pragma once
// How German money and measure split a written amount into its whole part and its fraction.
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::de {

struct AmountParts {
    std::string whole;                     // as written, separators of other kinds still in it
    std::optional<std::string_view> fraction; // after the decimal mark, when there is one
};

// A comma is the decimal mark; without one, a full stop is, unless every full stop stands before
// exactly three digits at group places ("1.000" is a thousand, "5.99" five and a bit).
AmountParts split_amount(std::string_view text);

} // namespace textnorm::tn::de
