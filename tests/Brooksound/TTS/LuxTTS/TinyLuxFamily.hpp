#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Tiny LuxTTS models with the real input and output names and shapes:
// - the text encoder gathers 100-wide rows of a constant table by token id;
// - the decoder returns a constant velocity, so four solver steps add it once to the noise;
// - each vocoder gives 512 samples per mel frame: 0.2 + 0.01 × the frame's channel mean; the gap variant
//   silences frames 30 to 49 when the first generated frame's channel 0 is above 2.5 (noise value above 0
//   when the velocity is 0.25), so the seed decides whether a pass holds a spurious pause.
namespace luxtest {

inline constexpr int vocabularySize = 64;
inline constexpr float velocity = 0.25f;
inline constexpr int gapStartFrame = 30;
inline constexpr int gapEndFrame = 50;

struct FamilyOptions {
    bool gapVocoder = false;
    bool halfPrecisionVelocity = false;  // the decoder's "v" as fp16 (an unexpected layout)
};

float embedding(std::int64_t id, int channel);
void writeTextEncoder(const std::filesystem::path& bundle);
void writeDecoder(const std::filesystem::path& bundle, const FamilyOptions& options = {});
void writeVocoder(const std::filesystem::path& bundle, int bucket, const FamilyOptions& options = {});
std::string tokensText();
// The repository as the hub publishes it: gpu/ and ane/ folders, vocoder/, tokens.txt, config.json.
void writeRepository(const std::filesystem::path& folder, const FamilyOptions& options = {});

// What the tiny family gives for a pass: samples [0, 512 × g − 512) from the closed-form solver result.
std::vector<float> expectedSamples(std::uint64_t seed, std::int64_t promptFrames, std::int64_t featuresLength,
                                   float outputGain = 1.0f);
// Whether the gap vocoder silences the pass of this seed.
bool hasGap(std::uint64_t seed, std::int64_t promptFrames);

// Mono 24 kHz speech-like audio (a tone with a slow envelope) as a 16-bit WAV file.
std::vector<float> promptSamples(double seconds, float peak = 0.5f);
void writeWav(const std::filesystem::path& file, const std::vector<float>& samples, double sampleRate);

} // namespace luxtest
