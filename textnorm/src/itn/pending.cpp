#include "itn/classes.hpp"

// Grammars not built yet: until a language's grammars land, its passes copy their text. A language
// that lands removes its lines here.
namespace textnorm::itn {

#define TEXTNORM_COPY(lang, cls) \
    std::string lang::cls::parse(std::string_view text) { return std::string(text); }

} // namespace textnorm::itn
