#pragma once
// The written-to-spoken class grammars the chains call: each takes the text of an expression or a
// sentence window and returns its spoken form, or nothing when the text is not of its class.
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn {

using Answer = std::optional<std::string>;

#define TEXTNORM_TN_CLASS(lang, cls) \
    namespace lang::cls {            \
    Answer parse(std::string_view text); \
    }
#define TEXTNORM_TN_LANGUAGE(lang)      \
    TEXTNORM_TN_CLASS(lang, whitelist)  \
    TEXTNORM_TN_CLASS(lang, money)      \
    TEXTNORM_TN_CLASS(lang, measure)    \
    TEXTNORM_TN_CLASS(lang, date)       \
    TEXTNORM_TN_CLASS(lang, time)       \
    TEXTNORM_TN_CLASS(lang, electronic) \
    TEXTNORM_TN_CLASS(lang, telephone)  \
    TEXTNORM_TN_CLASS(lang, ordinal)    \
    TEXTNORM_TN_CLASS(lang, decimal)    \
    TEXTNORM_TN_CLASS(lang, cardinal)

TEXTNORM_TN_LANGUAGE(en)
TEXTNORM_TN_CLASS(en, math)
TEXTNORM_TN_CLASS(en, roman_numeral)
TEXTNORM_TN_CLASS(en, address)
TEXTNORM_TN_CLASS(en, fraction)
TEXTNORM_TN_CLASS(en, range)
TEXTNORM_TN_CLASS(en, scaled_number)
TEXTNORM_TN_CLASS(en, rate)
TEXTNORM_TN_CLASS(en, symbol)
TEXTNORM_TN_LANGUAGE(de)
TEXTNORM_TN_LANGUAGE(es)
TEXTNORM_TN_LANGUAGE(fr)
TEXTNORM_TN_LANGUAGE(hi)
TEXTNORM_TN_LANGUAGE(ja)
TEXTNORM_TN_LANGUAGE(zh)

#undef TEXTNORM_TN_LANGUAGE
#undef TEXTNORM_TN_CLASS

} // namespace textnorm::tn
