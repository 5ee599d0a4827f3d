#include <gtest/gtest.h>

#include <vector>

#include "Platform/Sound/RecordStream.hpp"

namespace {

struct Delivery {
    std::vector<uint32_t> pieces;
    std::vector<float> samples;
};

// Stereo float frames (8 bytes); the silence block holds 4 frames.
Delivery deliver(const float* data, size_t bytes) {
    Delivery out;
    const std::vector<std::byte> silence(4 * 8, std::byte{0});
    quill::sound::deliverRecordedFragment(data, bytes, 8, silence, [&](const void* d, uint32_t frames) {
        out.pieces.push_back(frames);
        const auto* f = static_cast<const float*>(d);
        out.samples.insert(out.samples.end(), f, f + size_t(frames) * 2);
    });
    return out;
}

TEST(RecordedFragment, AHoleBecomesSilenceOfTheSameLengthAndDataPassesWhole) {
    const std::vector<float> audio{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    struct Case {
        const float* data;
        size_t bytes;
        std::vector<uint32_t> pieces;
    };
    for (const auto& c : {Case{audio.data(), 24, {3}},          // three frames, one call
                          Case{audio.data(), 20, {2}},          // a partial frame is not handed on
                          Case{nullptr, 10 * 8, {4, 4, 2}},     // a hole of ten frames
                          Case{nullptr, 3 * 8 + 5, {3}},        // a hole is counted in whole frames
                          Case{nullptr, 0, {}}}) {
        const auto d = deliver(c.data, c.bytes);
        EXPECT_EQ(d.pieces, c.pieces) << c.bytes;
        if (c.data) {
            EXPECT_EQ(d.samples, std::vector<float>(audio.begin(), audio.begin() + long(d.samples.size())));
        } else {
            EXPECT_EQ(d.samples, std::vector<float>(d.samples.size(), 0.0f));
        }
    }
}

} // namespace
