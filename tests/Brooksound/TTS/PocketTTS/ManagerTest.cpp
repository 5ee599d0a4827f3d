#include <gtest/gtest.h>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsManager.hpp"
#include "PocketFixtures.hpp"
#include "PocketHubFixture.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace fs = std::filesystem;
namespace S = brooksound::PocketTtsSynthesizer;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;

namespace {

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const PocketTTSError& e) {
        return e.errorDescription();
    }
    return "no error";
}

class PocketTtsEndToEnd : public PocketPackHub {
protected:
    void TearDown() override { S::setSeedSourceForTesting({}); }

    std::unique_ptr<PocketTtsManager> manager(P placement = P::gpu) {
        return std::make_unique<PocketTtsManager>("alba", L::english, dir.path(), PocketTtsPrecision::fp16, placement);
    }
};

TEST_F(PocketTtsEndToEnd, NothingRunsBeforeInitializeOrAfterCleanup) {
    auto m = manager();
    const std::string notInitialized = "Model PocketTTS model not initialized not found";
    EXPECT_EQ(failure([&] { blocking([&] { return m->synthesize("Hello."); }); }), notInitialized);
    EXPECT_TRUE(hub.requestsFor("").empty());  // no download was started
    EXPECT_FALSE(blocking([&] { return m->isReady(); }));
    blocking([&] { return m->initialize(); });
    EXPECT_TRUE(blocking([&] { return m->isReady(); }));
    blocking([&] { return m->cleanup(); });
    EXPECT_EQ(failure([&] { blocking([&] { return m->synthesize("Hello."); }); }), notInitialized);
    const size_t requests = hub.requestsFor("").size();
    blocking([&] { return m->initialize(); });
    EXPECT_EQ(hub.requestsFor("").size(), requests);
    // Without a bound store the synthesizer refuses to run.
    EXPECT_EQ(failure([&] { blocking([&] { return S::synthesize({}, "Hi.", std::string("alba"), 0.7f, 1, false, 50, L::english); }); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
}

TEST_F(PocketTtsEndToEnd, FramesEndAfterTheEndOfSpeechTail) {
    auto m = manager();
    blocking([&] { return m->initialize(); });
    S::ModelStoreContext context{&m->modelStore()};
    // The tiny flow LM signals the end of speech at once: short chunks run 5 frames, long ones 3.
    struct Row {
        const char* text;
        int64_t frames;
    } rows[] = {{"Hello there.", 5}, {"one two three four five six", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto stream = blocking([&] { return S::synthesizeStreaming(context, row.text, std::string("alba"), 0.7f, 5, 50, L::english); });
        std::vector<S::AudioFrame> frames;
        blocking([&]() -> asio::awaitable<void> {
            while (auto f = co_await stream.frames.next()) frames.push_back(std::move(*f));
        });
        ASSERT_EQ(int64_t(frames.size()), row.frames);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].frameIndex, int64_t(i));
            EXPECT_EQ(frames[i].chunkIndex, 0);
            EXPECT_EQ(frames[i].chunkCount, 1);
            EXPECT_FALSE(frames[i].utteranceIndex);
            EXPECT_EQ(frames[i].samples.size(), 1920u);
        }
    }
    EXPECT_EQ(failure([&] { blocking([&] { return S::synthesizeStreaming(context, "x", std::string("alba"), 0.7f, 5, 0, L::english); }); }),
              "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
}

TEST_F(PocketTtsEndToEnd, SeedsDecideTheAudioAndThePostFilterIsOptional) {
    auto m = manager();
    blocking([&] { return m->initialize(); });
    S::setSeedSourceForTesting([] { return uint64_t(77); });
    auto a = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, false); });
    auto b = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, false); });
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(int64_t(a.samples.size()), a.frameCount * 1920);
    EXPECT_FALSE(a.eosStep);
    // Without the filter the samples are the frames: each frame is constant (state sum + latent sum).
    EXPECT_EQ(a.samples[0], a.samples[1919]);
    S::setSeedSourceForTesting({});
    auto c = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, false); });
    auto d = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, false); });
    EXPECT_NE(c.samples, d.samples);  // fresh seeds
    auto filtered = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, true); });
    EXPECT_EQ(filtered.samples.size(), a.samples.size());
    EXPECT_NE(filtered.samples[1], filtered.samples[0]);  // the high-pass reshapes the constant frames
}

