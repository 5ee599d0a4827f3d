#pragma once
// The German grammar set: classify and verbalize, built from the same tables and verbalizers as the
// procedural German classes.
#include "lib/combinators.hpp"

namespace textnorm::grammars::de {

Fst classify();
Fst verbalize();

} // namespace textnorm::grammars::de
