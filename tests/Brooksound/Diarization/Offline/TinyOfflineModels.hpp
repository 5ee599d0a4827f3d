#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "Brooksound/Diarization/Offline/OfflineDiarizerModels.hpp"

namespace offlinetest {

inline constexpr double kToneA = 700.0;
inline constexpr double kToneB = 1900.0;
inline constexpr double kToneC = 3700.0;

struct SegmentationOptions {
    int classes = 7;         // 7 or 8
    bool rankTwo = false;    // "segments" [589, classes]: the first window of the batch only
    bool failOnMarker = false;  // a window whose first sample is above 0.9 makes the prediction fail
};
// "audio" [n, 1, 160000] -> "segments" [n, 589, classes]: per 270-sample frame, class 0 for silence, 1 for
// tone A, 2 for tone B, 3 for tone C, 4 for A and B together.
void writeToneSegmentation(const std::filesystem::path& folder, SegmentationOptions options = {});

// "audio" [1, 1, 160000] -> "fbank_features" [1, 1, 3, 1000]: per 160-sample hop, the presence (about 0
// or 1) of tones A, B and C.
void writeToneFbank(const std::filesystem::path& folder);
// The FBANK layout with every value equal to 1 + 100 × (mean square of the hop's samples), so a test can
// predict it exactly.
void writeEnergyFbank(const std::filesystem::path& folder);

// "fbank_features" [1, 1, 3, 1000] and "weights" [1, 589] -> "embedding" [1, 256]: the weighted mean of
// the three FBANK rows at the frames under each weight, times kEmbeddingScale, written into directions e0,
// e1 and e2. The scale gives the PLDA features the spread of real ones, so VBx keeps the speakers apart.
inline constexpr float kEmbeddingScale = 10.0f;
void writeToneEmbedding(const std::filesystem::path& folder, bool withWeights = true);

// "embeddings" [n, 256] -> "rho" [n, 128]: twice the first 128 values.
void writePldaRho(const std::filesystem::path& folder);
// "plda-parameters.json" with psi = 128 ones.
void writePldaParameters(const std::filesystem::path& file, size_t count = 128);

// Random weights with the real input and output shapes (FBANK with 80 bands over 998 frames).
void writeRandomSegmentation(const std::filesystem::path& folder, unsigned seed = 3);
void writeRandomFbank(const std::filesystem::path& folder, unsigned seed = 4);
void writeRandomEmbedding(const std::filesystem::path& folder, unsigned seed = 5);

// Writes the four model folders and the PLDA parameters under <root>/"speaker-diarization".
void writeToneRepository(const std::filesystem::path& root, SegmentationOptions segmentation = {});
void writeRandomRepository(const std::filesystem::path& root);
// Loads the models of such a folder directly.
brooksound::OfflineDiarizerModels loadRepository(const std::filesystem::path& root);

// 16 kHz audio built from tones.
struct Clip {
    std::vector<float> samples;
    Clip& tone(double frequency, double seconds, float amplitude = 0.3f);
    Clip& both(double seconds, float amplitude = 0.3f);  // A and B together
    Clip& silence(double seconds);
};

} // namespace offlinetest
