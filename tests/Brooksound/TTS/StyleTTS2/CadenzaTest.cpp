#include <cmath>

#include <gtest/gtest.h>

#include "../Kokoro/KokoroTestHome.hpp"
#include "Brooksound/TTS/Cadenza/CadenzaManager.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Support/TempDir.hpp"
#include "TinyStyleTTS2Family.hpp"

namespace {

using brooksound::CadenzaError;
using brooksound::CadenzaManager;
using brooksound::CadenzaModelStore;
using brooksound::CadenzaSynthesizer;
using brooksound::CadenzaVariant;
using kokorotest::blocking;
using Ids = std::vector<std::int32_t>;
namespace fs = std::filesystem;

std::string cadenzaError(const std::function<void()>& call, CadenzaError::Kind* kind = nullptr) {
    return ttstest::errorOf<CadenzaError>(call, kind);
}

// Plain reference of the latent sampling: SplitMix64, top 24 bits, Box-Muller pairs over the channels.
std::vector<float> referenceLatents(std::uint64_t seed, const std::vector<int>& frames, int C, int T,
                                    const std::vector<float>& mP, const std::vector<float>& logsP, float noiseScale) {
    std::uint64_t state = seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
    auto uniform = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return float((z >> 40) + 1) / 16777216.0f;
    };
    std::vector<float> z(std::size_t(C * T), 0.0f);
    int g = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        for (int f = 0; f < frames[j]; ++f, ++g) {
            float spare = 0;
            for (int c = 0; c < C; ++c) {
                float e = spare;
                if (c % 2 == 0) {
                    const float u1 = uniform(), u2 = uniform();
                    const float r = std::sqrt(-2.0f * std::log(u1));
                    e = r * std::cos(6.2831855f * u2);
                    spare = r * std::sin(6.2831855f * u2);
                }
                const std::size_t k = std::size_t(c) * 512 + j;
                z[std::size_t(c * T + g)] = mP[k] + noiseScale * (e * std::exp(logsP[k]));
            }
        }
    }
    return z;
}

class Cadenza : public ::testing::Test {
protected:
    std::shared_ptr<CadenzaModelStore> makeStore(const ttstest::TinyCadenzaOptions& options = {},
                                                 CadenzaVariant variant = CadenzaVariant::micro) {
        const int C = variant == CadenzaVariant::micro ? 192 : 128;
        ttstest::writeTinyCadenza(dir.path() / ("cadenza-v2-coreml/" + brooksound::rawValue(variant)), C, options);
        auto store = std::make_shared<CadenzaModelStore>(variant, dir.path(), quill::ml::MLComputeUnits::cpuOnly);
        blocking([&] { return store->loadIfNeeded(); });
        return store;
    }

    quill::testing::TempDir dir{"/tmp/wt-tts-cadenza-"};
    quill::testing::LogCapture log;
};

TEST(CadenzaSymbols, TableTokensBlanksAndPauses) {
    EXPECT_EQ(CadenzaManager::symbols().size(), 178u);
    struct Case { std::string ipa; Ids ids; };
    for (const Case& c : {Case{"'", {176}}, {"ᵻ", {177}}, {" ", {16}}, {"_", {0}}, {"\u0329", {175}},
                          {"↘", {173}}, {"a1b", {43, 44}}, {"A", {17}}, {"“", {14}}, {"", {}}}) {
        EXPECT_EQ(CadenzaManager::tokenize(c.ipa), c.ids) << c.ipa;
    }
    EXPECT_EQ(CadenzaManager::interleaveBlanks({5, 7}), (Ids{0, 5, 0, 7, 0}));
    EXPECT_EQ(CadenzaManager::interleaveBlanks({}), (Ids{0}));

    struct Pause { std::string chunk; int samples; };
    for (const Pause& p : {Pause{"a?", 6720}, {"a!", 5760}, {"a. \t", 5280}, {"a;", 3840}, {"a:", 3120},
                           {"a,", 2160}, {"a", 1920}, {"", 1920}, {" \t", 1920}, {"…", 1920}}) {
        EXPECT_EQ(CadenzaManager::pauseSamples(p.chunk), p.samples) << p.chunk;
    }
}

