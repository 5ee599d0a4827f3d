#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/VAD/FsmnVad.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"
#include "VadTestModels.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using Segs = std::vector<FsmnVadSegment>;

namespace {

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

// Frame scores from runs: (count, score).
std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> out;
    for (auto [n, v] : runs) out.insert(out.end(), size_t(n), v);
    return out;
}

// 40 speech frames, then a 20-frame period of `quiet` non-speech and 20 - quiet speech frames: the
// speech count of the last 20 frames settles at 20 - quiet.
std::vector<float> hovering(int quiet, int total) {
    std::vector<float> out(40, 0.1f);
    while (int(out.size()) < total)
        for (int k = 0; k < 20 && int(out.size()) < total; ++k) out.push_back(k < quiet ? 0.9f : 0.1f);
    return out;
}

} // namespace

TEST(FsmnSegmentsTest, StateMachineCases) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        Segs want;
    };
    std::vector<Case> cases = {
        {"empty", {}, {}},
        {"all speech: look-back floored at 0, closed at the end", frames({{100, 0.1f}}), {{0, 1000}}},
        {"0.2 is speech", frames({{100, 0.2f}}), {{0, 1000}}},
        {"start on the very last frame", frames({{15, 0.1f}}), {{0, 150}}},
        {"fourteen speech frames start nothing", frames({{14, 0.1f}, {50, 0.9f}}), {}},
        {"look-back of 35 frames", frames({{200, 0.9f}, {100, 0.1f}}), {{(214 - 35) * 10, 3000}}},
        // Quiet once the count drops below 16 (the fifth non-speech frame); 79 quiet frames then the end.
        {"79 quiet frames then the end", frames({{100, 0.1f}, {83, 0.9f}}), {{0, 1830}}},
        {"the 80th quiet frame ends 70 frames back", frames({{100, 0.1f}, {84, 0.9f}}), {{0, (183 - 70) * 10}}},
        {"60 s cap, then a new start at once", frames({{7000, 0.1f}}), {{0, 60000}, {59660, 70000}}},
        // A count hovering at 15 turns quiet from dense and dense from quiet: the run never ends.
        {"hysteresis at 15 keeps speech", hovering(5, 400), {{0, 4000}}},
        {"a count of 14 is quiet", hovering(6, 400), {{0, (44 + 79 - 70) * 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FsmnVadManager::segments(c.scores), c.want);
    }
}

TEST(FsmnSegmentsTest, ScorerLengthBuckets) {
    std::vector<std::pair<int64_t, int64_t>> cases = {{1, 512},     {512, 512},   {513, 1024},  {600, 1024},
                                                      {2048, 2048}, {3000, 3072}, {3072, 3072}, {5000, 3072}};
    for (auto [frames, length] : cases) EXPECT_EQ(FsmnVadManager::scorerLength(frames), length) << frames;
}

class FsmnModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        vadtest::writeFsmnPreprocessor(folder() / "FsmnVadPreprocessor.mlmodelc");
        vadtest::writeFsmnScorer(folder() / "FsmnVad.mlmodelc");
    }
    fs::path folder() const { return dir / "fsmn-vad"; }

    // The tiny scorer's score of one frame of samples.
    static float expectedScore(const float* frame) {
        double e = 0;
        for (int i = 0; i < 160; ++i) e += double(frame[i]) * double(frame[i]);
        e /= 160;
        return float(1.0 / (1.0 + std::exp(-vadtest::kSlope * (vadtest::kLogEnergyMidpoint - std::log(e + 1e-10)))));
    }

    quill::testing::TempDir dir;
};

TEST_F(FsmnModelTest, LongClipIsScoredInOverlappingWindows) {
    // 500000 samples: window one is 0...488319 (3052 frames), window two starts at (3052 - 2) x 160 =
    // 488000 and drops its first two frames. A burst across 490000...495000 must land on its own frames.
    auto manager = std::make_shared<FsmnVadManager>(FsmnVadModels::load(folder()));
    auto clip = vadtest::syntheticClip(500000, {{100000, 120000}, {490000, 495000}});
    auto scores = run([&]() -> asio::awaitable<std::vector<float>> { co_return co_await manager->frameScores(clip); });
    ASSERT_EQ(scores.size(), 3125u);
    int speechFrames = 0;
    for (size_t f = 0; f < scores.size(); ++f) {
        const float want = expectedScore(clip.data() + f * 160);
        ASSERT_EQ(scores[f] <= 0.2f, want <= 0.2f) << "frame " << f;
        ASSERT_NEAR(scores[f], want, 1e-3) << "frame " << f;
        speechFrames += scores[f] <= 0.2f;
    }
    EXPECT_EQ(speechFrames, 125 + 32);
    EXPECT_GT(scores[3061], 0.2f);
    EXPECT_LE(scores[3062], 0.2f);
    EXPECT_LE(scores[3093], 0.2f);
    EXPECT_GT(scores[3094], 0.2f);

    std::vector<float> empty, hundred(100, 0.5f);
    auto nothing = run([&]() -> asio::awaitable<std::vector<float>> { co_return co_await manager->frameScores(empty); });
    EXPECT_TRUE(nothing.empty());
    auto tooShort = run([&]() -> asio::awaitable<Segs> { co_return co_await manager->process(hundred); });
    EXPECT_TRUE(tooShort.empty());
}

