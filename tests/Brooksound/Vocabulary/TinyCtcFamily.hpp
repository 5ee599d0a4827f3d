#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "../ASR/TinyAsrFamily.hpp"

namespace vocabtest {

// The fixture vocabulary: id = index. Pieces build, through the merges of writeTokenizer, the terms
// "deploy", "to", "Kubernetes" and "now" and, for the recognized words, "cuber netes".
const std::vector<std::string>& pieces();
int64_t idOf(const std::string& piece);
int64_t blankId(); // the number of vocabulary entries

// Tone k of a clip stands for token toneTokens()[k].
const std::vector<std::string>& toneTokens();
int toneOf(const std::string& piece);

struct TinyCtcOptions {
    bool audioF16Rank1 = false;   // "audio" declared f16 [240000] instead of f32 [1, 240000]
    bool melRank4 = false;        // features [1, 128, 1501, 1] and no "mel_length" output
    bool encoderRank4 = false;    // CTC output [1, V, 1, T]
    bool onlyNormalizedOutput = false; // only "ctc_head_output" (log-softmax already applied)
    bool bothOutputs = false;     // "ctc_head_raw_output" and a scrambled "ctc_head_output"
    // Broken fixtures for the error paths.
    std::string melFeaturesName = "melspectrogram_features";
    bool zeroMelLength = false;
    std::string encoderOutputName;  // replaces the CTC output's name
    bool encoderRank2 = false;      // CTC output [188, V]
};

// Writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, vocab.json and tokenizer.json. The front end
// projects 25 ms windows onto the tone frequencies; the encoder averages 8 mel frames per output frame
// (188 per window) and gives tone k a logit of 40 for its token, every frame a blank logit of 30: a
// wrong token is about e^-30 likely, as in a trained model.
void writeTinyCtcFamily(const std::filesystem::path& folder, const TinyCtcOptions& options = {});
void writeVocabulary(const std::filesystem::path& folder);
void writeTokenizer(const std::filesystem::path& folder);

// A clip of the tokens in order: each token a tone of `toneSamples`, followed by `gapSamples` of silence.
asrtest::ToneClip clipOf(const std::vector<std::string>& tokens, int64_t toneSamples = 4000, int64_t gapSamples = 2000);

} // namespace vocabtest
