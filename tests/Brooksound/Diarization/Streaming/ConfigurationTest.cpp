#include <gtest/gtest.h>

#include <cmath>

#include "Brooksound/Diarization/Nemotron3Config.hpp"
#include "Brooksound/Diarization/SortformerConfig.hpp"
#include "Brooksound/Diarization/SpeakerCacheUpdate.hpp"

using namespace brooksound;
using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;

namespace {

SortformerConfig custom(int64_t chunk, int64_t left, int64_t right, int64_t fifo, int64_t cache, int64_t period) {
    return SortformerConfig(std::nullopt, Precision::fp16, chunk, left, right, fifo, cache, period);
}

// Predictions for a whole model sequence (cache, FIFO, chunk) with every frame set to one row.
std::vector<float> rows(int64_t frames, std::vector<float> row) {
    std::vector<float> out;
    for (int64_t f = 0; f < frames; ++f) out.insert(out.end(), row.begin(), row.end());
    return out;
}

std::vector<float> embeddings(int64_t frames, float value) { return std::vector<float>(size_t(frames * 512), value); }

// Runs one streaming chunk through the updater as the diarizer does, every frame speaking with `row`.
std::pair<std::vector<float>, std::vector<float>> step(const SortformerStateUpdater& updater, SortformerStreamingState& state,
                                                       int64_t left, int64_t core, int64_t right, std::vector<float> row,
                                                       float embedding = 1.0f) {
    const int64_t sequence = state.spkcacheLength + state.fifoLength + left + core + right;
    return updater.streamingUpdate(state, embeddings(left + core + right, embedding), rows(sequence, std::move(row)), left, right);
}

} // namespace

TEST(SortformerConfigTest, InitializerNormalizesSizes) {
    EXPECT_EQ(custom(0, 1, 7, 40, 188, 31).chunkLen(), 1);
    EXPECT_EQ(custom(-4, 1, 7, 40, 188, 31).chunkLen(), 1);
    EXPECT_EQ(custom(6, 1, 7, 40, 10, 31).spkcacheLen(), 16);
    EXPECT_EQ(custom(6, 1, 7, 40, 188, 31).spkcacheLen(), 188);
    EXPECT_EQ(custom(6, 1, 7, 40, 188, 500).spkcacheUpdatePeriod(), 46);
    EXPECT_EQ(custom(6, 1, 7, 40, 188, 2).spkcacheUpdatePeriod(), 6);
    try {
        SortformerConfig(std::nullopt, Precision::fp16, 6, 1, 7, 40, 188, 31, 0.2f, 1.5f);
        FAIL() << "accepted";
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.code(), SortformerError::Code::configurationError);
    }
}

TEST(SortformerConfigTest, PresetsAndDerivedValues) {
    struct Row {
        const SortformerConfig& config;
        Variant variant;
        int64_t chunk, right, fifo, period;
    };
    const Row table[] = {
        {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31},
    };
    for (const auto& r : table) {
        EXPECT_EQ(r.config.modelVariant(), r.variant);
        EXPECT_EQ(r.config.chunkLen(), r.chunk);
        EXPECT_EQ(r.config.chunkLeftContext(), 1);
        EXPECT_EQ(r.config.chunkRightContext(), r.right);
        EXPECT_EQ(r.config.fifoLen(), r.fifo);
        EXPECT_EQ(r.config.spkcacheLen(), 188);
        EXPECT_EQ(r.config.spkcacheUpdatePeriod(), r.period);
        EXPECT_FLOAT_EQ(r.config.frameDurationSeconds(), 0.08f);
        EXPECT_EQ(r.config.precision, Precision::fp16);
        EXPECT_FLOAT_EQ(r.config.predScoreThreshold, 0.25f);
        // The registry's per-variant configuration is the preset, and it matches its own variant.
        EXPECT_EQ(ModelNames::Sortformer::defaultConfig(r.variant), r.config);
        EXPECT_TRUE(ModelNames::Sortformer::matches(r.variant, r.config));
    }
    EXPECT_EQ(SortformerConfig::defaults(), SortformerConfig::fastV2_1());
    EXPECT_EQ(SortformerConfig::fastV2_1().chunkMelFramesWithContext(), 112);
    EXPECT_EQ(SortformerConfig::fastV2_1().chunkMelFrames(), 48);
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    EXPECT_FALSE(ModelNames::Sortformer::matches(Variant::fastV2, SortformerConfig::balancedV2()));
    auto thresholds = SortformerConfig::fastV2();
    thresholds.silenceThreshold = 0.9f;
    EXPECT_TRUE(thresholds.isCompatible(SortformerConfig::fastV2()));
}

