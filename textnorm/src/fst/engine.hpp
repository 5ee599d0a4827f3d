#pragma once
// One search of one grammar: the output of the cheapest complete path for the text's bytes.
#include <optional>
#include <string>
#include <string_view>

#include "fst/grammar.hpp"

namespace textnorm::fst::engine {

// Nothing when the grammar has no complete path, the library reported an error, or the best path
// writes no byte.
std::optional<std::string> run(const Grammar& grammar, std::string_view text);

} // namespace textnorm::fst::engine
