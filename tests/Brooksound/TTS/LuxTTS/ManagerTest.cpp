#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsContinuation.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsManager.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "LuxTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyLuxFamily.hpp"

using namespace brooksound;
using luxtest::blocking;
using luxtest::errorOf;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

namespace {

const char* kRepo = "Brookworks/luxtts-coreml";

// Words of five letters and a space (id 1), so spans can be cut at breaks; no pause punctuation.
Ids wordTokens(std::size_t count) {
    Ids ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(i % 6 == 5 ? 1 : std::int64_t(10 + i % 6));
    return ids;
}

class LuxTtsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        luxtest::writeRepository(source / "repo", options());
        hub.addFolder(kRepo, "main", source / "repo");
        luxtest::writeWav(prompt3s, luxtest::promptSamples(3.0), 24000);
    }
    virtual luxtest::FamilyOptions options() const { return {}; }

    std::shared_ptr<LuxTtsManager> created() {
        auto m = blocking([&] { return LuxTtsManager::create(cache.path(), "gpu"); });
        m->setPredictionObserver([this](std::string_view stage, double) {
            std::lock_guard lock(mutex);
            stages.emplace_back(stage);
        });
        return m;
    }
    std::size_t decoderSteps() {
        std::lock_guard lock(mutex);
        return std::size_t(std::count_if(stages.begin(), stages.end(),
                                         [](const std::string& s) { return s.rfind("FmDecoder", 0) == 0; }));
    }
    LuxTtsSynthesisResult tokens(LuxTtsManager& m, Ids text, Ids prompt, std::uint64_t seed, int maxRedraws,
                                 float speed = 1.0f, int expectedPauses = 0, fs::path clip = {}) {
        if (clip.empty()) clip = prompt3s;
        return blocking([&] { return m.synthesizeTokens(text, clip, prompt, seed, maxRedraws, speed, expectedPauses); });
    }

    quill::testing::TempDir source{"/tmp/wt-lux-msrc-"};
    quill::testing::TempDir cache{"/tmp/wt-lux-mcache-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::LogCapture log;
    fs::path prompt3s = source / "prompt3s.wav";
    std::mutex mutex;
    std::vector<std::string> stages;
};

TEST_F(LuxTtsManagerTest, ASinglePassEqualsTheSynthesizersResult) {
    auto m = created();
    EXPECT_TRUE(blocking([&] { return m->isInitialized(); }));
    EXPECT_TRUE(log.contains("LuxTTS ready (variant: gpu)"));
    const std::string phonemes = "h\u02C8\u025Blo\u028A w\u02C8\u025C\u02D0ld";
    const std::string promptPhonemes = "\u00F0\u0259 kw\u02C8\u026Ak b\u0279\u02C8a\u028An f\u02C8\u0251ks";
    const auto result = blocking([&] { return m->synthesizePhonemes(phonemes, prompt3s, promptPhonemes, 5, 3, 1.0f, 0); });
    EXPECT_EQ(decoderSteps(), 4u);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 281);
    EXPECT_EQ(result.redraws, 0);

    // The same pass straight from a synthesizer over the same cache.
    auto store = std::make_shared<LuxTtsModelStore>(cache.path(), "gpu");
    blocking([&] { return store->loadIfNeeded(); });
    auto tokenizer = blocking([&] { return store->tokenizer(); });
    const auto clip = AudioConverter::initWithSampleRate(24000).resampleAudioFile(prompt3s);
    LuxTtsSynthesizer synthesizer(store);
    const auto direct = blocking([&] {
        return synthesizer.synthesize(tokenizer->encode(promptPhonemes), tokenizer->encode(phonemes),
                                                   clip, 5, 1.0f);
    });
    EXPECT_EQ(result.samples, direct.samples);
    EXPECT_EQ(result.generatedFrames, direct.generatedFrames);
    EXPECT_EQ(result.featuresLength, direct.featuresLength);

    const fs::path written = source / "out.wav";
    luxtest::writeWav(written, result.samples, 48000);
    EXPECT_EQ(AudioConverter::initWithSampleRate(48000).resampleAudioFile(written).size(), result.samples.size());
    EXPECT_EQ(blocking([&] { return m->synthesizePhonemes(phonemes, prompt3s, promptPhonemes, 5, 3, 1.0f, 0); }).samples,
              result.samples);
}