TEST(SortformerConfigTest, ErrorTexts) {
    EXPECT_STREQ(SortformerError::notInitialized().what(), "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(SortformerError::invalidAudioData().what(), "Invalid audio data provided.");
    EXPECT_STREQ(SortformerError::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
    EXPECT_STREQ(SortformerError::insufficientPredsLength("y").what(), "Insufficient preds length: y");
    EXPECT_STREQ(Nemotron3Error::invalidState("z").what(), "Invalid Nemotron 3 diarization state: z");
}

TEST(SortformerFeatureLoaderTest, ChunksNeedTheirRightContextAndTheTailComesLast) {
    const auto& config = SortformerConfig::fastV2_1(); // core 48, left 8, right 56 mel frames
    // (count + 112) / 160 + 1 centred frames: 16368 samples give 104 = right context + core.
    SortformerFeatureLoader exact(config, std::vector<float>(16368, 0.01f));
    EXPECT_EQ(exact.featLength, 104);
    EXPECT_EQ(exact.numChunks, 1);
    auto first = exact.loadNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 56);
    EXPECT_EQ(first->validLength, 104);
    EXPECT_EQ(int64_t(first->features.size()), 104 * 128);
    EXPECT_FALSE(exact.loadNextChunk());
    // With the tail: the 56 frames after the core come as one last chunk without right context.
    auto tail = exact.loadNextChunk(true);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->leftOffset, 8);
    EXPECT_EQ(tail->rightOffset, 0);
    EXPECT_EQ(tail->validLength, 8 + 56);
    EXPECT_FALSE(exact.loadNextChunk(true));

    SortformerFeatureLoader short1(config, std::vector<float>(16368 - 160, 0.01f));
    EXPECT_EQ(short1.featLength, 103);
    EXPECT_EQ(short1.numChunks, 0);
    EXPECT_FALSE(short1.loadNextChunk());
    auto whole = short1.loadNextChunk(true);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->leftOffset, 0);
    EXPECT_EQ(whole->validLength, 103);

    SortformerFeatureLoader longer(config, std::vector<float>(16000 * 3, 0.01f));
    std::vector<int64_t> lefts;
    while (auto c = longer.loadNextChunk()) lefts.push_back(c->leftOffset);
    ASSERT_GE(lefts.size(), 3u);
    EXPECT_EQ(lefts[0], 0);
    EXPECT_EQ(lefts[1], 8);
    EXPECT_EQ(int64_t(lefts.size()), longer.numChunks);
}

