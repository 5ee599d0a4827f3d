#pragma once
// The grammar set of every language, as built by the host tool.
#include <string>
#include <vector>

#include "lib/combinators.hpp"

namespace textnorm::grammars {

struct BuiltGrammar {
    std::string name; // "<lang>_<role>.fst"
    Fst fst;
};

// The sixteen built-in grammars, in a fixed order.
std::vector<BuiltGrammar> build_all();

// The pass-through set: every run of non-space characters is a name token read back as itself.
Fst passthrough_classify();
Fst passthrough_verbalize();

} // namespace textnorm::grammars
