#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/Offline/OfflineEmbeddingExtractor.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"
#include "TinyOfflineModels.hpp"

using namespace brooksound;
using namespace offlinetest;
namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

class OfflineEmbeddingTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeToneRepository(dir.path());
        models = loadRepository(dir.path());
    }
    OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig config = {}) const {
        return OfflineEmbeddingExtractor(models.fbankModel, models.embeddingModel, PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                         std::move(config));
    }
    quill::ml::MLModelPtr energyFbank() {
        const fs::path folder = dir.path() / "EnergyFBank.mlmodelc";
        if (!fs::exists(folder)) writeEnergyFbank(folder);
        return quill::ml::MLModel::load(folder);
    }
    quill::testing::TempDir dir{"wt-diar-offline-emb-"};
    OfflineDiarizerModels models;
};

// A window of `frames` frames whose local speaker s is active on [from, to) of active[s].
std::vector<std::vector<float>> weights(int64_t frames, const std::vector<std::pair<int64_t, int64_t>>& active) {
    std::vector<std::vector<float>> w(size_t(frames), std::vector<float>(3, 0.0f));
    for (size_t s = 0; s < active.size(); ++s)
        for (int64_t f = active[s].first; f < active[s].second; ++f) w[size_t(f)][s] = 1.0f;
    return w;
}

SegmentationChunk chunk(int64_t index, std::vector<std::vector<float>> w, double offset = -1, double frameDuration = -1) {
    SegmentationChunk c;
    c.chunkIndex = index;
    c.chunkOffsetSeconds = offset < 0 ? 2.0 * double(index) : offset;
    c.frameDuration = frameDuration < 0 ? 10.0 / double(w.size()) : frameDuration;
    c.speakerWeights = std::move(w);
    return c;
}

std::string timingLine(const quill::testing::LogCapture& logs) {
    for (const auto& l : logs.lines("OfflineEmbedding"))
        if (l.starts_with("Embedding timings:")) return l;
    return {};
}

} // namespace

TEST_F(OfflineEmbeddingTest, ShapesComeFromTheModelDescriptions) {
    // An FBANK model whose audio length is flexible behind a fixed 400, and weights without any fixed size.
    MLProgramWriter fbank;
    fbank.setProgram(MLProgramWriter::program("tensor<fp32, [1, 400, ?]> audio",
                                              "        tensor<fp32, [1, 400, ?]> fbank_features = mul(x = audio, y = fp32(1))[name = string(\"fbank_features\")];\n",
                                              "fbank_features"));
    MLProgramWriter embedding;
    embedding.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1, 400, ?]> fbank_features, tensor<fp32, [?, ?]> weights",
        "        tensor<fp32, [1, 1]> embedding = reduce_sum(x = weights, axes = tensor<int32, [2]>([0, 1]), keep_dims = bool(true))[name = string(\"embedding\")];\n",
        "embedding"));
    auto f = quill::ml::MLModel::load(fbank.write(dir.path() / "f.mlmodelc"));
    auto e = quill::ml::MLModel::load(embedding.write(dir.path() / "e.mlmodelc"));
    struct Case {
        int64_t batchSize;
        int64_t limit;
    };
    for (const auto& c : std::vector<Case>{{64, 32}, {0, 1}, {5, 5}}) {
        OfflineDiarizerConfig config;
        config.embedding.batchSize = c.batchSize;
        OfflineEmbeddingExtractor x(f, e, PLDATransform(models.pldaRhoModel, {}), config);
        EXPECT_EQ(x.audioSampleCount(), 400);
        EXPECT_EQ(x.fbankInputShape(), (std::vector<int64_t>{1, 400, 400}));
        EXPECT_EQ(x.weightFrameCount(), 589);
        EXPECT_EQ(x.weightInputShape(), (std::vector<int64_t>{1, 589}));
        EXPECT_EQ(x.modelBatchLimit(), c.limit) << c.batchSize;
    }
    const auto tone = extractor();
    EXPECT_EQ(tone.audioSampleCount(), 160000);
    EXPECT_EQ(tone.fbankInputShape(), (std::vector<int64_t>{1, 1, 160000}));
    EXPECT_EQ(tone.weightFrameCount(), 589);
}

