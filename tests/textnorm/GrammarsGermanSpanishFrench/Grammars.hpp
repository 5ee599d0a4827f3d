#pragma once
// The embedded German, Spanish and French grammars next to the procedural chains they reproduce.
#include <optional>
#include <string>
#include <string_view>

#include "lib/chain.hpp"

namespace textnorm_tests::de_es_fr_grammars {

// The classes a language's grammar set carries.
bool carried(std::string_view lang, textnorm::lib::ClassId cls);
// The tag text of the language's classify pass, or none.
std::optional<std::string> classify(std::string_view lang, std::string_view text);
// The grammar path through the C interface.
std::optional<std::string> grammar_path(const std::string& text, const std::string& lang);
// The procedural chain's answer over the whole text and the class that gave it; none when no class answers.
std::optional<textnorm::lib::Answer> procedural(std::string_view lang, std::string_view text);
// The procedural sentence reader with only the carried classes: none when a class the grammars do
// not carry reads a window of the text.
std::optional<std::string> carried_sentence(std::string_view lang, std::string_view text);
// Runs of white space become one space, ends trimmed.
std::string collapse(std::string_view text);

} // namespace textnorm_tests::de_es_fr_grammars
