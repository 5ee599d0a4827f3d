#pragma once
// The embedded grammar sets of the languages next to the procedural chains they reproduce.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/chain.hpp"

namespace textnorm_tests::grammar_sets {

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
// Every input of the language's written-to-spoken table through the procedural chain and the
// grammar path: where a carried class answers, both give the same text; an input no class reads is
// read as a sentence, with only the carried classes, by the procedural reader (a row that records a
// mended reading is left out there when the sentence reader's windows bring that old reading back).
struct Conformance {
    std::size_t rows = 0;
    int compared = 0, failed = 0;
    std::string mismatches; // each with the classify pass's tag text
};
Conformance check_table(const std::string& lang);

// Sentences through the grammar path: each gives its expected text (a failure shows the tag text).
struct Sentence {
    const char* lang;
    const char* input;
    const char* expected;
};
void expect_sentences(const std::vector<Sentence>& sentences);

// In a fresh process (re-executed, not forked, so that no other test has loaded a grammar before),
// the first call of `normalize` loads exactly `count` grammars and a second call none.
void expect_first_call_loads(std::optional<std::string> (*normalize)(std::string_view), std::size_t count);

// Runs of white space become one space, ends trimmed.
std::string collapse(std::string_view text);

} // namespace textnorm_tests::grammar_sets
