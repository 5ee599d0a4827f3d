#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsManager.hpp"
#include "LuxTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyLuxFamily.hpp"

using namespace brooksound;
using luxtest::blocking;
namespace fs = std::filesystem;

namespace {

// This program lives in a folder without the package's resources.
TEST(LuxTtsWithoutResources, TextSynthesisFailsWhilePhonemesStillWork) {
    resetResourceBundleForTesting();
    luxtest::ServedRepository served;
    const fs::path& prompt = served.prompt;
    auto m = blocking([&] { return LuxTtsManager::create(served.cache.path(), "gpu"); });
    EXPECT_EQ(luxtest::errorOf([&] { blocking([&] { return m->synthesize("Hello world.", prompt, "Hello.", 1, 0, 1.0f); }); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    EXPECT_EQ(luxtest::errorOf([&] { blocking([&] { return m->loadG2p(); }); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    const auto r = blocking([&] { return m->synthesizePhonemes("həlˈoʊ", prompt, "wˈɜːld", 1, 0, 1.0f, 0); });
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_FALSE(r.samples.empty());
}

} // namespace
