#include <gtest/gtest.h>

#include <thread>

#include "../../Models/FakeHub.hpp"
#include "../Streaming/TinySortformer.hpp"
#include "Brooksound/Diarization/Nemotron/Nemotron3Diarizer.hpp"
#include "Support/TempDir.hpp"
#include "TinyNemotron3.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {

class Nemotron3DiarizerTest : public ::testing::Test {
protected:
    Nemotron3Diarizer make(bool split = false, TinyNemotron3Options options = {}) {
        const auto config = tinyFastConfig(split);
        options.shape = config;
        const fs::path repo = dir.path() / ("repo" + std::to_string(count++));
        writeTinyNemotron3(repo, options);
        const fs::path folder = repo / config.modelSubdirectory();
        fs::copy_file(repo / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin");
        if (split) fs::copy_file(repo / "pre_encode_proj_t.bin", folder / "pre_encode_proj_t.bin");
        return Nemotron3Diarizer(config, Nemotron3Models::load(config, folder, MLComputeUnits::cpuOnly));
    }

    quill::testing::TempDir dir{"wt-cluster-nemotron-diar-"};
    int count = 0;
};

std::vector<float> rows(const std::vector<Nemotron3ChunkResult>& results, int64_t* frames = nullptr) {
    std::vector<float> out;
    int64_t total = 0;
    for (const auto& r : results) {
        EXPECT_EQ(int64_t(r.probabilities.size()), r.frameCount * 8);
        EXPECT_EQ(r.numSpeakers, 8);
        out.insert(out.end(), r.probabilities.begin(), r.probabilities.end());
        total += r.frameCount;
    }
    if (frames) *frames = total;
    return out;
}

void expectNear(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LT(worst, 1e-4f);
}

// Mean probability of a slot over 10 ms rows [from, to).
float slotMean(const std::vector<float>& probs, int slot, int64_t from, int64_t to) {
    double sum = 0;
    for (int64_t f = from; f < to; ++f) sum += probs[size_t(f * 8 + slot)];
    return float(sum / double(to - from));
}

} // namespace

TEST_F(Nemotron3DiarizerTest, StreamingGivesOneRowPerMelFrame) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "fused");
        auto diarizer = make(split);
        const auto audio = Clip().tone(kToneA, 0.5).tone(kToneB, 0.5).samples;
        diarizer.addAudio(std::span(audio).first(8000));
        EXPECT_TRUE(diarizer.process().empty());
        EXPECT_EQ(diarizer.streamedFrameCount(), 0);
        diarizer.addAudio(std::span(audio).subspan(8000));
        EXPECT_TRUE(diarizer.process().empty()) << "101 frames: the first chunk needs 104";
        int64_t frames = 0;
        const auto streamed = rows(diarizer.finish(), &frames);
        EXPECT_EQ(frames, 101);
        EXPECT_EQ(diarizer.streamedFrameCount(), 101);
        EXPECT_TRUE(diarizer.finish().empty());
        for (float v : streamed) EXPECT_TRUE(v >= 0 && v <= 1);
        // The band map: tone A lights slot 0, tone B slot 1.
        EXPECT_GT(slotMean(streamed, 0, 10, 40), 0.9f);
        EXPECT_LT(slotMean(streamed, 1, 10, 40), 0.1f);
        EXPECT_GT(slotMean(streamed, 1, 60, 90), 0.9f);
        EXPECT_LT(slotMean(streamed, 0, 60, 90), 0.1f);

        const auto complete = diarizer.processComplete(audio);
        expectNear(complete, streamed);
        EXPECT_EQ(diarizer.lastProfile().chunkCount, 2);
        EXPECT_EQ(diarizer.lastProfile().skippedChunks, 0);
    }
}

TEST_F(Nemotron3DiarizerTest, LongStreamInSmallPiecesEqualsTheCompletePass) {
    auto diarizer = make();
    Clip clip;
    for (int i = 0; i < 6; ++i) clip.tone(kToneA, 0.4).silence(0.2).tone(kToneB, 0.3).both(0.2);
    const auto audio = clip.samples;
    std::vector<Nemotron3ChunkResult> results;
    for (size_t at = 0; at < audio.size(); at += 320) {
        diarizer.addAudio(std::span(audio).subspan(at, std::min<size_t>(320, audio.size() - at)));
        for (auto& r : diarizer.process()) results.push_back(std::move(r));
    }
    for (auto& r : diarizer.finish()) results.push_back(std::move(r));
    int64_t frames = 0;
    const auto streamed = rows(results, &frames);
    EXPECT_EQ(frames, int64_t(audio.size()) / 160 + 1);
    const auto state = diarizer.state();
    EXPECT_GT(state.spkcacheLength + state.fifoLength, 0);
    expectNear(diarizer.processComplete(audio), streamed);
}

