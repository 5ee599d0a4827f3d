#include <gtest/gtest.h>

#include <cmath>

#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Support/TempDir.hpp"
#include "Support/TwoVoiceSpeech.hpp"

using brooksound::DERSpeakerSegment;
using brooksound::DiarizationDER;
using Segments = std::vector<DERSpeakerSegment>;

namespace {

class TwoVoiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new quill::testing::TempDir("wt-cluster-voices-");
        speech_ = new quill::testing::TwoVoiceSpeech(quill::testing::TwoVoiceSpeech::render(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete speech_;
        delete dir_;
    }
    static Segments reference(const std::string& a = "A", const std::string& b = "B", double shift = 0) {
        Segments out;
        for (const auto& s : speech_->segments) out.push_back({s.label == "A" ? a : b, s.start + shift, s.end + shift});
        return out;
    }
    static quill::testing::TempDir* dir_;
    static quill::testing::TwoVoiceSpeech* speech_;
};

quill::testing::TempDir* TwoVoiceTest::dir_ = nullptr;
quill::testing::TwoVoiceSpeech* TwoVoiceTest::speech_ = nullptr;

} // namespace

TEST_F(TwoVoiceTest, RendersTwoVoicesInTurns) {
    const auto& s = *speech_;
    ASSERT_EQ(s.segments.size(), 3u);
    EXPECT_EQ(s.segments[0].label, "A");
    EXPECT_EQ(s.segments[1].label, "B");
    EXPECT_EQ(s.segments[2].label, "A");
    EXPECT_EQ(s.segments[0].start, 0.0);
    EXPECT_NEAR(s.segments[1].start - s.segments[0].end, 0.5, 1e-12);
    EXPECT_NEAR(s.segments[2].start - s.segments[1].end, 0.5, 1e-12);
    EXPECT_NEAR(s.segments[2].end, double(s.samples.size()) / 16000, 1e-12);
    const double seconds = double(s.samples.size()) / 16000;
    EXPECT_GT(seconds, 5.0);
    EXPECT_LT(seconds, 12.0);
    // Speech where the reference says so, silence in the gaps.
    auto rms = [&](double from, double to) {
        double sum = 0;
        const auto a = size_t(from * 16000), b = size_t(to * 16000);
        for (size_t i = a; i < b; ++i) sum += double(s.samples[i]) * s.samples[i];
        return std::sqrt(sum / double(b - a));
    };
    EXPECT_GT(rms(s.segments[1].start, s.segments[1].end), 0.01);
    EXPECT_EQ(rms(s.segments[0].end, s.segments[1].start), 0.0);

    const auto wav = dir_->path() / "two-voices.wav";
    s.writeWav(wav);
    quill::audio::AudioFileReader reader(wav);
    EXPECT_EQ(reader.processingFormat().sampleRate, 16000.0);
    EXPECT_EQ(reader.length(), int64_t(s.samples.size()));
}

TEST_F(TwoVoiceTest, ReferenceAgainstItselfHasNoError) {
    const auto r = DiarizationDER::compute(reference(), reference("x", "y"), 0.01, 0.0);
    EXPECT_EQ(r.der, 0.0);
    EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"x", "A"}, {"y", "B"}}));
}

TEST_F(TwoVoiceTest, OneSpeakerForEverythingMissesTheSecondVoice) {
    const auto r = DiarizationDER::compute(reference(), reference("x", "x"), 0.01, 0.0);
    // Every part lies on whole 10 ms frames, so the share is a ratio of frame counts.
    auto frames = [](const auto& s) { return std::llround((s.end - s.start) * 100); };
    const auto& seg = speech_->segments;
    const double share = double(frames(seg[1])) / double(frames(seg[0]) + frames(seg[1]) + frames(seg[2]));
    EXPECT_NEAR(r.der, share, 1e-12);
    EXPECT_NEAR(r.confusion, double(frames(seg[1])) * 0.01, 1e-9);
    EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
}

TEST_F(TwoVoiceTest, SwappedLabelsMapBack) {
    const auto r = DiarizationDER::compute(reference(), reference("B", "A"), 0.01, 0.0);
    EXPECT_EQ(r.der, 0.0);
    EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"A", "B"}, {"B", "A"}}));
}

TEST_F(TwoVoiceTest, ShiftedBoundariesOnlyCountWithoutACollar) {
    const auto shifted = reference("x", "y", 0.1);
    EXPECT_EQ(DiarizationDER::compute(reference(), shifted, 0.01, 0.25).der, 0.0);
    const auto strict = DiarizationDER::compute(reference(), shifted, 0.01, 0.0);
    EXPECT_GT(strict.der, 0.0);
    EXPECT_LT(strict.der, 0.1);
    // Three turns each start and end 0.1 s late: 0.3 s missed, 0.3 s of false alarm, no confusion.
    EXPECT_NEAR(strict.miss, 0.3, 1e-9);
    EXPECT_NEAR(strict.falseAlarm, 0.3, 1e-9);
    EXPECT_NEAR(strict.confusion, 0.0, 1e-9);
}