TEST_F(FsmnModelTest, SegmentsOfASyntheticClipInMilliseconds) {
    // Tone from 1 s to 3 s of a 6 s clip: speech counts reach 15 at frame 114 (start 79 with the look-back);
    // the 80th quiet frame is 383, so the end is 313.
    auto manager = std::make_shared<FsmnVadManager>(FsmnVadModels::load(folder()));
    auto clip = vadtest::syntheticClip(96000, {{16000, 48000}});
    auto segments = run([&]() -> asio::awaitable<Segs> { co_return co_await manager->process(clip); });
    EXPECT_EQ(segments, (Segs{{790, 3130}}));
}

TEST_F(FsmnModelTest, LoadNeedsCompiledFolders) {
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder()));
    fs::path other = dir / "other";
    fs::create_directories(other / "FsmnVadPreprocessor.mlpackage");
    EXPECT_FALSE(FsmnVadModels::modelsExist(other));
    try {
        FsmnVadModels::load(other);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(e.what()).find((other / "FsmnVadPreprocessor.mlmodelc").string()), std::string::npos) << e.what();
    }
    fs::remove_all(other / "FsmnVadPreprocessor.mlpackage");
    fs::copy(folder() / "FsmnVadPreprocessor.mlmodelc", other / "FsmnVadPreprocessor.mlmodelc", fs::copy_options::recursive);
    try {
        FsmnVadModels::load(other);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
}

TEST_F(FsmnModelTest, MissingOutputsAreProcessingErrors) {
    // A scorer whose output has another name.
    quill::testing::MLProgramWriter w;
    w.setProgram(quill::testing::MLProgramWriter::program(
        "tensor<fp32, [1, ?, 400]> feats", "        tensor<fp32, [1, ?, 400]> other = relu(x = feats)[name = string(\"other\")];\n",
        "other"));
    fs::path bad = dir / "bad";
    fs::copy(folder(), bad, fs::copy_options::recursive);
    fs::remove_all(bad / "FsmnVad.mlmodelc");
    w.write(bad / "FsmnVad.mlmodelc");
    auto manager = std::make_shared<FsmnVadManager>(FsmnVadModels::load(bad));
    try {
        std::vector<float> second(16000, 0.1f);
        run([&]() -> asio::awaitable<Segs> { co_return co_await manager->process(second); });
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: FSMN-VAD scorer produced no `scores`");
    }
}

class FsmnDownloadTest : public FsmnModelTest {
protected:
    void SetUp() override {
        FsmnModelTest::SetUp();
        ModelRegistry::setBaseURL(hub.baseURL());
        vadtest::publishModel(hub, kRepo, folder() / "FsmnVadPreprocessor.mlmodelc", "FsmnVadPreprocessor.mlmodelc");
        vadtest::publishModel(hub, kRepo, folder() / "FsmnVad.mlmodelc", "FsmnVad.mlmodelc");
    }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

    fs::path download(bool force) {
        return run([&]() -> asio::awaitable<fs::path> { ProgressHandler none;
            co_return co_await FsmnVadModels::download(force, none, models, session); });
    }

    static constexpr const char* kRepo = "Brookworks/fsmn-vad-coreml";
    quill::testing::FakeHub hub;
    quill::testing::TempDir modelsDir;
    fs::path models = modelsDir.path();
    HubSession session;
};

TEST_F(FsmnDownloadTest, DownloadsOnceThenFindsTheCacheAndForceFetchesAgain) {
    auto manager = run([&]() -> asio::awaitable<std::shared_ptr<FsmnVadManager>> {
        ProgressHandler none;
        co_return co_await FsmnVadManager::init(none, models, session);
    });
    EXPECT_TRUE(FsmnVadModels::modelsExist(models / "fsmn-vad"));
    auto clip = vadtest::syntheticClip(96000, {{16000, 48000}});
    auto segments = run([&]() -> asio::awaitable<Segs> {
        co_return co_await manager->process(clip);
    });
    EXPECT_EQ(segments, (Segs{{790, 3130}}));

    hub.server.clearRequests();
    quill::testing::LogCapture logs;
    EXPECT_EQ(download(false), models / "fsmn-vad");
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("FSMN-VAD models already present at: " + (models / "fsmn-vad").string()));

    std::ofstream(models / "fsmn-vad" / "stray.bin") << "x";
    download(true);
    EXPECT_FALSE(fs::exists(models / "fsmn-vad" / "stray.bin"));
    EXPECT_GT(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Downloading FSMN-VAD models from HuggingFace..."));
    EXPECT_TRUE(FsmnVadModels::modelsExist(models / "fsmn-vad"));
}