TEST_F(OfflineEmbeddingTest, ModelWithoutWeightsInputIsRefused) {
    writeToneEmbedding(dir.path() / "NoWeights.mlmodelc", false);
    quill::testing::LogCapture logs;
    try {
        OfflineEmbeddingExtractor(models.fbankModel, quill::ml::MLModel::load(dir.path() / "NoWeights.mlmodelc"),
                                  PLDATransform(models.pldaRhoModel, {}), {});
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: Embedding model missing `weights` multiarray input");
    }
    EXPECT_TRUE(logs.contains("Embedding model missing `weights` multiarray input"));
}

TEST_F(OfflineEmbeddingTest, FbankIsMeanNormalisedOverAudibleFramesOnly) {
    const OfflineEmbeddingExtractor x(energyFbank(), models.embeddingModel, PLDATransform(models.pldaRhoModel, {}), {});
    auto raw = [&](const std::vector<float>& samples) {
        auto input = x.makeAudioInput(samples.data(), int64_t(samples.size()));
        quill::ml::MLDictionaryFeatureProvider provider({{"audio", input}});
        return energyFbank()->prediction(provider)->multiArray("fbank_features")->toFloats();
    };
    auto normalised = [&](const std::vector<float>& samples) {
        return x.computeFbank(x.makeAudioInput(samples.data(), int64_t(samples.size())))->toFloats();
    };
    // First half silent: frames 498 on reach audio (their 400-sample span passes sample 80000).
    const auto halfSilent = Clip().silence(5).tone(kToneA, 5).samples;
    const auto before = raw(halfSilent), after = normalised(halfSilent);
    ASSERT_EQ(before.size(), 3000u);
    for (int b = 0; b < 3; ++b) {
        double mean = 0;
        for (int a = 498; a < 1000; ++a) mean += before[size_t(b * 1000 + a)];
        mean /= 502.0;
        for (int a : {0, 300, 497, 498, 700, 999})
            EXPECT_NEAR(after[size_t(b * 1000 + a)], before[size_t(b * 1000 + a)] - mean, 1e-4) << b << "," << a;
    }
    for (const auto& samples : {std::vector<float>(160000, 0.0f), Clip().tone(kToneB, 10).samples})
        EXPECT_EQ(normalised(samples), raw(samples)) << "no silent frame, or no audible frame";
}

TEST_F(OfflineEmbeddingTest, EmbedSpanClampsCutsAndRepeats) {
    const auto x = extractor();
    // 0-6 s tone A, 6-20 s tone B.
    ArrayAudioSampleSource source(Clip().tone(kToneA, 6).tone(kToneB, 14).samples);
    try {
        x.embedSpan(source, 12.0, 12.0);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: embedSpan: empty span [12.0s, 12.0s)");
    }
    auto embed = [&](double start, double end) {
        auto e = x.embedSpan(source, start, end);
        for (auto& v : e) v /= kEmbeddingScale;
        return e;
    };
    const auto clamped = embed(-3.0, 4.0);  // A only
    EXPECT_GT(clamped[0], 0.9f);
    EXPECT_LT(std::abs(clamped[1]), 0.1f);
    // 15 s from 6 s: the first 10 s are all tone B; tone A never appears.
    const auto cut = embed(6.0, 21.0);
    EXPECT_GT(cut[1], 0.9f);
    EXPECT_LT(std::abs(cut[0]), 0.1f);
    // 2.5 s across the change (1.25 s A, 1.25 s B), repeated four times: both tones fill half the window,
    // no frame is silent. Zero padding instead would leave three quarters of the frames silent.
    const auto repeated = embed(4.75, 7.25);
    EXPECT_NEAR(repeated[0], 0.5f, 0.05f);
    EXPECT_NEAR(repeated[1], 0.5f, 0.05f);
}

