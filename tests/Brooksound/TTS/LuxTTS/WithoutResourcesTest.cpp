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
    quill::testing::TempDir source{"/tmp/wt-lux-nores-"};
    quill::testing::TempDir cache{"/tmp/wt-lux-nocache-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    luxtest::writeRepository(source / "repo");
    hub.addFolder("Brookworks/luxtts-coreml", "main", source / "repo");
    const fs::path prompt = source / "prompt.wav";
    luxtest::writeWav(prompt, luxtest::promptSamples(3.0), 24000);

    auto m = blocking([&] { return LuxTtsManager::create(cache.path(), "gpu"); });
    EXPECT_EQ(luxtest::errorOf([&] { blocking([&] { return m->synthesize("Hello world.", prompt, "Hello.", 1, 0, 1.0f); }); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    EXPECT_EQ(luxtest::errorOf([&] { blocking([&] { return m->loadG2p(); }); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    const auto r = blocking([&] { return m->synthesizePhonemes("həlˈoʊ", prompt, "wˈɜːld", 1, 0, 1.0f, 0); });
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_FALSE(r.samples.empty());
}

} // namespace
