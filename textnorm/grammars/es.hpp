#pragma once
// The Spanish grammar set: classify and verbalize, built from the same tables and verbalizers as the
// procedural Spanish classes.
#include "lib/combinators.hpp"

namespace textnorm::grammars::es {

Fst classify();
Fst verbalize();

} // namespace textnorm::grammars::es
