#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../Models/FakeHub.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace ctclmtest {

// A tiny Paraformer family with the real feature names, shapes and types:
// - preprocessor: one 560-value frame per 960 samples; value 2k, 2k+1 are the squared projections of the
//   frame on tone k (so their sum is the tone's squared amplitude, 0.25 at amplitude 0.5), the rest zero;
// - encoder: enc_out channel k = 4 x the energy of tone k, channel 511 = 4 x the energy of all tones;
// - CIF weights: clip((channel 511 - 0.25) x 2, 0, alphaCap): a full-scale tone frame weighs alphaCap;
// - decoder: logits of the acoustic embedding, 10 x channel k for token tokenIds[k].
// With the default cap of 0.5, a "word" of two tone frames fires exactly one token, named by its tone.
struct TinyParaformerOptions {
    std::vector<int> tokenIds;        // one per tone
    int vocabularySize = 16;          // logits width
    float alphaCap = 0.5f;
    // Variants whose outputs are smaller than the contract (one row / one weight / one logits row).
    bool shortEncoderOutput = false;
    bool shortAlphas = false;
    bool shortLogits = false;
};

inline constexpr int kFrameSamples = 960;
inline double toneFrequency(int k) { return 400.0 * (k + 1); }

// Writes the four ".mlmodelc" folders (with "coremldata.bin") for both precisions, and no vocabulary.
void writeTinyParaformer(const std::filesystem::path& folder, const TinyParaformerOptions& options);

// The tone preprocessor alone ("waveform" [1, N] -> "features" [1, N / 960, 560]), as both families use it.
void writeTonePreprocessor(const std::filesystem::path& folder, int tones);

// A tiny SenseVoice family: the tone preprocessor, and an encoder whose "ctc_logits" are four tag frames
// (token languageTagBase + "language", blank, token textNormTagBase + "textnorm", blank) followed by one
// frame per input frame: 100 x the energy of tone k for token tokenIds[k] (25 at amplitude 0.5), and 8 for
// the blank, so silence is a confident blank (or, with padToken set, that token instead, so padded frames
// decode as text if they are read).
struct TinySenseVoiceOptions {
    std::vector<int> tokenIds;
    int vocabularySize = 40;
    int languageTagBase = 20;
    int textNormTagBase = 15;
    int padToken = -1;
};
void writeTinySenseVoice(const std::filesystem::path& folder, const TinySenseVoiceOptions& options);

// 16 kHz samples: each word is `frames` tone frames of tone k at amplitude 0.5, followed by `gap` silent frames;
// `lead` silent frames come first.
std::vector<float> toneWords(const std::vector<int>& tones, int frames = 2, int gap = 2, int lead = 2);

// What a recognizer gave each model, by "model.feature": shapes and, for int32 scalars, values.
struct SeenInputs {
    std::mutex mutex;
    std::vector<std::string> models;
    std::map<std::string, std::vector<int64_t>> shapes;
    std::map<std::string, int64_t> scalars;

    std::function<void(const std::string&, const quill::ml::MLFeatureProvider&)> observer();
    size_t count(const std::string& model);
};

// [1, ids, V] logits whose row j peaks at ids[j].
std::shared_ptr<quill::ml::MLMultiArray> peakedLogits(const std::vector<int>& ids, int V,
                                                      quill::ml::MLMultiArrayDataType type);

// Reads a whole file.
std::string readAll(const std::filesystem::path& path);

// Every file under the folder, as a repository of the fake hub ("weight.bin" blobs as large files).
void publishFolder(quill::testing::FakeHub& hub, const std::string& repoId, const std::filesystem::path& folder);

} // namespace ctclmtest
