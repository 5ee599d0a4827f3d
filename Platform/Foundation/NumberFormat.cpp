#include "Platform/Foundation/NumberFormat.hpp"

#include <cstdio>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace quill {

std::string localizedDecimal(double value, int maxFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                         .precision(icu::number::Precision::minMaxFraction(0, maxFractionDigits));
    auto formatted = formatter.formatDouble(value, status);
    std::string out;
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
    if (U_FAILURE(status) || out.empty()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", maxFractionDigits, value);
        return buffer;
    }
    return out;
}

} // namespace quill
