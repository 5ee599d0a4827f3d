#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsManager.hpp"
#include "LuxTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyLuxFamily.hpp"

using namespace brooksound;
using luxtest::blocking;
namespace fs = std::filesystem;

namespace {

// The phonemizer data the build writes from the CMU dictionary, found beside this test program.
TEST(LuxTtsShippedResources, FixedSentencesReadThroughTheShippedLexicon) {
    const LuxTtsG2p g2p;
    EXPECT_GT(g2p.entries.size(), 100000u);
    const std::pair<const char*, const char*> cases[] = {
        {"Hello world.", "həlˈoʊ wˈɜːld."},                 // HH AH0 L OW1, W ER1 L D
        {"Information, please!", "ˌɪnfˌɔːɹmˈeɪʃən, plˈiːz!"},  // IH2 N F AO2 R M EY1 SH AH0 N
        {"I read 3 books.", "ˈaɪ ɹˈɛd θɹˈiː bˈʊks."},        // citation forms: the first pronunciation
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
    const auto spelled = g2p.phonemize("qxzvw");
    EXPECT_EQ(spelled, g2p.spellLetters("qxzvw"));
    EXPECT_EQ(spelled, "kjˌuːˌɛksz\u02CCiːvˌiːdˈʌbəljuː");
}

TEST(LuxTtsShippedResources, TextSynthesisSpeaksTheShippedPhonemes) {
    luxtest::ServedRepository served;
    const fs::path& prompt = served.prompt;
    auto m = blocking([&] { return LuxTtsManager::create(served.cache.path(), "gpu"); });
    const auto result = blocking([&] { return m->synthesize("Hello world.", prompt, "Hello, world.", 11, 0, 1.0f); });
    const auto same = blocking([&] {
        return m->synthesizePhonemes("həlˈoʊ wˈɜːld.", prompt, "həlˈoʊ, wˈɜːld.", 11, 0, 1.0f, 0);
    });
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.samples, same.samples);
    EXPECT_FALSE(result.samples.empty());
}

} // namespace
