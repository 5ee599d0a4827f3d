#pragma once
// The English grammar set: classify, verbalize and postprocess, built from the same tables and
// verbalizers as the procedural English classes.
#include "lib/combinators.hpp"

namespace textnorm::grammars::en {

Fst classify();
Fst verbalize();
Fst postprocess();

} // namespace textnorm::grammars::en