TEST_F(LuxTtsManagerTest, LongTokenListsAreSpokenAsAChainOfSpans) {
    auto m = created();
    const Ids text = wordTokens(103);
    const Ids prompt(40, 11);
    const auto result = tokens(*m, text, prompt, 9, 0, 2.0f);
    const std::int64_t maxLen = LuxTtsContinuation::maxSpanTokens(281, 40, 2.0);
    const auto spans = LuxTtsContinuation::balancedSpans(text, maxLen, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_TRUE(log.contains("LuxTTS continuation synthesis: 103 target tokens in 2 balanced spans (\u2264 " +
                             std::to_string(maxLen) + " tokens each)"));
    // The first span at the requested speed, the second conditioned on it at speed 1.0.
    const auto g0 = LuxTtsSolver::featuresLength(281, 40, std::int64_t(spans[0].size()), 2.0) - 281;
    const auto g1 = LuxTtsSolver::featuresLength(g0, std::int64_t(spans[0].size()), std::int64_t(spans[1].size()), 1.0) - g0;
    EXPECT_TRUE(log.contains("LuxTTS synth: prompt 281 frames, generated " + std::to_string(g0) + " frames"));
    EXPECT_TRUE(log.contains("LuxTTS synth: prompt " + std::to_string(g0) + " frames, generated " + std::to_string(g1) +
                             " frames"));
    EXPECT_EQ(result.generatedFrames, g0 + g1);
    EXPECT_EQ(result.featuresLength, g0 + g1 + 281);
    EXPECT_EQ(result.promptFrames, 281);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(decoderSteps(), 8u);
    // Continuous speech: the first span keeps everything up to 30 ms after its last run, the crossfade overlaps.
    EXPECT_GT(result.samples.size(), std::size_t(512 * (g0 + g1 - 2)) - 3000);
    EXPECT_LE(result.samples.size(), std::size_t(512 * (g0 + g1 - 2)));
}

TEST_F(LuxTtsManagerTest, PromptAndTranscriptChecks) {
    auto m = created();
    const fs::path long73 = source / "long.wav";
    luxtest::writeWav(long73, luxtest::promptSamples(7.3), 24000);
    const auto r = tokens(*m, wordTokens(20), Ids(30, 11), 3, 0, 1.0f, 0, long73);
    EXPECT_EQ(r.promptFrames, 469);
    EXPECT_TRUE(log.contains("LuxTTS prompt is 7.3 s; only the first 5.0 s condition the model while the whole "
                             "transcript sets the duration ratio \u2014 trim the clip and transcript to match"));

    const fs::path five = source / "five.wav";
    luxtest::writeWav(five, luxtest::promptSamples(5.0), 24000);
    EXPECT_EQ(errorOf([&] { tokens(*m, wordTokens(150), Ids(10, 11), 3, 0, 1.0f, 0, five); }),
              "LuxTTS input exceeds the fixed model shape bucket: prompt yields 46.9 mel frames per token (plausible "
              "\u2264 12) at speed 1.0, leaving spans of 9 tokens (minimum 8); trim prompt silence or check that the "
              "transcript matches the clip");
    EXPECT_EQ(tokens(*m, wordTokens(5), Ids(10, 11), 3, 0, 1.0f, 0, five).promptFrames, 469);  // a single pass

    const fs::path absent = source / "absent.wav";
    EXPECT_EQ(errorOf([&] { tokens(*m, wordTokens(5), Ids(10, 11), 3, 0, 1.0f, 0, absent); })
                  .rfind("LuxTTS prompt audio invalid: cannot load " + absent.string() + ": ", 0),
              0u);
    // An empty text is still one (empty) span, which the synthesizer refuses.
    EXPECT_EQ(errorOf([&] { tokens(*m, {}, Ids(10, 11), 3, 0); }), "LuxTTS tokenizer failure: text produced no tokens");
}

TEST_F(LuxTtsManagerTest, CleanupReturnsToUninitialized) {
    LuxTtsManager idle(cache.path(), "gpu");
    EXPECT_FALSE(blocking([&] { return idle.isInitialized(); }));
    EXPECT_EQ(errorOf([&] { tokens(idle, wordTokens(5), Ids(10, 11), 3, 0); }), LuxTtsError::notInitialized().what());
    EXPECT_EQ(errorOf([&] { blocking([&] { return idle.synthesize("Hi.", prompt3s, "Hello.", 1, 0, 1.0f); }); }),
              LuxTtsError::notInitialized().what());

    auto m = created();
    blocking([&] { return m->cleanup(); });
    EXPECT_FALSE(blocking([&] { return m->isInitialized(); }));
    EXPECT_EQ(errorOf([&] { tokens(*m, wordTokens(5), Ids(10, 11), 3, 0); }), LuxTtsError::notInitialized().what());
    blocking([&] { return m->initialize(); });
    EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + (cache / "luxtts").string()));
    EXPECT_EQ(tokens(*m, wordTokens(20), Ids(20, 11), 3, 0).promptFrames, 281);
}

