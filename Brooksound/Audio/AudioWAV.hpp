#pragma once
#include <cstdint>
#include <vector>

namespace brooksound::AudioWAV {

// Float samples to the bytes of a 16-bit mono PCM WAV file with a 44-byte header. Samples are clamped to
// -1...1 and scaled by 32767 (truncating); with `normalize` they are first divided by their peak.
std::vector<uint8_t> makeData(const std::vector<float>& samples, bool normalize, double sampleRate);

} // namespace brooksound::AudioWAV
