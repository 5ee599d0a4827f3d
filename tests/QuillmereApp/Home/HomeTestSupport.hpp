#pragma once
#include <unicode/locid.h>

#include <gtest/gtest.h>

namespace quillmere::testing {

// Pins en_US for the formats under test and puts the previous default locale back.
class ScopedUSLocale {
public:
    ScopedUSLocale() : saved_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    ~ScopedUSLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

} // namespace quillmere::testing
