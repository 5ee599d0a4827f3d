#include "tn/classes.hpp"

// Written-to-spoken grammars not built yet: until a language's grammars land, its classes decline.
// A language that lands removes its line here.
namespace textnorm::tn {

#define TEXTNORM_DECLINE(lang, cls) \
    Answer lang::cls::parse(std::string_view) { return std::nullopt; }
#define TEXTNORM_DECLINE_LANGUAGE(lang) \
    TEXTNORM_DECLINE(lang, whitelist)   \
    TEXTNORM_DECLINE(lang, money)       \
    TEXTNORM_DECLINE(lang, measure)     \
    TEXTNORM_DECLINE(lang, date)        \
    TEXTNORM_DECLINE(lang, time)        \
    TEXTNORM_DECLINE(lang, electronic)  \
    TEXTNORM_DECLINE(lang, telephone)   \
    TEXTNORM_DECLINE(lang, ordinal)     \
    TEXTNORM_DECLINE(lang, decimal)     \
    TEXTNORM_DECLINE(lang, cardinal)

TEXTNORM_DECLINE(en, decimal)

} // namespace textnorm::tn
