#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneManager.hpp"
#include "KokoroHubFixture.hpp"
#include "KokoroTestHome.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "Support/TempDir.hpp"

namespace {

using kokorotest::blocking;
using kokorotest::errorOf;

using brooksound::KokoroAneError;
using brooksound::KokoroAneManager;
using brooksound::KokoroAneSynthesisResult;
using brooksound::KokoroAneVariant;
namespace fs = std::filesystem;



std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

class KokoroManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared files of the default cache come from this test's hub.
        for (const char* name : {"us_lexicon_cache.json", "es_lexicon_cache.json", "fr_lexicon_cache.json"}) {
            fs::remove(kokorotest::modelsRoot() / "kokoro" / name);
        }
    }
    std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant) {
        return std::make_unique<KokoroAneManager>(variant, std::nullopt, dir.path());
    }
    KokoroAneSynthesisResult detailed(KokoroAneManager& m, const std::string& text) {
        return blocking([&] { return m.synthesizeDetailed(text); });
    }
    std::string phonemize(KokoroAneManager& m, const std::string& text) {
        return blocking([&] { return m.phonemize(text); });
    }

    std::unique_ptr<kokorotest::KokoroHub> hub = std::make_unique<kokorotest::KokoroHub>();
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub->baseURL()};
    quill::testing::TempDir dir{"/tmp/wt-tts-manager-"};
    quill::testing::LogCapture log;
};

TEST_F(KokoroManagerTest, EnglishTextBecomesAWavFileOfTheTinyTailsSamples) {
    auto m = manager(KokoroAneVariant::english);
    blocking([&] { return m->initialize(); });
    EXPECT_TRUE(blocking([&] { return m->isAvailable(); }));
    const auto result = detailed(*m, "Hello, world.");
    EXPECT_EQ(result.phonemes, "həlˈoʊ, wˈɜɹld.");
    ASSERT_TRUE(result.normalizedText.has_value());
    // Every token (the two boundary ids included) takes the fixture's 3 frames.
    const long long tokens = 2 + 15;
    EXPECT_EQ(result.inputIds.size(), size_t(tokens));
    EXPECT_EQ(result.samples, kokorotest::tinyKokoroRamp(3 * tokens));
    EXPECT_EQ(result.sampleRate, 24000);

    const auto wav = blocking([&] { return m->synthesize("Hello, world."); });
    const fs::path file = dir.path() / "hello.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    const auto read = brooksound::AudioConverter::initWithSampleRate(24000).resampleAudioFile(file);
    ASSERT_EQ(read.size(), result.samples.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i], result.samples[i], 1.0 / 32767.0) << i;
    // Equal inputs, equal samples.
    EXPECT_EQ(detailed(*m, "Hello, world.").samples, result.samples);
}

TEST_F(KokoroManagerTest, WithoutTheEnglishLexiconTheG2PModelSpeaks) {
    hub->remove("us_lexicon_cache.json");
    auto m = manager(KokoroAneVariant::english);
    blocking([&] { return m->initialize(); });
    const auto result = detailed(*m, "cat");
    EXPECT_EQ(result.phonemes, "kæt");  // the tiny G2P model's answer for words starting with c
    EXPECT_EQ(result.samples.size(), size_t(2 * 3 * 5));
    detailed(*m, "cat");
    // Not cached: the phonemizer is built, and the lexicon asked for, at every call.
    EXPECT_GE(log.count("English lexicon cache unavailable ("), 3u);
    EXPECT_EQ(blocking([&] { return m->englishPhonemes("cat"); }), "kæt");
}

TEST_F(KokoroManagerTest, LongPhonemeTextIsCutAndJoinedWithoutAGap) {
    auto m = manager(KokoroAneVariant::japanese);
    const std::string text = repeated("ə", 511);
    EXPECT_EQ(phonemize(*m, text), text);  // phoneme letters pass through
    const auto result = detailed(*m, text);
    EXPECT_FALSE(result.normalizedText.has_value());
    EXPECT_EQ(result.phonemes, text);
    EXPECT_EQ(result.inputIds.size(), size_t(512 + 3));
    auto expected = kokorotest::tinyKokoroRamp(3 * 512);
    const auto tail = kokorotest::tinyKokoroRamp(3 * 3);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(result.samples, expected);

    EXPECT_EQ(errorOf([&] { blocking([&] { return m->synthesizePhonemes(text); }); }),
              "KokoroAne phoneme sequence has 511 characters (max 510).");
    const auto one = blocking([&] { return m->synthesizeDetailedPhonemes(repeated("ə", 510)); });
    EXPECT_EQ(one.samples.size(), size_t(2 * 3 * 512));
    EXPECT_FALSE(one.normalizedText.has_value());
}