TEST(CadenzaSynthesizerSteps, DurationsFadeAndClamp) {
    // Speed 2 with logw 0: ceil(0.5) = 1 frame per token; speed 1 with logw ln(2.5): 3.
    EXPECT_EQ(CadenzaSynthesizer::durations({0, 0, 0}, 3, 2.0f), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(CadenzaSynthesizer::durations({std::log(2.5f)}, 1, 1.0f), (std::vector<int>{3}));
    struct Bad { std::vector<float> logw; float speed; CadenzaError::Kind kind; };
    for (const Bad& b : {Bad{{0}, 0.0f, CadenzaError::Kind::inputProcessingFailed},
                         {{0}, -1.0f, CadenzaError::Kind::inputProcessingFailed},
                         {{0}, NAN, CadenzaError::Kind::inputProcessingFailed},
                         {{NAN}, 1.0f, CadenzaError::Kind::durationOverflow},
                         {{100.0f}, 1.0f, CadenzaError::Kind::durationOverflow},
                         {{std::log(1500.0f), std::log(1500.0f)}, 1.0f, CadenzaError::Kind::durationOverflow}}) {
        CadenzaError::Kind kind{};
        cadenzaError([&] { CadenzaSynthesizer::durations(b.logw, int(b.logw.size()), b.speed); }, &kind);
        EXPECT_EQ(kind, b.kind) << b.logw[0] << " " << b.speed;
    }

    std::vector<float> audio(100, 0.5f);
    CadenzaSynthesizer::fadeAndClamp(audio);
    EXPECT_EQ(audio[0], 0.0f);
    EXPECT_EQ(audio[99], 0.0f);
    EXPECT_FLOAT_EQ(audio[25], 0.25f);
    EXPECT_FLOAT_EQ(audio[74], 0.25f);
    EXPECT_FLOAT_EQ(audio[49], 0.49f);  // 50-sample fades meet in the middle
    EXPECT_FLOAT_EQ(audio[50], 0.49f);
    std::vector<float> one{3.0f};
    CadenzaSynthesizer::fadeAndClamp(one);
    EXPECT_EQ(one, std::vector<float>{1.0f});  // no fade, clamped
    std::vector<float> loud(1000, -4.0f);
    CadenzaSynthesizer::fadeAndClamp(loud);
    EXPECT_EQ(loud[500], -1.0f);
    EXPECT_FLOAT_EQ(loud[60], -1.0f);  // -4 x 0.5 clamped
    EXPECT_FLOAT_EQ(loud[30], -1.0f);
    EXPECT_FLOAT_EQ(loud[12], -0.4f);
}

TEST_F(Cadenza, FrameBucketsAreChosenLoadedOnceAndBounded) {
    // No hub is reachable here: with every file present nothing may be fetched.
    quill::testing::ScopedEnv registry{"REGISTRY_URL", std::string("http://127.0.0.1:9")};
    auto store = makeStore();
    EXPECT_TRUE(log.contains("Cadenza micro models found in cache at " +
                             (dir.path() / "cadenza-v2-coreml/micro").string()));
    struct Case { int frames; int bucket; };
    for (const Case c : {Case{1, 256}, {256, 256}, {257, 384}, {1024, 1024}, {1025, 2048}, {2048, 2048}}) {
        EXPECT_EQ(blocking([&] { return store->synthesizer(c.frames); }).second, c.bucket) << c.frames;
    }
    CadenzaError::Kind kind{};
    const std::string error = cadenzaError([&] { blocking([&] { return store->synthesizer(2049); }); }, &kind);
    EXPECT_EQ(kind, CadenzaError::Kind::durationOverflow);
    EXPECT_NE(error.find("2049"), std::string::npos) << error;
    EXPECT_NE(error.find("2048"), std::string::npos) << error;

    // A cached bucket is handed out again without the disk; unload forgets it but keeps the folder.
    const auto cached = blocking([&] { return store->synthesizer(300); }).first;
    fs::remove_all(dir.path() / "cadenza-v2-coreml/micro/synthesizer_f384.mlmodelc");
    EXPECT_EQ(blocking([&] { return store->synthesizer(380); }).first, cached);
    blocking([&] { return store->unload(); });
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return store->encoder(); }); }, &kind),
              CadenzaError::notInitialized().errorDescription());
    cadenzaError([&] { blocking([&] { return store->synthesizer(300); }); }, &kind);
    EXPECT_EQ(kind, CadenzaError::Kind::modelFileNotFound);
    EXPECT_EQ(blocking([&] { return store->synthesizer(200); }).second, 256);
}

