#pragma once
// The process-wide list of user rules (spoken form to written form) that the English, German,
// Spanish and French spoken-to-written chains consult before any grammar.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::custom_rules {

// Stores the rule under the lower-cased (not trimmed) spoken form, replacing the written form of an
// existing rule with that key.
void add(std::string_view spoken, std::string_view written);
// True when a rule was removed.
bool remove(std::string_view spoken);
void clear();
std::size_t count();
// The written form of the rule whose key equals the text lower-cased and trimmed.
std::optional<std::string> lookup(std::string_view text);

} // namespace textnorm::custom_rules
