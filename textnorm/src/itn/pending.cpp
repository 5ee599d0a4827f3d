#include "itn/classes.hpp"

// Grammars not built yet: until a language's grammars land, its passes copy their text. A language
// that lands removes its lines here.
namespace textnorm::itn {

#define TEXTNORM_COPY(lang, cls) \
    std::string lang::cls::parse(std::string_view text) { return std::string(text); }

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



} // namespace textnorm::itn
