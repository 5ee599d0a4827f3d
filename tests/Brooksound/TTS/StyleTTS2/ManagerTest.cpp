#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "../Kokoro/KokoroTestHome.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyStyleTTS2Family.hpp"

namespace {

using brooksound::StyleTTS2Error;
using brooksound::StyleTTS2Manager;
using kokorotest::blocking;
namespace fs = std::filesystem;

std::string styleError(const std::function<void()>& call, StyleTTS2Error::Kind* kind = nullptr) {
    return ttstest::errorOf<StyleTTS2Error>(call, kind);
}

class StyleTTS2EndToEnd : public ::testing::Test {
protected:
    StyleTTS2EndToEnd() {
        ttstest::publishTinyFamilies(hub);
        audiotest::writeFixture(reference, {"wav", "pcm_s16le", 24000, 1}, {{220, 0.4}}, 1.0);
        audiotest::writeFixture(empty, {"wav", "pcm_s16le", 24000, 1}, {{220, 0.4}}, 0.0);
    }
    // The frame counts of the alignment lines logged so far.
    std::vector<int> alignedFrames() const {
        std::vector<int> out;
        const std::regex line("StyleTTS2 alignment: ([0-9]+) tokens \u2192 ([0-9]+) frames");
        for (const auto& text : log.lines("StyleTTS2Synthesizer")) {
            std::smatch m;
            if (std::regex_search(text, m, line)) out.push_back(std::stoi(m[2]));
        }
        return out;
    }

    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir dir{"/tmp/wt-tts-style-e2e-"};
    fs::path reference = dir.path() / "reference.wav";
    fs::path empty = dir.path() / "empty.wav";
    quill::testing::LogCapture log;
};

TEST_F(StyleTTS2EndToEnd, SpeaksTextInTheReferenceVoice) {
    auto manager = blocking([&] { return StyleTTS2Manager::create(dir.path(), quill::ml::MLComputeUnits::cpuAndNeuralEngine); });
    EXPECT_TRUE(blocking([&] { return manager->isInitialized(); }));
    EXPECT_TRUE(log.contains("StyleTTS2 ready (compute units: cpuAndNeuralEngine)"));
    EXPECT_TRUE(log.contains("Loaded Misaki lexicon cache: 2 lower entries, 26 case-sensitive entries"));

    const auto samples = blocking([&] { return manager->synthesizeText("Hello world.", reference, 11); });
    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(alignedFrames().size(), 1u);
    EXPECT_EQ(samples.size(), std::size_t(1024 * alignedFrames()[0] - 50));

    // Written as a WAV file at 24 kHz and read back: the same number of samples.
    const auto bytes = brooksound::AudioWAV::makeData(samples, true, 24000);
    const fs::path out = dir.path() / "out.wav";
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_EQ(brooksound::AudioConverter::initWithSampleRate(24000).resampleAudioFile(out).size(), samples.size());

    // The same seed gives the same samples; another seed other ones (the tiny decoder carries no style, so the
    // noise is compared where it enters).
    EXPECT_EQ(blocking([&] { return manager->synthesizeText("Hello world.", reference, 11); }), samples);
    auto synthesizer = blocking([&] { return manager->synthesizer(); });
    std::vector<std::vector<float>> noise;
    synthesizer->setStageObserver([&noise](const std::string& stage, const quill::ml::MLFeatureProvider& in) {
        if (stage == "fused_diffusion_sampler") noise.push_back(in.multiArray("noise_init")->toFloats());
    });
    blocking([&] { return manager->synthesizeIPA("həlˈoʊ", reference, 11); });
    blocking([&] { return manager->synthesizeIPA("həlˈoʊ", reference, 11); });
    blocking([&] { return manager->synthesizeIPA("həlˈoʊ", reference, 12); });
    ASSERT_EQ(noise.size(), 3u);
    EXPECT_EQ(noise[0], noise[1]);
    EXPECT_NE(noise[0], noise[2]);

    // The reference mel of one second: 81 frames.
    const auto [mel, frames] = blocking([&] { return manager->extractReferenceMel(reference); });
    EXPECT_EQ(frames, 81);
    EXPECT_EQ(mel.size(), 80u * 81u);
    const auto direct = blocking([&] { return manager->synthesizeTokens({0, 5, 7}, mel, frames, 3); });
    EXPECT_EQ(blocking([&] { return manager->synthesizeTokens({0, 5, 7}, reference, 3); }), direct);
}

TEST_F(StyleTTS2EndToEnd, LongTextIsChunkedAndJoinedWithoutGaps) {
    auto manager = blocking([&] { return StyleTTS2Manager::create(dir.path()); });
    std::string text;
    for (int i = 0; i < 45; ++i) text += "Hello world. ";
    const auto samples = blocking([&] { return manager->synthesizeText(text, reference, 1); });
    const auto frames = alignedFrames();
    ASSERT_GE(frames.size(), 3u);
    std::size_t expected = 0;
    for (int f : frames) expected += std::size_t(1024 * f - 50);
    EXPECT_EQ(samples.size(), expected);
    EXPECT_TRUE(log.contains("Fetching StyleTTS2 bucket T=256 (2 bundles)"));

    // Phonemes are never chunked: more than 255 symbols fail.
    StyleTTS2Error::Kind kind{};
    styleError([&] { blocking([&] { return manager->synthesizeIPA(std::string(300, 'a'), reference, 1); }); }, &kind);
    EXPECT_EQ(kind, StyleTTS2Error::Kind::noBucketAvailable);
}

TEST_F(StyleTTS2EndToEnd, ReferenceRecordingsAndLifecycle) {
    auto fresh = std::make_shared<StyleTTS2Manager>(dir.path());
    const std::string notInitialized = StyleTTS2Error::notInitialized().errorDescription();
    EXPECT_EQ(styleError([&] { blocking([&] { return fresh->synthesizeText("hello", reference); }); }), notInitialized);
    EXPECT_EQ(styleError([&] { blocking([&] { return fresh->synthesizeIPA("a", reference); }); }), notInitialized);
    EXPECT_EQ(styleError([&] { blocking([&] { return fresh->synthesizeTokens({0, 5}, reference); }); }), notInitialized);
    EXPECT_EQ(styleError([&] { blocking([&] { return fresh->synthesizeTokens({0, 5}, std::vector<float>(80, 0.0f), 1); }); }),
              notInitialized);
    EXPECT_EQ(styleError([&] { blocking([&] { return fresh->extractReferenceMel(reference); }); }), notInitialized);
    blocking([&] { return fresh->cleanup(); });
    EXPECT_FALSE(blocking([&] { return fresh->isInitialized(); }));

    blocking([&] { return fresh->initialize(); });
    StyleTTS2Error::Kind kind{};
    const std::string missing = styleError(
        [&] { blocking([&] { return fresh->synthesizeIPA("a", dir.path() / "missing.wav"); }); }, &kind);
    EXPECT_EQ(kind, StyleTTS2Error::Kind::unsupportedReferenceAudio);
    EXPECT_EQ(missing.rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0u) << missing;

    // An empty recording gives one mel frame and synthesis goes on.
    EXPECT_EQ(blocking([&] { return fresh->extractReferenceMel(empty); }).second, 1);
    EXPECT_FALSE(blocking([&] { return fresh->synthesizeIPA("a", empty); }).empty());

    // A second initialize does nothing; cleanup returns to uninitialized.
    const auto lines = log.lines().size();
    const auto requests = hub.requestsFor("").size();
    blocking([&] { return fresh->initialize(); });
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(hub.requestsFor("").size(), requests);
    blocking([&] { return fresh->cleanup(); });
    EXPECT_EQ(styleError([&] { blocking([&] { return fresh->synthesizeIPA("a", reference); }); }), notInitialized);
}

} // namespace