TEST_F(Nemotron3DiarizerTest, SpeechMaskSkipsSilentChunks) {
    auto diarizer = make();
    const auto audio = Clip().tone(kToneA, 1.0).tone(kToneB, 1.0).tone(kToneA, 1.0).samples;
    const auto full = diarizer.processComplete(audio);
    const int64_t frames = int64_t(full.size()) / 8;
    EXPECT_EQ(frames, 301);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 5);

    const auto none = diarizer.processComplete(audio, std::vector<bool>(size_t(frames), false));
    EXPECT_EQ(none.size(), full.size());
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 5);
    EXPECT_EQ(diarizer.state().spkcacheLength, 0);
    EXPECT_EQ(diarizer.state().fifoLength, 0);

    // A mask covering the first 100 frames: cores 0-72 and 72-144 run, the rest lie past its end.
    const auto shortMask = diarizer.processComplete(audio, std::vector<bool>(100, true));
    EXPECT_EQ(shortMask.size(), full.size());
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 2);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 3);
    expectNear(std::vector<float>(shortMask.begin(), shortMask.begin() + 144 * 8),
               std::vector<float>(full.begin(), full.begin() + 144 * 8));
    EXPECT_TRUE(std::all_of(shortMask.begin() + 144 * 8, shortMask.end(), [](float v) { return v == 0.0f; }));

    EXPECT_TRUE(diarizer.processComplete({}).empty());
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 0);
}

TEST_F(Nemotron3DiarizerTest, ResultsOfAFailedCallAreKept) {
    // 3 s: three chunks stream; the flush gives chunks of 85 mel frames (whose core reaches the last frame)
    // and of 13, which fails.
    auto diarizer = make(false, {.failWhenChunkLengthIs = 13});
    const auto audio = Clip().tone(kToneA, 1.5).tone(kToneB, 1.5).samples;
    diarizer.addAudio(audio);
    int64_t frames = 0;
    rows(diarizer.process(), &frames);
    EXPECT_EQ(frames, 216);
    EXPECT_ANY_THROW(diarizer.finish());
    EXPECT_EQ(diarizer.streamedFrameCount(), 301);
    const auto kept = diarizer.finish();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].frameCount, 85);
    EXPECT_GT(slotMean(kept[0].probabilities, 1, 0, 80), 0.9f);
    EXPECT_TRUE(diarizer.finish().empty());
}

TEST_F(Nemotron3DiarizerTest, AudioAfterFinishIsIgnored) {
    auto diarizer = make();
    const auto audio = Clip().tone(kToneA, 1.0).samples;
    diarizer.addAudio(audio);
    rows(diarizer.finish());
    const auto before = diarizer.state();
    quill::testing::LogCapture log;
    diarizer.addAudio(audio);
    EXPECT_TRUE(log.contains("Ignoring 16000 samples added after finish"));
    EXPECT_TRUE(diarizer.process().empty());
    EXPECT_TRUE(diarizer.finish().empty());
    EXPECT_EQ(diarizer.streamedFrameCount(), 101);
    EXPECT_EQ(diarizer.state().fifo, before.fifo);
    // After reset the stream starts again.
    diarizer.reset();
    diarizer.addAudio(audio);
    int64_t frames = 0;
    rows(diarizer.finish(), &frames);
    EXPECT_EQ(frames, 101);
}

TEST_F(Nemotron3DiarizerTest, ConcurrentCallsAreSerialized) {
    auto diarizer = make();
    const auto audio = Clip().tone(kToneA, 0.5).tone(kToneB, 0.5).samples;
    std::vector<std::vector<float>> results(2);
    std::thread other([&] { results[0] = diarizer.processComplete(audio); });
    results[1] = diarizer.processComplete(audio);
    other.join();
    expectNear(results[0], results[1]);
    EXPECT_EQ(results[0].size(), size_t(101 * 8));
}

TEST(Nemotron3SegmentsTest, RunsBecomeSegments) {
    struct Case {
        std::vector<std::pair<int, int>> active; // speaker 1 runs [from, to)
        int64_t frames;
        std::vector<std::pair<float, float>> expected;
    };
    const Case cases[] = {
        {{{10, 14}, {20, 30}}, 40, {{0.2f, 0.3f}}},
        {{{34, 40}}, 40, {{0.34f, 0.4f}}},
        {{{0, 6}, {8, 40}}, 40, {{0.0f, 0.06f}, {0.08f, 0.4f}}},
        {{}, 40, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> preds(size_t(c.frames * 2), 0.1f);
        for (auto [from, to] : c.active)
            for (int f = from; f < to; ++f) preds[size_t(f * 2 + 1)] = 0.9f;
        const auto segments = Nemotron3Diarizer::extractSegments(preds, c.frames, 2, 0.5f, 0.01f, 0.05f);
        ASSERT_EQ(segments.size(), c.expected.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].speakerIndex, 1);
            EXPECT_NEAR(segments[i].startSeconds, c.expected[i].first, 1e-6);
            EXPECT_NEAR(segments[i].endSeconds, c.expected[i].second, 1e-6);
        }
    }
    // Sorted by start; equal starts keep the slot order; a value equal to the threshold is inactive.
    std::vector<float> preds = {0.9f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    const auto segments = Nemotron3Diarizer::extractSegments(preds, 5, 2, 0.5f, 0.1f, 0.0f);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].speakerIndex, 0);
    EXPECT_EQ(segments[1].speakerIndex, 1);
    EXPECT_NEAR(segments[1].endSeconds, 0.5f, 1e-6);
    EXPECT_EQ(segments[2].speakerIndex, 0);
    EXPECT_NEAR(segments[2].startSeconds, 0.2f, 1e-6);
    EXPECT_TRUE(Nemotron3Diarizer::extractSegments(preds, 5, 0, 0.5f, 0.1f, 0.0f).empty());
}
