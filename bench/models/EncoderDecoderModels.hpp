#pragma once
#include <filesystem>

#include "BenchModels.hpp"

// Random-weight families of the two encoder-decoder recognizers, at their real input and output shapes.
// Encoders are FastConformer stacks behind 8x subsampling of the 128-band mel; decoders as below. All
// weights fp16, from the writers' shared generator, each model seeded on its own.
namespace benchmodels {

// Canary (a 1B model): 32 layers of width 1024, 8 heads, feed-forward 4096, over 188 frames of a 15 s
// window. Cohere (a 2B model): 48 layers of width 1024 over 438 frames of a 35 s window.
inline constexpr EncoderShape canaryEncoderShape{32, 1024, 8, 4096, 9, 256, 188, 16384};
inline constexpr EncoderShape cohereEncoderShape{48, 1024, 8, 4096, 9, 256, 438, 16384};

// Cohere decoder: 8 layers of width 1024 (8 heads of 128), self-attention over the 108 cache positions
// handed in and out as fp16 "k_cache_<i>"/"v_cache_<i>", cross-attention to 438 encoder frames,
// feed-forward 4096, logits over 16384 ids; the end token never wins.
void writeCohereDecoder(const std::filesystem::path& model);

// Canary decoder: L = 128 positions of width 1024, 4 layers (causal self-attention under the decoder mask,
// cross-attention to 188 frames under the encoder mask, feed-forward 4096). With `tokensPerWindow` >= 0 the
// end token wins once that many tokens follow the default prompt (a speech-like count per window);
// below 0 it never wins.
void writeCanaryDecoder(const std::filesystem::path& model, int tokensPerWindow = -1);
// Canary projection: one 1024 row to 16384 logits (the end token only where the decoder's gate opens).
void writeCanaryProjection(const std::filesystem::path& model);

// "Preprocessor.mlmodelc" ("audio_signal" -> "processed", "processed_length"), "Encoder.mlmodelc"
// ("features", "features_length" -> "encoder" [1, 1024, 188], "encoder_length") and "vocab.json".
// Returns the encoder's FLOPs per window.
double writeCanaryFrontEndAndEncoder(const std::filesystem::path& folder);

// "cohere_encoder.mlmodelc" ("input_features" [1, 128, 3500], "feature_length" -> "hidden_states"
// [1, 438, 1024]) and "vocab.json". Returns the encoder's FLOPs per window.
double writeCohereEncoder(const std::filesystem::path& folder);

} // namespace benchmodels
