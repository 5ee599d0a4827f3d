#pragma once
// The Hindi grammar set: classify, verbalize and postprocess, built from the same verbalizers as the
// procedural Hindi classes.
#include "lib/combinators.hpp"

namespace textnorm::grammars::hi {

Fst classify();
Fst verbalize();
Fst postprocess();

} // namespace textnorm::grammars::hi
