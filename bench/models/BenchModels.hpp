#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/ASR/ASRTypes.hpp"

// Random-weight model families of the real models' sizes and shapes, shared by the benches. Written with
// the tests' program writer and cached in the given folder (rewritten when their writer changes).
namespace benchmodels {

// A FastConformer encoder behind 8x subsampling of a [1, 128, 1501] mel window (188 frames).
struct EncoderShape {
    int layers, D, heads, FF, convK, subsamplingChannels, T, vocabulary;
};
inline constexpr EncoderShape defaultAsrShape{24, 1024, 8, 4096, 9, 256, 188, 8192};
inline constexpr EncoderShape ctc110mShape{17, 512, 8, 2048, 9, 256, 188, 1024};

// Normal weights of standard deviation gain / sqrt(fanIn), from the writers' shared generator.
std::vector<float> randomWeights(size_t n, int fanIn, float gain = 1.0f);

// Speech-like audio at 16 kHz: voiced and unvoiced syllables in phrases with short pauses.
std::vector<float> speechLikeAudio(double seconds, uint32_t seed);

// The batch recognizer's default family (Preprocessor, Encoder, Decoder, JointDecisionv3 and the
// vocabulary); returns the encoder's FLOPs per window.
double prepareDefaultAsrFamily(const std::filesystem::path& folder);

// One transcription of the whole audio by the batch recognizer (the long-audio path for more than 15 s).
brooksound::ASRResult transcribe(const brooksound::AsrModels& models, std::vector<float> audio);

// The CTC pair of the 110M vocabulary model: "MelSpectrogram.mlmodelc" (framing as a convolution with a
// window basis over the reflect-padded signal, power, mel product, log, normalization),
// "AudioEncoder.mlmodelc" (the conformer and a CTC head over 1024 pieces and the blank), "vocab.json" and
// a BPE "tokenizer.json". Returns the encoder's FLOPs per window.
double prepareCtcPair(const std::filesystem::path& folder);
// The CTC pair's pieces, by id.
std::vector<std::string> ctcVocabulary();

// The end-of-utterance family of 320 ms windows at the real model's size: "streaming_encoder" (8x
// subsampling of the pre-cache and window mel, 17 cache-aware conformer layers of width 512 with their
// attention and convolution caches), "decoder" (one LSTM layer of 640), "joint_decision" (argmax over 1027
// ids; end of utterance never wins) and "vocab.json". Returns the encoder's FLOPs per window.
double prepareEouFamily(const std::filesystem::path& folder);

// The unified 0.6B family: the offline encoder is the batch family's encoder in `batchFolder` (prepared
// first), the 70/7/1 streaming encoder has its layers and weights over `streamingMelFrames` mel frames;
// decoder [2, 1, 640], joint over 1025 ids with "token_prob", "vocab.json", "metadata.json". Both fp16.
struct UnifiedFamilyFlops {
    double offline = 0, streaming = 0;  // per encoder window
};
UnifiedFamilyFlops prepareUnifiedFamily(const std::filesystem::path& folder, const std::filesystem::path& batchFolder,
                                        int streamingMelFrames);

// A streaming Sortformer of the real size for a configuration's input shapes: pre-encoder 8x subsampling of
// the chunk's mel to 512, 17 conformer layers of width 512 over the packed cache, FIFO and chunk rows, an
// 18-layer transformer of width 192 and four sigmoid outputs. Written to `model` (a .mlmodelc folder)
// unless current; returns the FLOPs of one chunk.
struct SortformerShape {
    int chunkMelFrames, cacheRows, fifoRows;
};
double prepareSortformer(const std::filesystem::path& model, const SortformerShape& shape);

// The one-minute load average of the machine, -1 when unknown (printed next to figures taken under load).
double loadAverage();

} // namespace benchmodels
