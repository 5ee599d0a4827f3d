// The store driving the real session coordinator: the tiny model family through the engine's routing, the real
// configuration and history stores on a temporary database, the fake hotkey service.
#include <gtest/gtest.h>

#include "../Coordinator/TinyDictation.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

struct OverRealCoordinator {
    // A file-transcription profile records with the standard capture, a push-to-talk one with the managed
    // capture and its fast chunks.
    explicit OverRealCoordinator(ProfileTaskMode taskMode = ProfileTaskMode::fileTranscription) {
        auto config = testing::twoProfileConfig();
        config.profiles[0].selectedModelID = testing::kTinyDictationModel;
        config.profiles[0].taskMode = taskMode;
        h.store->applyBootstrapSnapshot(config, std::nullopt);
        h.store->setHasLoadedInitialData(true);
        h.store->registerHotkeys();
        h.settle();
    }
    // Runs the main loop, moving virtual time in small steps, until `done` holds or the work stops short.
    bool runUntil(const std::function<bool()>& done) {
        for (int round = 0; round < 3000 && !done(); ++round) {
            h.clock->advanceBy(10ms);
            h.main->runUntil(done, 20ms);
            h.settle();
        }
        return done();
    }

    quill::testing::TempDir dir{"store-coordinator-"};
    testing::TinyDictation bindings{dir.path(), false};
    testing::StoreHarness h{[this](std::shared_ptr<quill::VirtualClock> clock) {
        return std::static_pointer_cast<SessionCoordinating>(bindings.makeCoordinator(std::move(clock)));
    }};
};

TEST(StoreOverCoordinatorTest, HotkeyDictationGivesTheKnownWords) {
    OverRealCoordinator t;
    auto& h = t.h;
    const auto key = h.store->config().pushToTalkHotkey;
    h.hotkeys->press(key);
    ASSERT_TRUE(t.runUntil([&] { return h.store->state().displayedFlowState() == AppFlowState::recording; }));
    ASSERT_EQ(h.store->state().inFlightSessions.size(), 1u);
    const auto id = h.store->state().inFlightSessions.begin()->first;
    h.advance(1.5);
    h.hotkeys->release(key);
    ASSERT_TRUE(t.runUntil([&] { return h.historyRows().size() == 1u; }));
    ASSERT_TRUE(t.runUntil([&] { return h.store->state().displayedFlowState() != AppFlowState::recording &&
                                        h.store->state().displayedFlowState() != AppFlowState::transcribing; }));

    const auto& runtime = h.store->state().inFlightSessions.at(id);
    EXPECT_EQ(runtime.phase, SessionRuntimePhase::completed);
    EXPECT_EQ(runtime.rawTranscript, "hello world");
    EXPECT_NE(runtime.processedTranscript.find("ello world"), std::string::npos) << runtime.processedTranscript;
    EXPECT_EQ(t.bindings.delivered(), std::vector<std::string>{runtime.processedTranscript});
    const auto rows = h.historyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].rawTranscript, "hello world");
    EXPECT_EQ(rows[0].deliveryStatus, "Inserted");
    EXPECT_EQ(rows[0].profileName, "General");
    EXPECT_EQ(h.store->state().statusMessage, "Inserted");
    EXPECT_FALSE(h.store->state().isBusy);

    // A profile rename is written 0.3 s later and a fresh load reads it back.
    const auto before = h.configStore->writes.size();
    h.store->mutateConfig([](AppConfig& c) { c.profiles.front().name = "Renamed"; });
    EXPECT_TRUE(h.store->scheduleConfigSave());
    h.advance(0.29);
    EXPECT_EQ(h.configStore->writes.size(), before);
    h.advance(0.02);
    ASSERT_EQ(h.configStore->writes.size(), before + 1);
    ConfigStore fresh(h.dir / "QuillDb.sqlite");
    auto loaded = quill::runBlocking([&]() -> asio::awaitable<AppConfigLoadResult> { co_return co_await fresh.load(); });
    EXPECT_EQ(loaded.config.profiles.front().name, "Renamed");
}

TEST(StoreOverCoordinatorTest, PushToTalkDictationFinishesThroughTheFastChunkRoad) {
    OverRealCoordinator t(ProfileTaskMode::pushToTalk);
    auto& h = t.h;
    const auto key = h.store->config().pushToTalkHotkey;
    h.hotkeys->press(key);
    ASSERT_TRUE(t.runUntil([&] { return h.store->state().displayedFlowState() == AppFlowState::recording; }));
    h.advance(1.5);
    h.hotkeys->release(key);
    ASSERT_TRUE(t.runUntil([&] { return h.historyRows().size() == 1u; }));
    const auto rows = h.historyRows();
    EXPECT_EQ(rows[0].rawTranscript, "hello world");
    EXPECT_EQ(rows[0].deliveryStatus, "Inserted");
    // The whole clip was flushed at the stop: a 2 s recording is finished by one pass over its audio.
    auto store = h.history->real();
    const auto id = rows[0].id;
    auto trace = quill::spawn(quill::mainExecutor(), [store, id]() { return store->recordingTrace(id); });
    ASSERT_TRUE(h.main->runUntil([&] { return trace.isDone(); }));
    ASSERT_TRUE(trace.get());
    EXPECT_EQ(trace.get()->finalPath, "shortFullPass");
    EXPECT_EQ(t.bindings.delivered().size(), 1u);
}

} // namespace
} // namespace quillmere
