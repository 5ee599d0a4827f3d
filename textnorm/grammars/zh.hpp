#pragma once
// The Chinese grammar set: classify and verbalize, built from the same verbalizers as the
// procedural Chinese classes.
#include "lib/combinators.hpp"

namespace textnorm::grammars::zh {

Fst classify();
Fst verbalize();

} // namespace textnorm::grammars::zh