TEST_F(Cadenza, LatentsAreTheSeededPriorSample) {
    const int C = 192;
    ttstest::TinyCadenzaOptions options;
    options.mP.resize(std::size_t(C) * 512);
    options.logsP.resize(std::size_t(C) * 512);
    for (std::size_t i = 0; i < options.mP.size(); ++i) {
        options.mP[i] = float(i % 7) * 0.01f - 0.03f;
        options.logsP[i] = -2.0f - float(i % 5) * 0.1f;
    }
    options.logw.assign(512, 0.0f);
    options.logw[1] = std::log(40.0f);  // token 1 lasts 40 frames
    auto store = makeStore(options);
    const CadenzaSynthesizer synthesizer{store, CadenzaVariant::micro};
    const Ids ids{0, 12, 0};
    const std::vector<int> frames{1, 40, 1};
    const int total = 42;

    const auto audio = blocking([&] { return synthesizer.synthesize(ids, 0.667f, 1.0f, 5); });
    ASSERT_EQ(audio.size(), std::size_t(total) * 256u);
    const auto z = referenceLatents(5, frames, C, 256, options.mP, options.logsP, 0.667f);
    std::size_t compared = 0;
    for (std::size_t i = 120; i + 120 < audio.size(); ++i) {
        if (std::abs(z[i]) > 1.0f) continue;
        ASSERT_EQ(audio[i], z[i]) << i;
        ++compared;
    }
    EXPECT_GT(compared, 5000u);

    // Seed 0 is the generator's increment; the same seed twice is the same audio, another seed other audio.
    EXPECT_EQ(blocking([&] { return synthesizer.synthesize(ids, 0.667f, 1.0f, 0); }),
              blocking([&] { return synthesizer.synthesize(ids, 0.667f, 1.0f, 0x9E3779B97F4A7C15ull); }));
    EXPECT_EQ(blocking([&] { return synthesizer.synthesize(ids, 0.667f, 1.0f, 5); }), audio);
    EXPECT_NE(blocking([&] { return synthesizer.synthesize(ids, 0.667f, 1.0f, 6); }), audio);
}

TEST_F(Cadenza, SynthesizerRefusesBadInput) {
    ttstest::TinyCadenzaOptions options;
    options.logw.assign(512, std::log(3000.0f));
    auto store = makeStore(options);
    const CadenzaSynthesizer synthesizer{store, CadenzaVariant::micro};
    CadenzaError::Kind kind{};
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return synthesizer.synthesize(Ids(513, 1), 0.667f, 1, 0); }); }),
              CadenzaError::inputProcessingFailed("token count 513 out of range (1...512)").errorDescription());
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return synthesizer.synthesize(Ids{}, 0.667f, 1, 0); }); }),
              CadenzaError::inputProcessingFailed("token count 0 out of range (1...512)").errorDescription());
    cadenzaError([&] { blocking([&] { return synthesizer.synthesize(Ids{0, 5, 0}, 0.667f, 1, 0); }); }, &kind);
    EXPECT_EQ(kind, CadenzaError::Kind::durationOverflow);

    // An encoder whose outputs are shorter than the layout needs.
    ttstest::writeTinyCadenzaEncoder(dir.path() / "cadenza-v2-coreml/nano/encoder.mlmodelc", 64, {});
    ttstest::writeTinyCadenza(dir.path() / "short", 64);
    fs::create_directories(dir.path() / "cadenza-v2-coreml/nano");
    for (const auto& entry : fs::directory_iterator(dir.path() / "short")) {
        if (entry.path().filename() != "encoder.mlmodelc") {
            fs::copy(entry.path(), dir.path() / "cadenza-v2-coreml/nano" / entry.path().filename(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
    }
    auto nano = std::make_shared<CadenzaModelStore>(CadenzaVariant::nano, dir.path());
    blocking([&] { return nano->loadIfNeeded(); });
    const CadenzaSynthesizer small{nano, CadenzaVariant::nano};
    const std::string error =
        cadenzaError([&] { blocking([&] { return small.synthesize(Ids{0, 5, 0}, 0.667f, 1, 0); }); }, &kind);
    EXPECT_EQ(kind, CadenzaError::Kind::predictionFailed);
    EXPECT_NE(error.find("'m_p'"), std::string::npos) << error;
}

std::vector<std::string> chunksOf(const std::string& ipa) {
    return brooksound::splitTextIntoChunks(ipa, 240, brooksound::sentenceBreakCharacters(), false);
}

// logw 0 in the tiny encoder: one frame (256 samples) per id.
std::size_t idCount(const std::string& chunk) {
    return CadenzaManager::interleaveBlanks(CadenzaManager::tokenize(chunk)).size();
}

class CadenzaEndToEnd : public ::testing::Test {
protected:
    CadenzaEndToEnd() { ttstest::publishTinyFamilies(hub); }
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir dir{"/tmp/wt-tts-cadenza-e2e-"};
    quill::testing::LogCapture log;
};

TEST_F(CadenzaEndToEnd, SpeaksIpaAndTextWithPausesBetweenChunks) {
    auto manager = blocking([&] { return CadenzaManager::create(CadenzaVariant::micro, dir.path()); });
    EXPECT_TRUE(blocking([&] { return manager->isInitialized(); }));
    EXPECT_TRUE(log.contains("Downloading Cadenza micro CoreML models from HuggingFace\u2026"));
    EXPECT_TRUE(log.contains("Cadenza micro ready \u2014 lexicon 2 entries, compute all"));

    // logw 0: one frame (256 samples) per id. A chunk of n symbols has 2n + 1 ids.
    const auto one = blocking([&] { return manager->synthesizeIPA("həlˈoʊ", 1); });
    EXPECT_EQ(one.size(), 13u * 256u);
    const auto again = blocking([&] { return manager->synthesizeIPA("həlˈoʊ", 1); });
    EXPECT_EQ(again, one);

    // Two chunks (the first ends in "?"): 6720 zeros between them.
    const std::string ipa = std::string(200, 'a') + "? " + std::string(100, 'b');
    const auto chunks = chunksOf(ipa);
    ASSERT_EQ(chunks.size(), 2u);
    ASSERT_EQ(chunks[0].back(), '?');
    const auto two = blocking([&] { return manager->synthesizeIPA(ipa, 7); });
    const std::size_t firstSamples = idCount(chunks[0]) * 256;
    ASSERT_EQ(two.size(), firstSamples + 6720 + idCount(chunks[1]) * 256);
    for (std::size_t i = firstSamples; i < firstSamples + 6720; ++i) ASSERT_EQ(two[i], 0.0f) << i;
    EXPECT_NE(two[firstSamples + 6720 + 300], 0.0f);

    const auto text = blocking([&] { return manager->synthesizeText("Hello world.", 3); });
    EXPECT_FALSE(text.empty());

    CadenzaError::Kind kind{};
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return manager->synthesizeIPA("  ", 0); }); }, &kind),
              CadenzaError::inputProcessingFailed("no speakable phonemes in input").errorDescription());
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return manager->synthesizeIPA("12345", 0); }); }, &kind),
              CadenzaError::inputProcessingFailed("synthesis produced no audio").errorDescription());

    // A second initialize loads nothing; cleanup makes every call fail until the next initialize.
    const auto requests = hub.requestsFor("").size();
    blocking([&] { return manager->initialize(); });
    EXPECT_EQ(hub.requestsFor("").size(), requests);
    blocking([&] { return manager->cleanup(); });
    EXPECT_FALSE(blocking([&] { return manager->isInitialized(); }));
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return manager->synthesizeIPA("a", 0); }); }),
              CadenzaError::notInitialized().errorDescription());
    EXPECT_EQ(cadenzaError([&] { blocking([&] { return manager->synthesizeText("a", 0); }); }),
              CadenzaError::notInitialized().errorDescription());
}

