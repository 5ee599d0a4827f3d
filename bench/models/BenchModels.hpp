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

// The one-minute load average of the machine, -1 when unknown (printed next to figures taken under load).
double loadAverage();

} // namespace benchmodels
