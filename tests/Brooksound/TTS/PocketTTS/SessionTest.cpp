#include <gtest/gtest.h>

#include "Brooksound/TTS/PocketTTS/PocketTtsManager.hpp"
#include "PocketFixtures.hpp"
#include "PocketHubFixture.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace S = brooksound::PocketTtsSynthesizer;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;

namespace {

std::vector<S::AudioFrame> readAll(const quill::Channel<S::AudioFrame>& frames) {
    std::vector<S::AudioFrame> out;
    blocking([&]() -> asio::awaitable<void> {
        while (auto f = co_await frames.next()) out.push_back(std::move(*f));
    });
    return out;
}

class PocketTtsSessions : public PocketPackHub, public ::testing::WithParamInterface<P> {
protected:
    std::unique_ptr<PocketTtsManager> manager() {
        auto m = std::make_unique<PocketTtsManager>("alba", L::english, dir.path(), PocketTtsPrecision::fp16, GetParam());
        blocking([&] { return m->initialize(); });
        return m;
    }
};

TEST_P(PocketTtsSessions, TextsBecomeUtterancesOfOneStream) {
    auto m = manager();
    auto session = blocking([&] { return m->makeSession(std::nullopt, uint64_t(4)); });
    session->enqueue("Hello there.");
    session->enqueue("  \n ");  // blank: no frames, no utterance
    session->enqueue("one two three four five six");
    session->finish();
    session->enqueue("too late");
    auto frames = readAll(session->frames());
    ASSERT_EQ(frames.size(), 5u + 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool first = i < 5;
        EXPECT_EQ(frames[i].utteranceIndex, first ? 0 : 1);
        EXPECT_EQ(frames[i].frameIndex, int64_t(first ? i : i - 5));
        EXPECT_EQ(frames[i].chunkIndex, 0);
        EXPECT_EQ(frames[i].chunkCount, 1);
        EXPECT_EQ(frames[i].samples.size(), 1920u);
    }
    // The same seed gives the same audio.
    auto again = blocking([&] { return m->makeSession(std::nullopt, uint64_t(4)); });
    again->enqueue("Hello there.");
    again->finish();
    auto repeat = readAll(again->frames());
    ASSERT_EQ(repeat.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(repeat[i].samples, frames[i].samples);
}

TEST_P(PocketTtsSessions, EmptySessionsEndAtOnce) {
    auto m = manager();
    auto finished = blocking([&] { return m->makeSession(); });
    finished->finish();
    EXPECT_TRUE(readAll(finished->frames()).empty());
    auto cancelled = blocking([&] { return m->makeSession(); });
    blocking([&] { return cancelled->cancel(); });
    EXPECT_TRUE(cancelled->generationTask().isDone());
    cancelled->enqueue("Hello there.");
    EXPECT_TRUE(readAll(cancelled->frames()).empty());
}

TEST_P(PocketTtsSessions, ClonedVoicesSpeakThroughSessions) {
    auto m = manager();
    std::vector<float> prompt(24000, 0.25f);
    auto voice = blocking([&] { return m->cloneVoiceFromSamples(prompt); });
    ASSERT_EQ(voice.promptLength, 13);
    auto session = blocking([&] { return m->makeSessionWithVoiceData(voice, uint64_t(1)); });
    session->enqueue("Hello there.");
    session->enqueue("Hi again.");
    session->finish();
    auto frames = readAll(session->frames());
    EXPECT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames.back().utteranceIndex, 1);
    // Batch synthesis takes the same road.
    auto wav = blocking([&] { return m->synthesizeWithVoiceData("Hello there.", voice); });
    EXPECT_EQ(wav.size(), 44u + 5 * 1920 * 2);
}

INSTANTIATE_TEST_SUITE_P(Placements, PocketTtsSessions, ::testing::Values(P::gpu, P::ane, P::aneState),
                         [](const auto& info) { return rawValue(info.param) == "ane-state" ? std::string("aneState") : rawValue(info.param); });

}  // namespace
