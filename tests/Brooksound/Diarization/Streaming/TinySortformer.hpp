#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brooksound/Diarization/SortformerConfig.hpp"

namespace diartest {

// Tiny Sortformer models with the real feature names, shapes and types. Pre-encoder embeddings are the
// mean of each group of 8 mel frames, zero-padded to 512 values; the predictions of every cache, FIFO and
// chunk row (packed: the valid cache rows, the valid FIFO rows, then the chunk rows) are a sigmoid of a
// fixed linear map of the row's embedding: a tone in band A lights slot 0, one in band B slot 1.
struct TinySortformerOptions {
    brooksound::SortformerConfig shape = brooksound::SortformerConfig::fastV2_1();
    bool outNamesOnly = false;             // only the "_out" output names
    bool emptyLengthsOut = false;          // an empty "chunk_pre_encoder_lengths_out" beside the plain name
    bool fp16EmbeddingsOnly = false;       // embeddings only as a float16 "chunk_pre_encoder_embs_out"
    std::optional<int> failWhenFifoLengthIs; // a gather index out of range for that FIFO length
    bool randomInner = false;              // a small random-weight network instead of the band map
    std::map<std::string, std::string> metadata; // creator-defined metadata
};

// Weights of the band map: slot 0 reads the mel bands of tone A, slot 1 those of tone B, calibrated on the
// real front end so that a tone gives a logit of about +8 and silence about -8.
struct BandMap {
    std::vector<float> weight; // [4, 128]
    std::vector<float> bias;   // [4]
};
const BandMap& bandMap();

// Shared by the tiny model writers of the diarizers.
std::string intTensor(const std::vector<int64_t>& values);
std::vector<float> randomValues(size_t count, float scale, unsigned seed);
// Program lines that gather "packed" [1, total, 512] from "seq" (cache, FIFO, chunk rows concatenated): the
// valid cache rows, the valid FIFO rows, then the chunk rows. With failWhen (an int32 [1] input and a value),
// a prediction whose input holds that value fails through a gather index out of range.
std::string packCacheFifoChunk(int64_t cache, int64_t fifo, int64_t total,
                               const std::optional<std::pair<std::string, int>>& failWhen = std::nullopt);

void writeTinySortformer(const std::filesystem::path& folder, const TinySortformerOptions& options = {});
// Offline model: mel [1, 128, 3072] in, "speaker_preds" [1, 384, 4] out, from the same band map (or random).
void writeTinyOfflineSortformer(const std::filesystem::path& folder, bool randomInner = false);

inline constexpr double kToneA = 1000.0;
inline constexpr double kToneB = 3000.0;

// 16 kHz audio built from tones and silence.
struct Clip {
    std::vector<float> samples;
    Clip& tone(double frequency, double seconds, float amplitude = 0.3f);
    Clip& both(double seconds, float amplitude = 0.3f);
    Clip& silence(double seconds);
    Clip& noise(double seconds, float amplitude, unsigned seed = 3);
};

} // namespace diartest
