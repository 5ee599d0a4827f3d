#pragma once
// Built-in grammars: one gzip member each, holding an OpenFST binary vector grammar.
#include <cstddef>

#include "fst/grammar.hpp"

namespace textnorm::fst {

// Aborts with "bundled grammar is valid gzip" or "bundled grammar is valid OpenFST binary": a broken
// built-in grammar is a defect of the build, not of any input.
GrammarPtr load_builtin_grammar(const unsigned char* data, std::size_t size);

// How many grammars were decompressed so far in this process (each slot loads once).
std::size_t grammars_decompressed();

} // namespace textnorm::fst
