#pragma once
// The French grammar set: classify and verbalize, built from the same tables and verbalizers as the
// procedural French classes (cardinal, decimal, ordinal, date).
#include "lib/combinators.hpp"

namespace textnorm::grammars::fr {

Fst classify();
Fst verbalize();

} // namespace textnorm::grammars::fr
