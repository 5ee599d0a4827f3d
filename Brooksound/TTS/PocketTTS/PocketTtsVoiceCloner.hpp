#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// A voice from a short recording: the Mimi encoder's conditioning, one 1024-value vector per 80 ms,
// optionally projected into a language pack's conditioning space; and cloned voices as plain files.
namespace PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int maxSamples = 240000;
inline constexpr int maxFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;  // 1024 x 32, row-major
    std::vector<float> targetProj;          // 1024 x 32, row-major
    // u frames of 1024 values through the 32-value latent and back.
    std::vector<float> apply(const std::vector<float>& input, int64_t frames) const;
};

std::vector<float> loadAudio(const std::filesystem::path& file);
PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const quill::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
PocketTtsVoiceData cloneVoiceFromFile(const std::filesystem::path& file, const quill::ml::MLModel& encoder,
                                      const std::optional<SpeakerProjection>& projection);
// rows x width floats of a [1, F, W] output, through its strides, half precision converted.
std::vector<float> conditioningFloats(const quill::ml::MLMultiArray& output, int64_t rows, int64_t width);
// Written next to the target and renamed over it, so a failed write leaves the old file.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

}  // namespace PocketTtsVoiceCloner
}  // namespace brooksound
