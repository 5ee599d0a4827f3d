#include "Brooksound/TTS/PocketTTS/PocketTtsRandom.hpp"

namespace brooksound {

namespace {
inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

SeededRNG::SeededRNG(uint64_t seed) {
    for (uint64_t k = 1; k <= 4; ++k) {
        uint64_t z = seed + k * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        s_[k - 1] = z ^ (z >> 31);
    }
}

uint64_t SeededRNG::next() {
    uint64_t result = rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

uint32_t SeededRNG::nextBelow(uint32_t bound) {
    uint64_t m = uint64_t(uint32_t(next())) * bound;
    if (uint32_t(m) < bound) {
        uint32_t threshold = uint32_t(0u - bound) % bound;
        while (uint32_t(m) < threshold) m = uint64_t(uint32_t(next())) * bound;
    }
    return uint32_t(m >> 32);
}

float SeededRNG::unitFloat() { return float(nextBelow((1u << 24) + 1)) * 0x1p-24f; }

}  // namespace brooksound
