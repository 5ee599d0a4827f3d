#pragma once
#include <filesystem>
#include <string>
#include <vector>

// The multilingual streaming variant of the real size with random weights: a cache-aware encoder of 24
// layers of width 1024 (attention cache [1, 24, 56, 1024], convolution cache [1, 24, 1024, 8]) with its
// 640-wide projection, a two-layer LSTM prediction network of width 640, and every joint form the
// recognizer can decode with (bare, fused, fused with argmax, fused on the projection, batched over 8
// frames) over 13,088 ids, the last of them blank. The blank logit is set against the spread of the
// others so that about four steps in five pick blank, whatever the frame.
namespace benchmodels {

inline constexpr int kMultilingualLayers = 24, kMultilingualWidth = 1024, kMultilingualIds = 13088,
                     kMultilingualBatchK = 8;

// Writes (or keeps, when current) the variant for 56 (560 ms) or 224 (2240 ms) mel frames per chunk
// into `folder`: every model, "metadata.json" and "tokenizer.json".
void prepareMultilingualVariant(const std::filesystem::path& folder, int chunkMelFrames);

// The English streaming layout of the same models: the encoder without the language prompt at
// "encoder/encoder_int8.mlmodelc", "decoder", "joint" and the fused "decoder_joint", metadata and tokens.
// (The id count stays 13,088, above the English model's 1,025: its joint costs more than the real one.)
void prepareEnglishStreamingVariant(const std::filesystem::path& folder, int chunkMelFrames);

// A folder of links to the variant's metadata, tokenizer, encoder and the given decode models, so that
// the recognizer takes the decode path they allow.
std::filesystem::path multilingualPathView(const std::filesystem::path& variant, const std::filesystem::path& view,
                                           const std::vector<std::string>& models);

} // namespace benchmodels
