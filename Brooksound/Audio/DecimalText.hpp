#pragma once
#include <string>

namespace brooksound {

// A double in its shortest round-trip decimal form, with ".0" on whole numbers (48000 -> "48000.0",
// 1/3 -> "0.3333333333333333"), as the package's log lines print rates and ratios.
std::string shortestDecimal(double value);

} // namespace brooksound
