#pragma once
#include <cstdint>
#include <string_view>

namespace quillmere {

// Words in a transcript: word tokens after trimming; white-space separated pieces when the tokenizer
// finds no word (text made only of symbols, for example).
std::int64_t countWords(std::string_view text);

} // namespace quillmere