class LuxTtsRedrawTest : public LuxTtsManagerTest {
    luxtest::FamilyOptions options() const override { return {.gapVocoder = true}; }
};

std::uint64_t firstSeed(const std::function<bool(std::uint64_t)>& wanted) {
    for (std::uint64_t s = 1; s < 100000; ++s) {
        if (wanted(s)) return s;
    }
    throw std::runtime_error("no seed");
}

TEST_F(LuxTtsRedrawTest, SpuriousPausesAreDrawnAgainAndTheCleanestPassKept) {
    auto m = created();
    const Ids text(20, 12), prompt(20, 11);
    const std::int64_t t = 281, w = 562;
    const auto s = firstSeed([&](std::uint64_t s) {
        return luxtest::hasGap(s, t) && luxtest::hasGap(s + 1, t) && !luxtest::hasGap(s + 2, t);
    });
    const auto clean = tokens(*m, text, prompt, s, 3);
    EXPECT_EQ(clean.redraws, 2);
    EXPECT_EQ(clean.residualPauses, 0);
    const auto expected = luxtest::expectedSamples(s + 2, t, w);
    ASSERT_EQ(clean.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i += 211) EXPECT_NEAR(clean.samples[i], expected[i], 1e-4) << i;
    EXPECT_TRUE(log.contains("LuxTTS span 1/1: 1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 2)"));
    EXPECT_EQ(decoderSteps(), 12u);

    const auto kept = tokens(*m, text, prompt, s, 1);
    EXPECT_EQ(kept.redraws, 1);
    EXPECT_EQ(kept.residualPauses, 1);
    EXPECT_EQ(kept.samples[40 * 512], 0.0f);  // the first pass, gap and all
    EXPECT_TRUE(log.contains("LuxTTS span 1/1: 1 spurious pause(s) remain after 1 re-draws; keeping the cleanest pass"));

    const auto redrawLines = log.count("re-drawing");
    const auto first = tokens(*m, text, prompt, s, 0);
    EXPECT_EQ(first.redraws, 0);
    EXPECT_EQ(first.residualPauses, 1);
    EXPECT_EQ(first.samples, kept.samples);
    EXPECT_EQ(log.count("re-drawing"), redrawLines);
    // A pause the caller expects is no spurious one.
    EXPECT_EQ(tokens(*m, text, prompt, s, 3, 1.0f, 1).redraws, 0);
}

TEST_F(LuxTtsRedrawTest, LaterSpansDrawFromTheSeedPlus64PerSpan) {
    auto m = created();
    const Ids text = wordTokens(103), prompt(40, 11);
    const auto spans = LuxTtsContinuation::balancedSpans(text, LuxTtsContinuation::maxSpanTokens(281, 40, 1.0),
                                                         {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(spans.size(), 2u);
    const auto g0 = LuxTtsSolver::featuresLength(281, 40, std::int64_t(spans[0].size()), 1.0) - 281;
    // Only span 2 pauses, and only with its own seed (seed + 64), not seed + 1.
    const auto s = firstSeed([&](std::uint64_t s) {
        return !luxtest::hasGap(s, 281) && luxtest::hasGap(s + 64, g0) && !luxtest::hasGap(s + 1, g0);
    });
    const auto once = tokens(*m, text, prompt, s, 0);
    EXPECT_EQ(once.residualPauses, 1);
    EXPECT_EQ(once.redraws, 0);
    const auto fixed = tokens(*m, text, prompt, s, 2);
    EXPECT_EQ(fixed.residualPauses, luxtest::hasGap(s + 64 + 1, g0) && luxtest::hasGap(s + 64 + 2, g0) ? 1 : 0);
    EXPECT_GE(fixed.redraws, 1);

    // Expected pauses 2 sit at 0.25 and 0.75, one in each span; 1 sits at 0.5.
    const auto both = firstSeed([&](std::uint64_t s) { return luxtest::hasGap(s, 281) && luxtest::hasGap(s + 64, g0); });
    EXPECT_EQ(tokens(*m, text, prompt, both, 0, 1.0f, 2).residualPauses, 0);
    EXPECT_EQ(tokens(*m, text, prompt, both, 0, 1.0f, 1).residualPauses, 1);
    EXPECT_EQ(tokens(*m, text, prompt, both, 0, 1.0f, 0).residualPauses, 2);
}

} // namespace
