#pragma once
#include <filesystem>

// A tiny byte-level encoder-decoder pair with the real feature names and types. The encoder one-hot encodes
// "input_ids" (masked by "attention_mask"); the decoder's logits row is a constant table row chosen by the
// last decoder id, plus a bias from trigger bytes counted in the prompt (which picks the first id). Words
// (by trigger byte) and what the decoder emits:
//   é (byte A9)  e t ɛ <end>                 h  ʃ a <end>
//   x            <end> at once               k  a lone UTF-8 lead byte, <end>
//   w            a no-break space, <end>     q  space i tab b, <end>
//   z            2, 259, 261, o, 0 repeated, never <end>
// Any other word emits 0 for ever.
namespace ttstest {

inline constexpr int multilingualVocabulary = 262;

void writeTinyMultilingualG2P(const std::filesystem::path& kokoroFolder);

} // namespace ttstest
