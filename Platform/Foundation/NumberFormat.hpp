#pragma once
#include <string>

namespace quill {

// The value in the current locale's decimal format: grouping separators and between 0 and
// maxFractionDigits fraction digits, rounded the locale formatter's way.
std::string localizedDecimal(double value, int maxFractionDigits);

} // namespace quill
