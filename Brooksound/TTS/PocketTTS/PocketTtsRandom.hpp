#pragma once
#include <array>
#include <cstdint>

namespace brooksound {

// xoshiro256** seeded through SplitMix64: the engine's one noise source, reproducible from a seed.
class SeededRNG {
public:
    explicit SeededRNG(uint64_t seed);
    uint64_t next();
    // Uniform in [0, bound) by multiply-shift with rejection; bound must not be 0.
    uint32_t nextBelow(uint32_t bound);
    // nextBelow(2^24 + 1) * 2^-24: [0, 1] with both ends possible.
    float unitFloat();
    const std::array<uint64_t, 4>& state() const { return s_; }

private:
    std::array<uint64_t, 4> s_{};
};

}  // namespace brooksound
