#pragma once
// Sentences: tokens, the window search over a chain and the four sentence readers.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/chain.hpp"

namespace textnorm::lib {

struct Token {
    std::string text;           // never empty, no white space
    std::string_view separator; // "" or " ": written before the token
};

std::vector<Token> tokenize(std::string_view text);
// Appends `text` after `separator`; without a separator, a letter or digit glued to a closing mark
// gets a space ("wow!great" gives "wow! great").
void push_token(std::string& out, std::string_view separator, std::string_view text);

// The text of tokens [start, end): the first token, then each further one after its separator.
void build_window_text(std::string& out, const std::vector<Token>& tokens, std::size_t start, std::size_t end);

// The longest accepted window at each start replaces its tokens; uncovered tokens are copied.
std::string search(const std::vector<Token>& tokens, std::size_t max_span, const Chain& chain);

std::string itn_sentence_en(std::string_view text, std::size_t max_span, bool early_cardinal, bool skip_lone_second);
std::string itn_sentence_en(std::string_view text, const ItnOptions& options);
std::string itn_sentence_lang(std::string_view text, std::string_view lang, std::size_t max_span);
std::string tn_sentence_en(std::string_view text, std::size_t max_span);
std::string tn_sentence_lang(std::string_view text, std::string_view lang, std::size_t max_span);

} // namespace textnorm::lib