TEST_F(PocketTtsEndToEnd, FilesAreReplacedOnlyOnSuccess) {
    auto m = manager();
    const fs::path file = dir / "out.wav";
    writeFile(file, Bytes{'o', 'l', 'd'});
    EXPECT_NE(failure([&] { blocking([&] { return m->synthesizeToFile("Hello there.", file); }); }), "no error");
    EXPECT_EQ(readBytes(file), (Bytes{'o', 'l', 'd'}));  // a failed call keeps the old file

    blocking([&] { return m->initialize(); });
    S::setSeedSourceForTesting([] { return uint64_t(3); });
    blocking([&] { return m->synthesizeToFile("Hello there.", file, std::string("alba")); });
    auto samples = AudioConverter::initWithSampleRate(24000).resampleAudioFile(file);
    EXPECT_EQ(samples.size(), 5u * 1920);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 1.0f, 1e-3);  // peak-normalized
    EXPECT_THROW(blocking([&] { return m->synthesizeToFile("Hello there.", dir / "missing" / "x.wav"); }), fs::filesystem_error);
}

TEST_F(PocketTtsEndToEnd, TheSplitCachePlacementSpeaksToo) {
    auto m = manager(P::ane);
    blocking([&] { return m->initialize(); });
    auto r = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, false); });
    EXPECT_EQ(r.frameCount, 5);
}

TEST_F(PocketTtsEndToEnd, ClonedVoicesAreSavedLoadedAndSpoken) {
    auto m = manager();
    EXPECT_FALSE(blocking([&] { return m->isMimiEncoderDownloaded(); }));
    blocking([&] { return m->initialize(); });
    EXPECT_FALSE(blocking([&] { return m->isMimiEncoderDownloaded(); }));
    EXPECT_EQ(pocketFailure([&] { blocking([&] { return m->modelStore().cloneVoiceFromSamples(std::vector<float>(24000)); }); },
                            PocketTTSError::Kind::modelNotFound),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");

    // One second of generated speech as the prompt.
    S::setSeedSourceForTesting([] { return uint64_t(9); });
    auto spoken = blocking([&] { return m->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, 50, false); });
    std::vector<float> prompt(spoken.samples.begin(), spoken.samples.end());
    prompt.resize(24000, 0.0f);
    auto voice = blocking([&] { return m->cloneVoiceFromSamples(prompt); });
    EXPECT_TRUE(blocking([&] { return m->isMimiEncoderDownloaded(); }));
    EXPECT_EQ(voice.promptLength, 13);
    EXPECT_FALSE(voice.cacheSnapshot);

    const fs::path file = dir / "clone.voice";
    PocketTtsManager::saveVoice(voice, file);
    auto loaded = PocketTtsManager::loadVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 13);
    auto wav = blocking([&] { return m->synthesizeWithVoiceData("Hello there.", loaded); });
    EXPECT_EQ(wav.size(), 44u + 5 * 1920 * 2);  // header and five frames of 16-bit samples

    // From a file, and saved on the way.
    const fs::path audio = dir / "prompt.wav";
    writeFile(audio, AudioWAV::makeData(prompt, false, 24000));
    auto fromFile = blocking([&] { return m->cloneAndSaveVoice(audio, dir / "saved.voice"); });
    EXPECT_EQ(fromFile.promptLength, 13);
    EXPECT_EQ(fs::file_size(dir / "saved.voice"), 13u * 1024 * 4);
    EXPECT_ANY_THROW(blocking([&] { return m->cloneAndSaveVoice(audio, dir / "missing" / "x.voice"); }));
}

TEST_F(PocketTtsEndToEnd, ProjectionFilesMustHoldExactlyTheirValues) {
    auto m = manager();
    for (size_t bytes : {131071u, 131072u, 131073u}) {
        SCOPED_TRACE(bytes);
        writeFile(dir / "p.bin", Bytes(bytes, 0));
        EXPECT_EQ(m->modelStore().readProjectionFloats(dir / "p.bin", 32768).has_value(), bytes == 131072u);
    }
    EXPECT_FALSE(m->modelStore().readProjectionFloats(dir / "none.bin", 32768));
}

TEST_F(PocketTtsEndToEnd, StreamsNeedAnInitializedManager) {
    auto m = manager();
    EXPECT_EQ(pocketFailure([&] { blocking([&] { return m->synthesizeStreaming("Hello."); }); }, PocketTTSError::Kind::modelNotFound),
              "PocketTTS model not initialized");
    blocking([&] { return m->initialize(); });
    EXPECT_ANY_THROW(blocking([&] { return m->synthesizeStreaming("Hello.", std::string("nobody")); }));
    auto stream = blocking([&] { return m->synthesizeStreaming("Hello there."); });
    blocking([&] { return m->cleanup(); });  // a stream handed out runs to its end
    size_t frames = 0;
    blocking([&]() -> asio::awaitable<void> {
        while (co_await stream.frames.next()) ++frames;
    });
    EXPECT_EQ(frames, 5u);
}

}  // namespace
