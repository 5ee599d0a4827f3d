#pragma once
// The Japanese grammar set: classify and verbalize, built from the same verbalizers as the
// procedural Japanese classes.
#include "lib/combinators.hpp"

namespace textnorm::grammars::ja {

Fst classify();
Fst verbalize();

} // namespace textnorm::grammars::ja