TEST_F(KokoroManagerTest, CancellingAChunkedSynthesisLeavesNoResult) {
    auto m = manager(KokoroAneVariant::japanese);
    std::promise<quill::Task<KokoroAneSynthesisResult>> started;
    std::shared_future<quill::Task<KokoroAneSynthesisResult>> task = started.get_future().share();
    // The cancellation arrives while the first chunk loads its voice, long before the last chunk.
    quill::UnifiedLog::setSinkForTesting([task](const quill::LogRecord& record) {
        if (record.message == "Loaded voice pack 'jf_alpha'") task.get().cancel();
    });
    const std::string text = repeated("ə", 1021);  // three chunks
    KokoroAneManager* manager = m.get();
    started.set_value(quill::spawn([manager, text]() -> asio::awaitable<KokoroAneSynthesisResult> {
        co_return co_await manager->synthesizeDetailed(text);
    }));
    EXPECT_THROW(task.get().get(), quill::CancellationError);
    quill::UnifiedLog::setSinkForTesting({});
}

TEST_F(KokoroManagerTest, JapanesePassthroughAndConverter) {
    auto m = manager(KokoroAneVariant::japanese);
    const std::string ipa = "koɲɲitɕiwa, ɕekai.";
    EXPECT_EQ(phonemize(*m, ipa), ipa);
    EXPECT_TRUE(KokoroAneManager::looksLikePhonemes(ipa));
    EXPECT_FALSE(KokoroAneManager::looksLikePhonemes(ipa + "1"));
    EXPECT_FALSE(KokoroAneManager::looksLikePhonemes(""));
    EXPECT_FALSE(log.contains("Loaded Japanese G2P"));  // passthrough never builds the converter
    // One digit sends the same text through the normalizer and the converter.
    std::string converted;
    try {
        converted = phonemize(*m, ipa + "1");
    } catch (const KokoroAneError& e) {
        converted = e.errorDescription();
    }
    EXPECT_NE(converted, ipa + "1");
    EXPECT_TRUE(log.contains("Loaded Japanese G2P (MeCab + Cutlet)"));
    // Through the converter: the fixture dictionary reads 東京 and 猫.
    const auto result = detailed(*m, "東京に猫");
    ASSERT_TRUE(result.normalizedText.has_value());
    EXPECT_FALSE(result.phonemes.empty());
    EXPECT_NE(result.phonemes, "東京に猫");
    EXPECT_FALSE(result.samples.empty());
}

TEST_F(KokoroManagerTest, MandarinLatinTextIsItsOwnPhonemes) {
    auto m = manager(KokoroAneVariant::mandarin);
    EXPECT_EQ(phonemize(*m, "hello world"), "hello world");
    const auto result = detailed(*m, "你好");
    EXPECT_EQ(result.normalizedText, std::optional<std::string>("你好"));
    EXPECT_FALSE(result.phonemes.empty());
    EXPECT_EQ(result.samples.size(), size_t(2 * 3 * result.inputIds.size()));
}

TEST_F(KokoroManagerTest, SpanishAndFrenchFrontEnds) {
    auto spanish = manager(KokoroAneVariant::spanish);
    blocking([&] { return spanish->initialize(); });
    const auto doce = detailed(*spanish, "12");
    EXPECT_EQ(doce.normalizedText, std::optional<std::string>("doce"));  // the library's spoken words
    EXPECT_EQ(doce.phonemes, "dˈoθe");  // from the fixture lexicon
    EXPECT_FALSE(doce.samples.empty());
    EXPECT_EQ(errorOf([&] { phonemize(*spanish, "?!"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '?!'.");

    auto french = manager(KokoroAneVariant::french);
    blocking([&] { return french->initialize(); });
    const auto bonjour = detailed(*french, "bonjour");
    EXPECT_EQ(bonjour.phonemes, "bɔ̃ʒˈuʁ");  // the lexicon entry with the front end's stress mark
    EXPECT_FALSE(bonjour.samples.empty());
    EXPECT_EQ(errorOf([&] { phonemize(*french, "…?"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '…?'.");
}

TEST_F(KokoroManagerTest, VoicesAndUnload) {
    auto m = manager(KokoroAneVariant::english);
    blocking([&] { return m->initialize(std::set<std::string>{"af_heart"}); });
    EXPECT_EQ(errorOf([&] { blocking([&] { return m->synthesizeDetailedPhonemes("ə", std::string("af_nobody")); }); })
                  .rfind("KokoroAne voice 'af_nobody' is not available for the english variant.", 0),
              0u);
    blocking([&] { return m->setDefaultVoice("af_nobody"); });
    EXPECT_THROW(blocking([&] { return m->synthesizeDetailedPhonemes("ə"); }), KokoroAneError);
    blocking([&] { return m->setDefaultVoice("af_heart"); });
    blocking([&] { return m->unload(); });
    EXPECT_FALSE(blocking([&] { return m->isAvailable(); }));
    // The next call loads again.
    EXPECT_EQ(blocking([&] { return m->synthesizeDetailedPhonemes("ə"); }).samples.size(), size_t(2 * 3 * 3));
    EXPECT_TRUE(blocking([&] { return m->isAvailable(); }));
    blocking([&] { return m->setEnglishCustomLexicon({{"hello", "hˈɛloʊ"}}); });
    EXPECT_EQ(blocking([&] { return m->englishPhonemes("hello world"); }), "hˈɛloʊ wˈɜɹld");
}

} // namespace
