#pragma once
#include <filesystem>
#include <vector>

namespace chunkedtest {

inline constexpr double kToneA = 1000.0;
inline constexpr double kToneB = 3000.0;

// Segmentation: "audio" [1, 1, 160000] -> "segments" [1, 589, 7]. Each 270-sample frame scores class 0 for
// silence, 1 for tone A alone, 2 for tone B alone and 4 for both. With failOnMarker, a chunk whose first
// sample is above 0.9 makes the prediction fail (a gather index out of range).
void writeToneSegmentation(const std::filesystem::path& folder, bool failOnMarker = false);

enum class EmbeddingOutput { full, shortOutput, missing };
// Embedding: "waveform" [3, 160000] and "mask" [3, 589] -> "embedding" [3, 256]. Row r is the masked mean
// of the per-frame tone code (a, b), written as a * e0 + b * e1: tone A and tone B are at cosine distance 1,
// silence gives (almost) the zero vector.
void writeToneEmbedding(const std::filesystem::path& folder, EmbeddingOutput output = EmbeddingOutput::full);

// Random weights with the real input and output shapes (the segmentation leans towards speaker 0).
void writeRandomSegmentation(const std::filesystem::path& folder, unsigned seed = 5);
void writeRandomEmbedding(const std::filesystem::path& folder, unsigned seed = 7);

// 16 kHz audio built from tones and silence.
struct Clip {
    std::vector<float> samples;
    Clip& tone(double frequency, double seconds, float amplitude = 0.3f);
    Clip& both(double seconds, float amplitude = 0.3f);
    Clip& silence(double seconds);
};

} // namespace chunkedtest

namespace chunkedtest {
// CAM++ pair over 16000 samples: the preprocessor passes the first 4 scaled samples on as "features";
// the network writes feats[0] into value 0 and a constant 16384 into value 1 (so only the x32768 scaling
// makes a 0.5 sample give equal values), or, with `zero`, all zeros; `random` makes a random linear net.
enum class CampNetwork { probe, zero, random };
void writeTinyCampPlus(const std::filesystem::path& folder, CampNetwork network = CampNetwork::probe);
} // namespace chunkedtest
