#pragma once
// The grammar passes over one text: classify, per-token verbalize, optional postprocess, then
// punctuation spacing made to follow the input.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fst/grammar.hpp"

namespace textnorm::fst::driver {

struct TagField;

struct TagValue {
    enum class Kind { Text, Fields, Flag };
    Kind kind = Kind::Text;
    std::string text;             // Text
    std::vector<TagField> fields; // Fields
};

struct TagField {
    std::string key;
    TagValue value;
};

using TagFields = std::vector<TagField>;

// Never fails: without a classify path the text comes back unchanged.
std::string apply_grammars(const Grammar& classify, const Grammar& verbalize, const Grammar* postprocess,
                           std::string_view text, std::string_view joiner);

// Reads one list of fields from `cursor` on (characters as cut by the driver) and advances it.
TagFields parse_tags(const std::vector<std::string>& chars, std::size_t& cursor);

// Every candidate serialization, in the order they are tried.
std::vector<std::string> serialize_token(const TagFields& fields);

// The same candidates, generated one at a time: calls `accept` with each in order until it returns
// true (a block of n fields has n! orderings; the first usually verbalizes). Returns whether one did.
bool for_each_serialization(const TagFields& fields, const std::function<bool(const std::string&)>& accept);

std::vector<TagFields> field_orders(const TagFields& fields);

std::vector<std::string> restore_punctuation_spacing(std::string_view input, std::string_view output);

} // namespace textnorm::fst::driver
