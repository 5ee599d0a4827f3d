#include <gtest/gtest.h>

#include <cstring>

#include "Brooksound/Audio/AudioWAV.hpp"

namespace {

uint32_t u32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint16_t u16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }
std::string text(const std::vector<uint8_t>& d, size_t at) { return std::string(d.begin() + at, d.begin() + at + 4); }
std::vector<int16_t> samples(const std::vector<uint8_t>& d) {
    std::vector<int16_t> out;
    for (size_t at = 44; at + 1 < d.size(); at += 2) out.push_back(static_cast<int16_t>(u16(d, at)));
    return out;
}

} // namespace

TEST(AudioWAVTest, EmptyInputIsAHeaderOnly) {
    auto d = brooksound::AudioWAV::makeData({}, false, 24000);
    ASSERT_EQ(d.size(), 44u);
    EXPECT_EQ(text(d, 0), "RIFF");
    EXPECT_EQ(u32(d, 4), 36u);
    EXPECT_EQ(text(d, 8), "WAVE");
    EXPECT_EQ(text(d, 12), "fmt ");
    EXPECT_EQ(u32(d, 16), 16u);
    EXPECT_EQ(u16(d, 20), 1);
    EXPECT_EQ(u16(d, 22), 1);
    EXPECT_EQ(u32(d, 24), 24000u);
    EXPECT_EQ(u32(d, 28), 48000u);
    EXPECT_EQ(u16(d, 32), 2);
    EXPECT_EQ(u16(d, 34), 16);
    EXPECT_EQ(text(d, 36), "data");
    EXPECT_EQ(u32(d, 40), 0u);
}

TEST(AudioWAVTest, SamplesAreClampedScaledAndTruncated) {
    struct Case {
        bool normalize;
        std::vector<int16_t> expected;
    };
    for (const Case& c : {Case{false, {16383, -32767, 32767}}, Case{true, {8191, -32767, 24575}}}) {
        auto d = brooksound::AudioWAV::makeData({0.5f, -2.0f, 1.5f}, c.normalize, 16000);
        ASSERT_EQ(d.size(), 50u);
        EXPECT_EQ(u32(d, 4), 42u);
        EXPECT_EQ(u32(d, 40), 6u);
        EXPECT_EQ(samples(d), c.expected) << "normalize " << c.normalize;
    }
}

TEST(AudioWAVTest, SilenceWithNormalizeStaysSilentAndRateIsTruncated) {
    auto d = brooksound::AudioWAV::makeData({0.0f, 0.0f}, true, 22050.7);
    EXPECT_EQ(samples(d), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(u32(d, 24), 22050u);
    EXPECT_EQ(u32(d, 28), 44101u);
}
