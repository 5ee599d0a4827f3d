#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace ttstest {

// A tiny English G2P encoder-decoder with the real feature names, shapes and types, random-free and small:
// the encoder embeds "input_ids" as one-hot rows; the decoder's logits row is a constant table row chosen by the
// last "decoder_input_ids" entry, plus a bias from the summed encoder states (which picks the first token from
// the word's characters), plus a large penalty on token 63 ("!") whenever "position_ids" are not 2, 3, ... or
// "causal_mask" is not the -10000-above-the-diagonal mask. Chains it decodes (first character -> tokens):
//   c -> k æ t          d -> d ɔ ɡ          x -> ks (id 7, vocabulary key "+7")
//   unknown -> ?        e -> end at once    l -> ə repeated for ever
//   s -> s, 0, unk, 41 (unmapped), z
namespace tinyg2p {
inline constexpr int inputVocabulary = 32;
inline constexpr int outputVocabulary = 64;
inline constexpr int wrongToken = 63;
}

nlohmann::json tinyG2PVocabulary();
void writeTinyG2PEncoder(const std::filesystem::path& folder, const std::string& outputName = "encoder_hidden_states");
void writeTinyG2PDecoder(const std::filesystem::path& folder, const std::string& outputName = "logits");
// Vocabulary, encoder and decoder into a "kokoro" models folder.
void writeTinyG2P(const std::filesystem::path& kokoroFolder);

} // namespace ttstest
