#pragma once
// Island-only: the transducer behind a Grammar. Include from C++17 code only.
#include <fst/fstlib.h>

#include "fst/grammar.hpp"

namespace textnorm::fst {

struct Grammar {
    ::fst::StdVectorFst fst;
};

// Library errors must yield nothing instead of ending the process; call before the first library use.
void prepare_library();

} // namespace textnorm::fst
