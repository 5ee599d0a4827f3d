#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A tiny seven-stage Kokoro family with the real feature names, element types and flexible shapes:
// "KokoroPostAlbert" reads each token's frames from a per-id table, the middle stages pass shapes through, and
// "KokoroTail_v2" returns an "audio" [1, 1, 2 F] ramp for F summed frames: samples 2j and 2j + 1 hold j / 4096.
namespace kokorotest {

inline constexpr int tinyVocabularySize = 64;
inline constexpr int tinySamplesPerFrame = 2;

struct TinyFamilyOptions {
    // Frames per token id; ids not listed get `defaultFrames`.
    std::map<int, float> framesById;
    float defaultFrames = 3;
    // Writes the flexible-shape function attribute into every program.
    bool withFlexibleShapeMarker = true;
};

// The seven bundles into `folder`.
void writeTinyKokoroFamily(const std::filesystem::path& folder, const TinyFamilyOptions& options = {});
// One stage bundle.
void writeTinyKokoroStage(const std::filesystem::path& bundle, const std::string& stageFileName,
                          const TinyFamilyOptions& options = {});

// The ramp the tail returns for `frames` summed frames.
std::vector<float> tinyKokoroRamp(long long frames);

// "vocab.json" text: a-z ids 1-26, IPA letters and marks from 27, space, comma and full stop (ids below 64).
std::string tinyKokoroVocabularyJson();

// A raw voice pack whose value i is (i % 977) / 1000.
std::string tinyVoicePackBytes();

} // namespace kokorotest
