// The recognizer on the tiny variant: loading, decode paths, chunk atomicity, language, gate and rescue.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "MultilingualTestSupport.hpp"

namespace {

using namespace mltest;
using brooksound::ASRError;
namespace fs = std::filesystem;

// "hello" then "world" then "!" with pauses, over five 560 ms chunks and a tail.
std::vector<float> helloClip() {
    return silence(3000) + tone(kToneHello, 4000) + silence(6000) + tone(kToneWorld, 4000) + silence(5000) +
           tone(kToneBang, 3000) + silence(20000);
}
const std::vector<int> kHelloIds{kHello, kWorld, kBang};

struct PathCase {
    std::string name;
    TinyVariantOptions options;
    bool disablePrefetch = false;
    int pieces = 0;  // 0: one call; otherwise pieces of this many samples
};

std::vector<PathCase> pathCases() {
    auto with = [](auto change) {
        TinyVariantOptions o;
        change(o);
        return o;
    };
    return {
        {"bare", {}},
        {"b1", with([](auto& o) { o.bare = false; o.fused = true; })},
        {"b2", with([](auto& o) { o.bare = false; o.argmax = true; })},
        {"b3b1", with([](auto& o) { o.noEncProj = true; })},
        {"b3b1_f16", with([](auto& o) { o.noEncProj = true; o.projectionF16 = true; })},
        {"spec", with([](auto& o) { o.batched = true; })},
        {"spec_f16", with([](auto& o) { o.batched = true; o.logitsF16 = true; o.projectionF16 = true; })},
        {"spec_b3b1", with([](auto& o) { o.batched = true; o.noEncProj = true; })},
        {"stateful", with([](auto& o) { o.stateful = true; })},
        {"no_prefetch", {}, true},
        {"per_chunk", {}, false, 8960},
        {"odd_pieces", with([](auto& o) { o.fused = true; o.bare = false; }), false, 1234},
        {"long_chunks", with([](auto& o) { o.chunkMelFrames = 224; o.batched = true; })},
    };
}

TEST(MultilingualRecognizer, EveryPathGivesTheSameTokensTimingsAndText) {
    std::optional<std::vector<brooksound::TokenTiming>> reference;
    for (const auto& c : pathCases()) {
        SCOPED_TRACE(c.name);
        std::optional<quill::testing::ScopedEnv> noPrefetch;
        if (c.disablePrefetch) noPrefetch.emplace("BROOKSOUND_DISABLE_TRIPLE_STAGE", std::string("0"));
        Loaded l(c.options);
        std::vector<std::string> partials;
        await(l.manager->setPartialCallback([&partials](const std::string& t) { partials.push_back(t); }));
        const auto clip = helloClip();
        if (c.pieces == 0) {
            await(l.manager->processSamples(clip));
        } else {
            for (size_t i = 0; i < clip.size(); i += size_t(c.pieces))
                await(l.manager->processSamples(
                    std::vector<float>(clip.begin() + std::ptrdiff_t(i),
                                       clip.begin() + std::ptrdiff_t(std::min(clip.size(), i + size_t(c.pieces))))));
        }
        auto [text, timings] = await(l.manager->finishWithTokenTimings());
        EXPECT_EQ(text, "hello world!");
        EXPECT_EQ(ids(timings), kHelloIds);
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), "hello world!");
        if (c.options.chunkMelFrames != 56) continue;
        EXPECT_EQ(partials.front(), "hello");
        if (!reference) reference = timings;
        EXPECT_EQ(timings, *reference);
        const auto s = l.snap();
        if (c.name.starts_with("spec")) {
            EXPECT_GT(s.specWindowsTotal, 0);
        }
        if (c.name == "bare") {
            EXPECT_GT(s.prefetchCalls, 0);
        }
        if (c.disablePrefetch || c.name == "stateful" || c.name == "per_chunk") {
            EXPECT_EQ(s.prefetchCalls, 0);
        }
        if (c.name == "stateful") {
            EXPECT_TRUE(s.encoderState);
        }
    }
}

TEST(MultilingualRecognizer, EmissionTimesFollowTheFrameBase) {
    Loaded l;
    // One chunk of silence moves the base by 7 frames; "hello" starts in the second chunk.
    await(l.manager->processSamples(silence(8960) + silence(1280 * 3) + tone(kToneHello, 3000) + silence(8960)));
    auto timings = await(l.manager->tokenTimings());
    ASSERT_EQ(ids(timings), std::vector<int>({kHello}));
    const double start = timings[0].startTime;
    const int64_t frame = int64_t(std::lround(start / 0.08));
    EXPECT_GE(frame, 10);
    EXPECT_NEAR(timings[0].endTime - start, 0.08, 1e-9);
    EXPECT_EQ(timings[0].token, "\u2581hello");
    EXPECT_EQ(timings[0].confidence, 1.0f);
}