TEST_F(OfflineEmbeddingTest, MasksWithTooMuchOverlapFallBackOrGiveNothing) {
    // 500 frames: speaker 0 active on 0-300, speaker 1 on 80-480 (overlap 80-300: 220 frames),
    // so speaker 0 keeps 80 clean frames (below 100) and speaker 1 keeps 180.
    // A second window: speaker 0 on 0-400, speaker 1 on 250-400 (overlap 150): speaker 0 keeps 250.
    ArrayAudioSampleSource source(Clip().tone(kToneA, 20).samples);
    const std::vector<SegmentationChunk> chunks{chunk(0, weights(500, {{0, 300}, {80, 480}})),
                                                chunk(1, weights(500, {{0, 400}, {250, 400}}))};
    struct Case {
        bool excludeOverlap;
        double minSeconds;  // frames of 0.02 s
        std::vector<std::pair<int64_t, int64_t>> expected;  // (chunk, speaker) with embeddings
        std::vector<double> activeFrames;                   // sum of each embedding's mask
        int fallbacks;
    };
    const std::vector<Case> cases{
        // minFrames 250: speaker 1 of window 0 (180 clean) falls back to its full mask; speaker 0 of
        // window 1 keeps its 250 clean frames.
        {true, 5.0, {{0, 1}, {1, 0}}, {400, 250}, 1},
        // minFrames 300: both fall back.
        {true, 6.0, {{0, 1}, {1, 0}}, {400, 400}, 2},
        // Overlap kept: every mask of at least 100 frames is used; the 150-frame one counts as a fallback.
        {false, 6.0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {300, 400, 400, 150}, 1},
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        config.embedding.excludeOverlap = c.excludeOverlap;
        config.embedding.minSegmentDurationSeconds = c.minSeconds;
        auto x = extractor(config);
        quill::testing::LogCapture logs;
        const auto out = x.embedChunks(source, chunks);
        ASSERT_EQ(out.size(), c.expected.size()) << c.excludeOverlap << " " << c.minSeconds;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(std::make_pair(out[i].chunkIndex, out[i].speakerIndex), c.expected[i]);
            double sum = 0;
            for (float v : out[i].frameWeights) sum += v;
            EXPECT_EQ(sum, c.activeFrames[i]);
            EXPECT_EQ(out[i].embedding256.size(), 256u);
            EXPECT_EQ(out[i].rho128.size(), 128u);
            EXPECT_FLOAT_EQ(float(out[i].rho128[0]), 2.0f * out[i].embedding256[0]);
        }
        EXPECT_TRUE(logs.contains("fallbackMasks=" + std::to_string(c.fallbacks) + ",")) << c.excludeOverlap << " " << c.minSeconds;
    }
}

TEST_F(OfflineEmbeddingTest, MaskBoundsGiveFramesAndTimes) {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0.01;
    auto x = extractor(config);
    ArrayAudioSampleSource source(Clip().tone(kToneA, 20).samples);
    const auto out = x.embedChunks(source, {chunk(2, weights(100, {{10, 51}}), 4.0, 0.1)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startFrame, 10);
    EXPECT_EQ(out[0].endFrame, 50);
    EXPECT_DOUBLE_EQ(out[0].startTime, 4.0 + 0.1 * 10);
    EXPECT_DOUBLE_EQ(out[0].endTime, 4.0 + 0.1 * 51);
}

TEST_F(OfflineEmbeddingTest, MaskResamplingInterpolatesBetweenCentres) {
    std::vector<float> mask(500);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = float(i % 7) * 0.5f;
    const auto down = OfflineEmbeddingExtractor::resampleMask(mask, 250);
    ASSERT_EQ(down.size(), 250u);
    for (size_t i = 0; i < 250; ++i) ASSERT_FLOAT_EQ(down[i], (mask[2 * i] + mask[2 * i + 1]) / 2) << i;
    const std::vector<float> small(mask.begin(), mask.begin() + 250);
    const auto up = OfflineEmbeddingExtractor::resampleMask(small, 500);
    ASSERT_EQ(up.size(), 500u);
    EXPECT_FLOAT_EQ(up[0], small[0]);
    EXPECT_FLOAT_EQ(up[1], 0.75f * small[0] + 0.25f * small[1]);
    EXPECT_FLOAT_EQ(up[499], small[249]);
    EXPECT_EQ(OfflineEmbeddingExtractor::resampleMask(small, 250), small);
    EXPECT_TRUE(OfflineEmbeddingExtractor::resampleMask({}, 250).empty());
}

TEST_F(OfflineEmbeddingTest, SkipCacheLivesForOneFbankBatch) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 20).samples);
    const auto same = weights(100, {{0, 90}});
    struct Case {
        OfflineDiarizerConfig::EmbeddingSkipStrategy strategy;
        std::vector<SegmentationChunk> chunks;
        std::string skipped;  // empty: no skipped part in the timing line
    };
    const std::vector<Case> cases{
        // Batches of two windows: window 1 reuses window 0's embedding, window 2 starts a new batch.
        {OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f), {chunk(0, same), chunk(1, same), chunk(2, same)}, ", skipped=1/3"},
        // A threshold of 0 reuses even a mask of another length.
        {OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.0f), {chunk(0, same), chunk(1, weights(50, {{0, 40}}))}, ", skipped=1/2"},
        {OfflineDiarizerConfig::EmbeddingSkipStrategy::none(), {chunk(0, same), chunk(1, same), chunk(2, same)}, ""},
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        config.embedding.batchSize = 2;
        config.embedding.minSegmentDurationSeconds = 0.1;
        config.embedding.skipStrategy = c.strategy;
        auto x = extractor(config);
        quill::testing::LogCapture logs;
        const auto out = x.embedChunks(source, c.chunks);
        EXPECT_EQ(out.size(), c.chunks.size());
        const auto line = timingLine(logs);
        ASSERT_FALSE(line.empty());
        if (c.skipped.empty()) EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
        else EXPECT_TRUE(line.ends_with(c.skipped)) << line;
    }
}

