// The per-source session: shared batch models loaded once, one recognizer per source, serialized
// creates, removal and cleanup.
#include <gtest/gtest.h>

#include "../ASR/TinyAsrFamily.hpp"
#include "../Models/FakeHub.hpp"
#include "Brooksound/ASR/Live/SlidingWindowAsrSession.hpp"
#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"
#include "LiveTestSupport.hpp"
#include "NemotronRepository.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using asrtest::await;

namespace {

struct SessionFixture : ::testing::Test {
    quill::testing::TempDir dir{"wt-cluster-session-"};
    quill::testing::FakeHub hub;  // nothing is published: a download attempt fails
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};

    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path());
        asrtest::writeTinyFamily(AsrModels::defaultCacheDirectory(AsrModelVersion::v3),
                                 asrtest::cycleOptions(AsrModelVersion::v3));
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }
};

std::vector<std::string> sessionLines(const quill::testing::LogCapture& logs) {
    return logs.lines("SlidingWindowSession");
}

TEST_F(SessionFixture, OneManagerPerSourceOverSharedModels) {
    quill::testing::LogCapture logs;
    auto session = std::make_shared<SlidingWindowAsrSession>();
    auto mic = await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    auto again = await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::lowLatency()));
    EXPECT_EQ(mic, again);
    EXPECT_EQ(logs.count("Stream already exists for source: microphone. Returning existing stream."), 1u);
    auto system = await(session->createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()));
    EXPECT_NE(system, mic);
    EXPECT_EQ(logs.count("Loading ASR models for session..."), 1u);
    EXPECT_EQ(logs.count("Models already loaded, skipping initialization"), 0u);
    EXPECT_EQ(await(session->streams()).size(), 2u);
    EXPECT_EQ(await(session->getStream(AudioSource::system)), system);
    // The managers are started and recognize on their own.
    auto clip = asrtest::cycle(4).samples;
    system->streamAudio(livetest::monoBuffer(clip));
    EXPECT_EQ(await(system->finish()), "hello world w3");
    EXPECT_EQ(await(mic->audioSource()), AudioSource::microphone);
    await(session->cleanup());
}

TEST_F(SessionFixture, InvalidGeometryStoresNothing) {
    auto session = std::make_shared<SlidingWindowAsrSession>();
    SlidingWindowAsrConfig config;
    config.rightContextSeconds = 2.1;
    EXPECT_THROW(await(session->createStream(AudioSource::microphone, config)), SlidingWindowAsrError);
    EXPECT_EQ(await(session->getStream(AudioSource::microphone)), nullptr);
    // The models stay loaded; a valid configuration then works.
    EXPECT_NE(await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig())), nullptr);
    await(session->cleanup());
}

TEST_F(SessionFixture, MissingModelsFailTheCreate) {
    std::filesystem::remove_all(AsrModels::defaultCacheDirectory(AsrModelVersion::v3));
    auto session = std::make_shared<SlidingWindowAsrSession>();
    EXPECT_ANY_THROW(await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig())));
    EXPECT_TRUE(await(session->streams()).empty());
}

TEST_F(SessionFixture, RemoveStreamCancelsAKnownManagerOnly) {
    quill::testing::LogCapture logs;
    auto session = std::make_shared<SlidingWindowAsrSession>();
    await(session->removeStream(AudioSource::system));
    for (const auto& line : sessionLines(logs)) EXPECT_EQ(line.find("Removed"), std::string::npos) << line;
    auto mic = await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    await(session->removeStream(AudioSource::microphone));
    EXPECT_TRUE(logs.contains("Removed stream for source: microphone"));
    EXPECT_TRUE(logs.contains("SlidingWindowAsrManager cancelled"));
    EXPECT_TRUE(livetest::eventually([&] { return !await(mic->counters()).recognitionRunning; }));
    EXPECT_EQ(await(session->getStream(AudioSource::microphone)), nullptr);
}

TEST_F(SessionFixture, CleanupOfAnEmptySessionLogsFirstAndLastLine) {
    quill::testing::LogCapture logs;
    auto session = std::make_shared<SlidingWindowAsrSession>();
    await(session->cleanup());
    EXPECT_EQ(sessionLines(logs), (std::vector<std::string>{"Created new SlidingWindowAsrSession",
                                                            "Cleaning up SlidingWindowAsrSession...",
                                                            "SlidingWindowAsrSession cleanup complete"}));
}

TEST_F(SessionFixture, CleanupCancelsStreamsAndForgetsTheModels) {
    quill::testing::LogCapture logs;
    auto session = std::make_shared<SlidingWindowAsrSession>();
    auto mic = await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    await(session->cleanup());
    EXPECT_TRUE(logs.contains("Cancelled stream for source: microphone"));
    EXPECT_TRUE(await(session->streams()).empty());
    // Usable again: the next create loads the models anew.
    await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    EXPECT_EQ(logs.count("Loading ASR models for session..."), 2u);
    await(session->cleanup());
}

TEST_F(SessionFixture, OverlappingCreatesForOneSourceShareTheFirstManager) {
    quill::testing::LogCapture logs;
    auto session = std::make_shared<SlidingWindowAsrSession>();
    auto create = [session]() -> asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> {
        co_return co_await session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    };
    auto a = quill::spawn(create);
    auto b = quill::spawn(create);
    auto c = quill::spawn(create);
    auto first = a.get();
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(c.get(), first);
    EXPECT_EQ(logs.count("Creating new stream for source: microphone"), 1u);
    EXPECT_EQ(logs.count("Loading ASR models for session..."), 1u);
    await(session->cleanup());
}

TEST_F(SessionFixture, EnginesAreLoadedOncePerSourceAndResetAtCleanup) {
    mltest::TinyVariantOptions o;
    livetest::publishNemotronRepository(hub, Repo::nemotronStreaming560, dir / "repository", o);
    quill::testing::LogCapture logs;
    auto session = std::make_shared<SlidingWindowAsrSession>();
    auto engine = await(session->createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system));
    ASSERT_TRUE(std::dynamic_pointer_cast<StreamingNemotronAsrManager>(engine));
    EXPECT_TRUE(logs.contains("Creating Nemotron 0.6B (560ms) engine for source: system"));
    // Another variant for the same source returns the first engine.
    EXPECT_EQ(await(session->createEngine(StreamingModelVariant::nemotron2240ms, AudioSource::system)), engine);
    EXPECT_TRUE(logs.contains("Engine already exists for source: system. Returning existing engine."));
    await(engine->appendAudio(livetest::monoBuffer(mltest::tone(mltest::kToneHello, 56 * 160))));
    EXPECT_EQ(await(engine->finish()), "hello");
    await(engine->appendAudio(livetest::monoBuffer(mltest::tone(mltest::kToneWorld, 56 * 160))));
    await(session->cleanup());
    EXPECT_TRUE(logs.contains("Reset engine for source: system"));
    // The reset dropped the buffered audio.
    EXPECT_EQ(await(engine->finish()), "");
    EXPECT_EQ(await(session->getEngine(AudioSource::system)), nullptr);
}

TEST_F(SessionFixture, EngineFailureStoresNothing) {
    auto session = std::make_shared<SlidingWindowAsrSession>();
    // Nothing is on the hub: the streaming recognizer cannot load.
    EXPECT_ANY_THROW(await(session->createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system)));
    EXPECT_EQ(await(session->getEngine(AudioSource::system)), nullptr);
    quill::testing::LogCapture logs;
    await(session->removeEngine(AudioSource::system));
    EXPECT_FALSE(logs.contains("Removed engine"));
}

}  // namespace