TEST(MultilingualRecognizer, LanguageTagsNameTheLanguageAndGetNoTiming) {
    Loaded l;
    await(l.manager->processSamples(tone(kToneEn, 3000) + silence(3000) + tone(kToneHello, 3000) + silence(3000) +
                                    tone(kToneDe, 3000) + silence(12000)));
    const auto s = l.snap();
    EXPECT_EQ(s.accumulatedTokenIds, std::vector<int>({kEn, kHello, kDe}));
    EXPECT_EQ(ids(s.accumulatedTokenTimings), std::vector<int>({kHello}));
    EXPECT_EQ(s.firstDetectedLanguage, "en");
    EXPECT_EQ(await(l.manager->finish()), "hello");
    EXPECT_EQ(await(l.manager->lastFinishSummary()).detectedLanguage, "en");
    EXPECT_EQ(await(l.manager->detectedLanguage()), "en");
}

TEST(MultilingualRecognizer, FinishTwiceAndTheTail) {
    Loaded l;
    await(l.manager->setAppendTerminalPunctuation(true));
    await(l.manager->processSamples(tone(kToneHello, 3000)));  // less than a chunk: nothing processed
    EXPECT_EQ(l.snap().processedChunks, 0);
    EXPECT_EQ(await(l.manager->finish()), "Hello.");
    const auto first = await(l.manager->lastFinishSummary());
    EXPECT_EQ(first.tokenCount, 1);
    EXPECT_EQ(await(l.manager->finish()), "");
    const auto second = await(l.manager->lastFinishSummary());
    EXPECT_EQ(second.tokenCount, 0);
    EXPECT_EQ(second.processedChunks, first.processedChunks);
    // One remaining sample pads to one whole chunk.
    await(l.manager->processSamples({0.5f}));
    await(l.manager->finish());
    EXPECT_EQ(l.snap().processedChunks, 2);
}

TEST(MultilingualRecognizer, FinishProcessesEveryAppendedChunk) {
    Loaded l;
    auto buffer = *quill::audio::AudioBuffer::make(quill::audio::AudioFormat::monoFloat(16000), 8960 * 2 + 4480);
    const auto clip = silence(8960) + tone(kToneHello, 4000) + silence(4960) + tone(kToneWorld, 4000) + silence(480);
    buffer.setFrameLength(uint32_t(clip.size()));
    std::copy(clip.begin(), clip.end(), buffer.floatChannelData(0));
    await(l.manager->appendAudio(buffer));
    EXPECT_EQ(await(l.manager->finish()), "hello world");
    EXPECT_EQ(l.snap().processedChunks, 3);
}

