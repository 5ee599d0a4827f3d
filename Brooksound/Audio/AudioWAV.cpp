#include "Brooksound/Audio/AudioWAV.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace brooksound::AudioWAV {
namespace {

void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

std::vector<uint8_t> makeData(const std::vector<float>& samples, bool normalize, double sampleRate) {
    float peak = 1.0f;
    if (!samples.empty()) {
        peak = 0.0f;
        for (float x : samples) peak = std::max(peak, std::fabs(x));
    }
    bool scale = normalize && peak > 0;
    // The RIFF size field (data size + 36) must fit in 32 bits.
    if (samples.size() > 2147483629u) throw std::length_error("Too many samples for a WAV file");
    auto dataSize = static_cast<uint32_t>(samples.size() * 2);
    std::array<uint8_t, 44> header{};
    uint8_t* p = header.data();
    std::memcpy(p, "RIFF", 4);
    put32(p + 4, dataSize + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, 1);
    put32(p + 24, static_cast<uint32_t>(sampleRate));
    put32(p + 28, static_cast<uint32_t>(sampleRate * 2));
    put16(p + 32, 2);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataSize);
    std::vector<uint8_t> out;
    out.reserve(header.size() + dataSize);
    out.assign(header.begin(), header.end());
    for (float x : samples) {
        float v = scale ? x / peak : x;
        auto value = static_cast<uint16_t>(static_cast<int16_t>(std::min(std::max(v, -1.0f), 1.0f) * 32767.0f));
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
    return out;
}

} // namespace brooksound::AudioWAV