TEST_F(CadenzaEndToEnd, ASkippedChunkStillDecidesThePauseAndSeedsWrapAround) {
    auto manager = blocking([&] { return CadenzaManager::create(CadenzaVariant::nano, dir.path()); });
    // Chunk 0 has no symbols (digits only: every punctuation mark is a symbol), yet chunk 1 starts with the
    // pause its text decides.
    const std::string ipa = std::string(238, '1') + " abc";
    const auto chunks = chunksOf(ipa);
    ASSERT_EQ(chunks.size(), 2u);
    const auto audio = blocking([&] { return manager->synthesizeIPA(ipa, ~std::uint64_t(0)); });
    ASSERT_EQ(idCount(chunks[0]), 1u);
    ASSERT_EQ(audio.size(), 1920u + idCount(chunks[1]) * 256u);
    for (std::size_t i = 0; i < 1920; ++i) ASSERT_EQ(audio[i], 0.0f) << i;
    // Chunk 1 ran with seed 2^64 - 1 + 1 = 0, the generator's default.
    const auto alone = blocking([&] { return manager->synthesizeIPA(chunks[1], 0); });
    EXPECT_EQ(std::vector<float>(audio.begin() + 1920, audio.end()), alone);
}

TEST_F(CadenzaEndToEnd, MissingLexiconLeavesTheIpaPathWorking) {
    fs::remove(kokorotest::modelsRoot() / "kokoro/us_lexicon_cache.json");
    hub.removeFile("Brookworks/kokoro-82m-coreml", "main", "us_lexicon_cache.json");
    auto manager = blocking([&] { return CadenzaManager::create(CadenzaVariant::micro, dir.path()); });
    EXPECT_TRUE(log.contains("English frontend load failed ("));
    EXPECT_TRUE(log.contains("use synthesize(ipa:). Detail: "));
    EXPECT_EQ(blocking([&] { return manager->synthesizeIPA("abc", 0); }).size(), 7u * 256u);
}

} // namespace
