#include "itn/classes.hpp"

// Grammars not built yet: until a language's grammars land, its classes decline and its passes copy
// their text. A language that lands removes its lines here.
namespace textnorm::itn {

#define TEXTNORM_DECLINE(lang, cls) \
    Answer lang::cls::parse(std::string_view) { return std::nullopt; }
#define TEXTNORM_COPY(lang, cls) \
    std::string lang::cls::parse(std::string_view text) { return std::string(text); }
// The classes every windowed language has.
#define TEXTNORM_DECLINE_WINDOW_CLASSES(lang) \
    TEXTNORM_DECLINE(lang, whitelist)         \
    TEXTNORM_DECLINE(lang, spoken_punctuation) \
    TEXTNORM_DECLINE(lang, time)              \
    TEXTNORM_DECLINE(lang, date)              \
    TEXTNORM_DECLINE(lang, money)             \
    TEXTNORM_DECLINE(lang, measure)           \
    TEXTNORM_DECLINE(lang, electronic)        \
    TEXTNORM_DECLINE(lang, ordinal)           \
    TEXTNORM_DECLINE(lang, fraction)          \
    TEXTNORM_DECLINE(lang, decimal)           \
    TEXTNORM_DECLINE(lang, telephone)

TEXTNORM_DECLINE_WINDOW_CLASSES(fr)
TEXTNORM_DECLINE(fr, letters)
TEXTNORM_DECLINE(fr, cardinal)

TEXTNORM_COPY(hi, whitelist)
TEXTNORM_COPY(hi, money)
TEXTNORM_COPY(hi, date)
TEXTNORM_COPY(hi, time)
TEXTNORM_COPY(hi, measure)
TEXTNORM_COPY(hi, fraction)
TEXTNORM_COPY(hi, ordinal)
TEXTNORM_COPY(hi, decimal)
TEXTNORM_COPY(hi, cardinal)
TEXTNORM_COPY(hi, telephone)
TEXTNORM_COPY(hi, address)

TEXTNORM_COPY(ja, fraction)
TEXTNORM_COPY(ja, decimal)
TEXTNORM_COPY(ja, date)
TEXTNORM_COPY(ja, time)
TEXTNORM_COPY(ja, ordinal)
TEXTNORM_COPY(ja, cardinal)

TEXTNORM_COPY(zh, whitelist)
TEXTNORM_COPY(zh, money)
TEXTNORM_COPY(zh, fraction)
TEXTNORM_COPY(zh, time)
TEXTNORM_COPY(zh, decimal)
TEXTNORM_COPY(zh, date)
TEXTNORM_COPY(zh, ordinal)
TEXTNORM_COPY(zh, cardinal)

} // namespace textnorm::itn
