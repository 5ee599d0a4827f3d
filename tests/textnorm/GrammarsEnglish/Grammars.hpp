#pragma once
// The embedded English grammars and the procedural span chain, for the tests of the grammar set.
#include <optional>
#include <string>
#include <string_view>

#include "fst/grammar.hpp"
#include "lib/chain.hpp"

namespace textnorm_tests::en_grammars {

const textnorm::fst::Grammar& embedded(std::string_view name);
// The tag text of the classify pass, or none.
std::optional<std::string> classify(std::string_view text);
// The grammar path through the C interface.
std::optional<std::string> grammar_path(const std::string& text);
// The procedural span chain's answer and the class that gave it; none when no class answers.
std::optional<textnorm::lib::Answer> procedural(std::string_view text);
// Runs of white space become one space, ends trimmed.
std::string collapse(std::string_view text);

} // namespace textnorm_tests::en_grammars
