#pragma once
// The built-in grammars as compiled into the library (the build generates their definitions).
#include <cstddef>

namespace textnorm::fst {

struct EmbeddedGrammar {
    const char* name; // "<lang>_<role>.fst"
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedGrammar embedded_grammars[];
extern const std::size_t embedded_grammar_count;

} // namespace textnorm::fst