TEST(SortformerStreamingStateTest, FreshAndResetStatesHoldTheSilenceWidth) {
    SortformerStreamingState state(SortformerConfig::fastV2_1());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_GE(state.spkcache.capacity(), size_t((188 + 31) * 512));
    state.meanSilenceEmbedding.assign(512, 3.0f);
    state.fifo.assign(512, 1.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.reset();
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_FALSE(state.fifoPreds);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    // A reset state takes updates (the silence profile reads every element).
    SortformerStateUpdater updater(custom(2, 0, 0, 2, 188, 2));
    EXPECT_NO_THROW(step(updater, state, 0, 4, 0, {0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(state.silenceFrameCount, 2);
}

TEST(SortformerStateUpdaterTest, FirstChunkFillsTheFifo) {
    SortformerStateUpdater updater(SortformerConfig::fastV2_1());
    SortformerStreamingState state(SortformerConfig::fastV2_1());
    auto [confirmed, tentative] = step(updater, state, 0, 6, 7, {0.9f, 0.1f, 0.1f, 0.1f});
    EXPECT_EQ(confirmed.size(), 24u);
    EXPECT_EQ(tentative.size(), 28u);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(state.fifo.size(), size_t(6 * 512));
    EXPECT_EQ(state.spkcacheLength, 0);
    ASSERT_TRUE(state.fifoPreds);
    EXPECT_EQ(state.fifoPreds->size(), 24u);
}

TEST(SortformerStateUpdaterTest, FifoSpillsAtTheUpdatePeriod) {
    struct Case {
        const SortformerConfig& config;
        int64_t chunksUntilSpill, moved;
    };
    for (const auto& c : {Case{SortformerConfig::fastV2_1(), 7, 31}, Case{SortformerConfig::balancedV2(), 32, 144}}) {
        SortformerStateUpdater updater(c.config);
        SortformerStreamingState state(c.config);
        for (int64_t i = 0; i < c.chunksUntilSpill - 1; ++i) step(updater, state, i == 0 ? 0 : 1, 6, 7, {0.9f, 0.1f, 0.1f, 0.1f});
        EXPECT_EQ(state.spkcacheLength, 0);
        const int64_t before = state.fifoLength;
        step(updater, state, 1, 6, 7, {0.9f, 0.1f, 0.1f, 0.1f});
        EXPECT_EQ(state.spkcacheLength, c.moved);
        EXPECT_EQ(state.fifoLength, before + 6 - c.moved);
        EXPECT_EQ(state.spkcache.size(), size_t(c.moved * 512));
        EXPECT_EQ(state.fifoPreds->size(), size_t(state.fifoLength * 4));
        EXPECT_FALSE(state.spkcachePreds); // not compressed yet
    }
}

TEST(SortformerStateUpdaterTest, SilenceProfileCountsOnlyFramesBelowTheThreshold) {
    SortformerStateUpdater updater(custom(2, 0, 0, 2, 188, 2));
    SortformerStreamingState state(custom(2, 0, 0, 2, 188, 2));
    // Four core frames: the first two spill. Frame 0 sums exactly to the threshold, frame 1 below it.
    std::vector<float> emb(size_t(4 * 512));
    for (int64_t f = 0; f < 4; ++f) std::fill_n(emb.begin() + f * 512, 512, float(f + 1));
    std::vector<float> preds = {0.2f, 0, 0, 0, 0.1f, 0, 0, 0, 0.9f, 0, 0, 0, 0.9f, 0, 0, 0};
    updater.streamingUpdate(state, emb, preds, 0, 0);
    EXPECT_EQ(state.spkcacheLength, 2);
    EXPECT_EQ(state.silenceFrameCount, 1);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 2.0f));
}

TEST(SortformerStateUpdaterTest, FirstCompressionKeepsEachSpeakersBestFramesAndSilenceSlots) {
    const auto& config = SortformerConfig::fastV2_1();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Speaker 0 speaks in every frame; speakers 1-3 never pass 0.5.
    int chunks = 0;
    while (!state.spkcachePreds) {
        step(updater, state, chunks == 0 ? 0 : 1, 6, 7, {0.95f, 0.2f, 0.1f, 0.0f}, float(chunks));
        ++chunks;
        ASSERT_LT(chunks, 60);
    }
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.spkcache.size(), size_t(188 * 512));
    ASSERT_EQ(state.spkcachePreds->size(), size_t(188 * 4));
    const auto& preds = *state.spkcachePreds;
    // 188 - 4 * 3 silence slots = 176 frames of speaker 0, then the twelve silence slots.
    for (int64_t slot = 0; slot < 176; ++slot) EXPECT_FLOAT_EQ(preds[size_t(slot * 4)], 0.95f) << slot;
    for (int64_t slot = 176; slot < 188; ++slot) {
        for (int64_t s = 0; s < 4; ++s) EXPECT_EQ(preds[size_t(slot * 4 + s)], 0.0f);
        EXPECT_EQ(state.spkcache[size_t(slot * 512)], state.meanSilenceEmbedding[0]);
    }
}

TEST(SortformerStateUpdaterTest, SlotsNoCandidateFillsHoldTheMeanSilence) {
    SpeakerCacheCompressionSettings settings{4, 188, 3, 99999, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false};
    // 200 frames: speaker 1 above 0.5 in the first 50 only, nobody else ever.
    std::vector<float> preds(200 * 4, 0.0f);
    for (int f = 0; f < 50; ++f) preds[size_t(f * 4 + 1)] = 0.9f;
    auto frames = selectSpeakerCacheFrames(settings, preds, 200);
    ASSERT_EQ(frames.size(), 188u);
    // Speaker 0's silence slots, then speaker 1's frames in time order, then the other silence slots and the empties.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[size_t(i)], -1);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(frames[size_t(3 + i)], i);
    int64_t disabled = 0;
    for (auto f : frames) disabled += f < 0;
    EXPECT_EQ(disabled, 188 - 50);
}

TEST(SortformerStateUpdaterTest, ShortPredictionsFailWithTheirTextsBeforeTouchingTheState) {
    SortformerStateUpdater updater(SortformerConfig::fastV2_1());
    SortformerStreamingState state(SortformerConfig::fastV2_1());
    step(updater, state, 0, 6, 7, {0.9f, 0.1f, 0.1f, 0.1f});
    const auto fifoBefore = state.fifo;
    const int64_t full = 4 * (state.fifoLength + 1 + 6 + 7);
    const SortformerStreamingState copy = state;
    std::string tentative;
    try {
        std::vector<float> preds(size_t(full - 1), 0.5f);
        updater.streamingUpdate(state, embeddings(14, 1.0f), preds, 1, 7);
    } catch (const SortformerError& e) {
        tentative = e.message();
    }
    EXPECT_EQ(tentative, "Not enough predictions for tentative predictions in streaming update: " + std::to_string(full) +
                             " > " + std::to_string(full - 1));
    EXPECT_EQ(state.fifo, fifoBefore);
    std::string chunk;
    const int64_t confirmedEnd = full - 4 * 7;
    try {
        std::vector<float> preds(size_t(confirmedEnd - 1), 0.5f);
        updater.streamingUpdate(state, embeddings(14, 1.0f), preds, 1, 7);
    } catch (const SortformerError& e) {
        chunk = e.message();
    }
    EXPECT_EQ(chunk, "Not enough predictions for chunk in streaming update: " + std::to_string(confirmedEnd) + " > " +
                         std::to_string(confirmedEnd - 1));
    EXPECT_EQ(state.fifoLength, copy.fifoLength);
}

TEST(Nemotron3ConfigTest, PresetsByNameAndDerivedSizes) {
    auto fast32 = Nemotron3Config::preset("fast32");
    auto split = Nemotron3Config::preset("fast32-split");
    ASSERT_TRUE(fast32 && split);
    EXPECT_EQ(*fast32, Nemotron3Config::fast32());
    EXPECT_EQ(fast32->chunkFramesWithContext(), 36);
    EXPECT_EQ(fast32->chunkMelFramesWithContext(), 288);
    EXPECT_EQ(fast32->totalSequenceFrames(), 340);
    EXPECT_DOUBLE_EQ(fast32->chunkDurationSeconds(), 2.56);
    EXPECT_DOUBLE_EQ(fast32->latencySeconds(), 2.88);
    EXPECT_EQ(fast32->modelSubdirectory(), "monolithic/v2");
    EXPECT_EQ(split->modelSubdirectory(), "split");
    auto differs = *split;
    differs.modelFileName = fast32->modelFileName;
    differs.splitGraph = false;
    EXPECT_EQ(differs, *fast32);

    auto lowInt8 = Nemotron3Config::preset("low-int8");
    ASSERT_TRUE(lowInt8);
    EXPECT_EQ(lowInt8->modelFileName, "Nemotron3Diarizer_low_int8.mlmodelc");
    EXPECT_EQ(lowInt8->chunkLen, 9);
    EXPECT_EQ(Nemotron3Config::preset("fast32-int8")->modelFileName, "Nemotron3Diarizer_fast32_int8.mlmodelc");
    EXPECT_FALSE(Nemotron3Config::preset("Fast32"));
    EXPECT_FALSE(Nemotron3Config::preset("medium"));
    EXPECT_FALSE(Nemotron3Config::preset("medium-int8"));
    EXPECT_EQ(Nemotron3Config::offline().totalSequenceFrames(), 684);
    EXPECT_DOUBLE_EQ(Nemotron3Config::offline().chunkDurationSeconds(), 27.2);

    Nemotron3StreamingState state(*fast32);
    EXPECT_EQ(state.spkcache, std::vector<float>(264 * 512, 0.0f));
    EXPECT_EQ(state.spkcachePreds.size(), size_t(264 * 8));
    EXPECT_EQ(state.fifo.size(), size_t(40 * 512));
    EXPECT_EQ(state.fifoPreds.size(), size_t(40 * 8));
    EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3StateUpdaterTest, NoValidFramesFlushesTheFifoAndBuffersKeepTheirSizes) {
    const auto config = Nemotron3Config::fast();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    const int64_t t = config.chunkFramesWithContext();
    const int64_t n = 8, u = 8;
    auto run = [&](int64_t valid) {
        const int64_t sequence = state.spkcacheLength + state.fifoLength + t;
        std::vector<float> preds(size_t(sequence * n), 0.7f), high(size_t(sequence * n * u), 0.6f);
        return updater.streamingUpdate(state, std::vector<float>(size_t(t * 512), 1.0f), valid, preds, high, 0,
                                       config.chunkRightContext);
    };
    auto first = run(9);
    EXPECT_EQ(first.frameCount, 9 * 8);
    EXPECT_EQ(first.probabilities.size(), size_t(9 * 8 * 8));
    EXPECT_EQ(state.fifoLength, 9);
    auto flush = run(0);
    EXPECT_EQ(flush.frameCount, 0);
    EXPECT_TRUE(flush.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 9);
    EXPECT_EQ(state.fifo.size(), size_t(config.fifoLen * 512));
    EXPECT_EQ(state.fifoPreds.size(), size_t(config.fifoLen * 8));
    EXPECT_EQ(state.spkcache.size(), size_t(264 * 512));
    EXPECT_EQ(state.spkcache[size_t(9 * 512)], 0.0f); // zeros beyond the stored length
    // Enough chunks overflow the cache and compress it, still at full size.
    for (int i = 0; i < 40 && !state.spkcacheCompressed; ++i) run(9);
    EXPECT_TRUE(state.spkcacheCompressed);
    EXPECT_EQ(state.spkcacheLength, 264);
    EXPECT_EQ(state.spkcache.size(), size_t(264 * 512));
}

TEST(Nemotron3StateUpdaterTest, ArraysShorterThanTheirSlicesAreRefused) {
    const auto config = Nemotron3Config::fast();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.0f));
    Nemotron3StreamingState state(config);
    const int64_t t = config.chunkFramesWithContext();
    const auto before = state.fifo;
    std::vector<float> preds(size_t(t * 8), 0.7f), high(size_t(t * 64), 0.6f);
    EXPECT_THROW(updater.streamingUpdate(state, std::vector<float>(size_t(3 * 512), 1.0f), 9, preds, high, 0, 4), Nemotron3Error);
    EXPECT_THROW(updater.streamingUpdate(state, std::vector<float>(size_t(t * 512), 1.0f), 9, std::vector<float>(8, 0.5f), high, 0, 4),
                 Nemotron3Error);
    EXPECT_THROW(updater.streamingUpdate(state, std::vector<float>(size_t(t * 512), 1.0f), 9, preds, std::vector<float>(8, 0.5f), 0, 4),
                 Nemotron3Error);
    EXPECT_EQ(state.fifo, before);
    EXPECT_THROW(Nemotron3StateUpdater(config, std::vector<float>(10, 0.0f)), Nemotron3Error);
}