TEST_F(OfflineEmbeddingTest, PldaRunsInBatchesWithoutAnEmptyLastCall) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 30).samples);
    for (const auto& [count, expected] : std::vector<std::pair<int, std::string>>{{10, "batches(fbank=3, plda=3)"}, {8, "batches(fbank=2, plda=2)"}}) {
        OfflineDiarizerConfig config;
        config.embedding.batchSize = 4;
        config.embedding.minSegmentDurationSeconds = 0.1;
        auto x = extractor(config);
        std::vector<SegmentationChunk> chunks;
        for (int i = 0; i < count; ++i) chunks.push_back(chunk(i, weights(100, {{0, 90}})));
        quill::testing::LogCapture logs;
        testing::internal::CaptureStderr();
        const auto out = x.embedChunks(source, chunks);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.size(), size_t(count));
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].chunkIndex, int64_t(i));
        EXPECT_NE(timingLine(logs).find(expected), std::string::npos) << timingLine(logs);
        EXPECT_NE(err.find("[Profiling] Embedding timings:"), std::string::npos);
    }
}

TEST_F(OfflineEmbeddingTest, ChunkEdgeCases) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 20).samples);
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0.1;
    auto x = extractor(config);
    {
        quill::testing::LogCapture logs;
        EXPECT_TRUE(x.embedChunks(source, {}).empty());
        EXPECT_TRUE(logs.contains("Embedding extractor produced no valid speaker masks"));
        EXPECT_TRUE(timingLine(logs).empty());
    }
    {
        // Past the end of the audio: dropped without counting anything.
        quill::testing::LogCapture logs;
        EXPECT_TRUE(x.embedChunks(source, {chunk(9, weights(100, {{0, 90}}), 25.0)}).empty());
        EXPECT_TRUE(timingLine(logs).empty());
    }
    // An infinite offset becomes the index-based one; a zero frame duration the window over the frames.
    auto odd = chunk(1, weights(100, {{20, 90}}), 0, 0);
    odd.chunkOffsetSeconds = std::numeric_limits<double>::infinity();
    const auto out = x.embedChunks(source, {odd});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].startTime, 10.0 + 0.1 * 20);
    EXPECT_DOUBLE_EQ(out[0].endTime, 10.0 + 0.1 * 90);
    // A shorter frame row is never read past its end.
    auto ragged = chunk(0, weights(100, {{0, 90}}));
    ragged.speakerWeights[5] = {1.0f};
    EXPECT_EQ(x.embedChunks(source, {ragged}).size(), 1u);
}

TEST_F(OfflineEmbeddingTest, StreamedSegmentationGivesTheSameEmbeddings) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 20).samples);
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0.1;
    SegmentationOutput seg;
    seg.numChunks = 3;
    seg.numFrames = 100;
    seg.numSpeakers = 3;
    seg.frameDuration = 0.1;
    seg.chunkOffsets = {0.0, 2.0};  // the third window falls back to 2 × 10 s
    seg.speakerWeights = {weights(100, {{0, 90}}), weights(100, {{0, 60}}), weights(100, {{0, 30}})};
    auto x = extractor(config);
    const auto direct = x.embedChunks(source, {chunk(0, seg.speakerWeights[0], 0.0, 0.1), chunk(1, seg.speakerWeights[1], 2.0, 0.1),
                                               chunk(2, seg.speakerWeights[2], 20.0, 0.1)});
    const auto streamed = quill::runBlocking([&]() -> asio::awaitable<std::vector<TimedEmbedding>> {
        co_return co_await x.embedSegmentation(source.samples, seg);
    });
    // The third window starts at 20 s, the end of the audio, so it is dropped in both.
    ASSERT_EQ(direct.size(), 2u);
    ASSERT_EQ(streamed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(streamed[i].embedding256, direct[i].embedding256);
        EXPECT_EQ(streamed[i].startTime, direct[i].startTime);
    }
}