TEST(MultilingualRecognizer, ModelsNeededBeforeProcessing) {
    auto manager = std::make_shared<Manager>();
    EXPECT_EQ(await(manager->currentTranscript()), "");
    EXPECT_FALSE(await(manager->detectedLanguage()).has_value());
    EXPECT_EQ(await(manager->promptId()), 101);
    try {
        await(manager->finish());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    Loaded l;
    await(l.manager->cleanup());
    EXPECT_THROW(await(l.manager->processSamples(silence(8960))), ASRError);
    await(l.manager->loadModels(l.dir.path()));
    EXPECT_EQ(l.run(helloClip()), "hello world!");
}

TEST(MultilingualRecognizer, AFailedChunkIsRestoredAndRetriedToTheCleanResult) {
    Loaded clean;
    const auto clip = helloClip();
    const std::string expected = clean.run(clip);
    const auto expectedTimings = await(clean.manager->snapshot());
    for (int failing : {1, 3, 7}) {
        SCOPED_TRACE(failing);
        TinyVariantOptions o;
        quill::testing::TempDir dir{"wt-multiling-fail-"};
        writeTinyVariant(dir.path(), o);
        ModelCounters counters;
        auto manager = std::make_shared<Manager>();
        manager->setModelWrapper(counters.wrapper());
        manager->setProcessSettings(quietSettings());
        await(manager->loadModels(dir.path()));
        const int warmUpCalls = counters.calls("joint");
        counters.models["joint"]->failAt({warmUpCalls + failing});
        EXPECT_THROW(await(manager->processSamples(clip)), std::runtime_error);
        await(manager->processSamples({}));  // the retry reruns the failed chunk
        EXPECT_EQ(await(manager->finish()), expected);
    }
    (void)expectedTimings;
}

TEST(MultilingualRecognizer, TenTokensAtMostPerFrame) {
    TinyVariantOptions o;
    o.neverBlank = true;
    Loaded l(o);
    await(l.manager->processSamples(silence(8960)));
    const auto s = l.snap();
    // Seven frames, ten tokens each (the best non-blank of silence is the tag "<en>", which gets no timing).
    ASSERT_EQ(s.accumulatedTokenIds.size(), 70u);
    EXPECT_TRUE(s.accumulatedTokenTimings.empty());
    EXPECT_EQ(s.firstDetectedLanguage, "en");
}

TEST(MultilingualRecognizer, ThreeTokensThenBlankOnOneFrame) {
    Loaded l;
    std::vector<float> chord(8960);
    for (int k : {kToneHello, kToneWorld, kToneBang}) {
        auto t = tone(k, 8960, 0.3f);
        for (size_t i = 0; i < chord.size(); ++i) chord[i] += t[i];
    }
    await(l.manager->processSamples(chord));
    const auto s = l.snap();
    ASSERT_EQ(s.accumulatedTokenIds.size(), 3u);
    EXPECT_EQ(s.accumulatedTokenTimings[0].startTime, s.accumulatedTokenTimings[2].startTime);
    EXPECT_EQ(s.lastToken, s.accumulatedTokenIds.back());
}

TEST(MultilingualRecognizer, TokenPreallocSwitchChangesNothingButTheArrays) {
    Loaded reference;
    const auto expected = reference.run(helloClip());
    for (std::string value : {"0", ""}) {
        quill::testing::ScopedEnv env("BROOKSOUND_DISABLE_TOKEN_PREALLOC", value);
        Loaded l;
        EXPECT_EQ(l.run(helloClip()), expected);
    }
}

TEST(MultilingualRecognizer, PromptIdReachesTheEncoder) {
    Loaded l;
    await(l.manager->setPromptId(kMutePrompt));
    EXPECT_EQ(l.run(helloClip()), "");
    await(l.manager->setPromptId(int64_t(1) << 40));  // does not fit: warning, old id kept
    EXPECT_EQ(await(l.manager->promptId()), kMutePrompt);
    await(l.manager->setLanguage("de_DE"));
    EXPECT_EQ(await(l.manager->promptId()), 3);
    await(l.manager->reset());
    EXPECT_EQ(l.run(helloClip()), "hello world!");
}

TEST(MultilingualRecognizer, ForcedPrefixSeedsTheDecoderWithTheTag) {
    LogCapture log;
    Loaded l;
    await(l.manager->setLanguage("de"));
    await(l.manager->setUseForcedPrefix(true));
    auto s = l.snap();
    EXPECT_EQ(s.lastToken, kDe);
    EXPECT_EQ(s.firstDetectedLanguage, "de");
    EXPECT_FLOAT_EQ(s.hState[size_t(std::find(kPrimary.begin(), kPrimary.end(), kDe) - kPrimary.begin())], 1.0f);
    EXPECT_TRUE(log.contains("Forced prefix: seeded decoder with lang-tag token id 2 for de"));
    await(l.manager->seedForcedPrefix());  // a second seed feeds the tag again, from the stored state
    EXPECT_FLOAT_EQ(l.snap().hState[640 + 1], 1.0f);
    await(l.manager->reset());
    s = l.snap();
    EXPECT_EQ(s.lastToken, kDe);
    EXPECT_EQ(s.cacheLen, 1);
    EXPECT_EQ(l.run(helloClip()), "hello world!");
    EXPECT_EQ(await(l.manager->lastFinishSummary()).detectedLanguage, "de");
    for (std::string code : {"en-US", "EN"}) {
        await(l.manager->setLanguage(code));
        await(l.manager->reset());
        EXPECT_TRUE(log.contains("Forced prefix: no lang-tag token for " + code + "; skipping seed"));
        EXPECT_EQ(l.snap().lastToken, kBlank);
        EXPECT_FALSE(l.snap().firstDetectedLanguage.has_value());
    }
}

TEST(MultilingualRecognizer, ResetClearsTheStream) {
    Loaded l;
    await(l.manager->processSamples(helloClip()));
    await(l.manager->reset());
    const auto s = l.snap();
    EXPECT_TRUE(s.accumulatedTokenIds.empty());
    EXPECT_EQ(s.absoluteFrameBase, 0);
    EXPECT_EQ(s.processedChunks, 0);
    EXPECT_EQ(s.lastToken, kBlank);
    EXPECT_EQ(s.cacheLen, 1);
    for (float v : s.hState) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(s.bufferedSamples, 0u);
}

}  // namespace
