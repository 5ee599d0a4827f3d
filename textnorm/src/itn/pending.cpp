#include "itn/classes.hpp"

// Grammars not built yet: until a language's grammars land, its passes copy their text. A language
// that lands removes its lines here.
namespace textnorm::itn {

#define TEXTNORM_COPY(lang, cls) \
    std::string lang::cls::parse(std::string_view text) { return std::string(text); }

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
