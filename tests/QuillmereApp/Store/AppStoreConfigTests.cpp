#include <gtest/gtest.h>

#include "ObserverLog.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::StoreHarness;

TEST(AppStoreTest, FreshStoreIsIdleWithDefaults) {
    StoreHarness h;
    EXPECT_EQ(h.store->state().statusMessage, "Ready");
    EXPECT_EQ(h.store->state().displayedFlowState(), AppFlowState::idle);
    EXPECT_EQ(h.store->config(), AppConfig::defaultConfig());
    EXPECT_FALSE(h.store->hasLoadedInitialData());
    EXPECT_EQ(h.store->audioDiagnostics().latest(), AudioProcessingDiagnosticsSnapshot::idle());
    EXPECT_TRUE(h.store->alerts().queue().empty());
}

TEST(AppStoreTest, FlagsNotifyOnlyOnChangeWhileStateNotifiesEveryWrite) {
    StoreHarness h;
    testing::ObserverLog log(*h.store);
    h.store->setHasLoadedInitialData(false);
    EXPECT_EQ(log.total(), 0);
    h.store->setHasLoadedInitialData(true);
    h.store->setHasLoadedInitialData(true);
    EXPECT_EQ(log.count(AppStoreProperty::hasLoadedInitialData), 1);
    h.store->mutateState([](AppRuntimeState&) {});
    h.store->mutateState([](AppRuntimeState&) {});
    EXPECT_EQ(log.count(AppStoreProperty::state), 2);
}

TEST(AppStoreTest, TriggerRawValues) {
    EXPECT_EQ(recordingStartTriggerFromString("wakeWord"), RecordingStartTrigger::wakeWord);
    EXPECT_EQ(recordingStartTriggerFromString("WakeWord"), std::nullopt);
    EXPECT_EQ(recordingStartTriggerFromString(""), std::nullopt);
    for (auto t : {RecordingStartTrigger::menuBar, RecordingStartTrigger::generalHotkey,
                   RecordingStartTrigger::profileHotkey, RecordingStartTrigger::wakeWord})
        EXPECT_EQ(recordingStartTriggerFromString(toString(t)), t);
}

TEST(AppStoreTest, StoreIsNotKeptAliveByItsTasks) {
    StoreHarness h;
    std::weak_ptr<AppStore> weak = h.store;
    h.store->applyBootstrapSnapshot(AppConfig::defaultConfig(), std::nullopt);
    h.store->scheduleConfigSave();
    h.store.reset();
    EXPECT_TRUE(weak.expired());
    // The pending save still writes; nobody is left to show its outcome.
    h.advance(0.3);
    EXPECT_EQ(h.configStore->writes.size(), 1u);
}

void renameActiveProfile(AppStore& store, const std::string& name) {
    store.mutateConfig([&](AppConfig& c) { c.profiles.front().name = name; });
}

AppConfigLoadIssue unreadableIssue() { return AppConfigLoadIssue{AppConfigLoadIssue::Unreadable{}, std::nullopt, {}}; }

// A loaded profile whose remote model is gone gets its local model back; a load issue holds the save back.
TEST(ConfigAutosaveTest, LoadedProfilesAreRepairedAndSavedUnlessTheLoadHadAnIssue) {
    for (const bool withIssue : {false, true}) {
        StoreHarness h;
        AppConfig config = testing::twoProfileConfig();
        config.profiles.front().transcriptionModelSelection =
            TranscriptionModelSelection{TranscriptionModelKind::remote, "6F2A1C3E-0000-4000-8000-000000000001"};
        const std::string localModel = config.profiles.front().selectedModelID;
        h.store->applyBootstrapSnapshot(config, withIssue ? std::optional(unreadableIssue()) : std::nullopt);
        EXPECT_EQ(h.store->config().profiles.front().transcriptionModelSelection,
                  (TranscriptionModelSelection{TranscriptionModelKind::local, localModel}))
            << withIssue;
        h.advance(0.3);
        EXPECT_EQ(h.configStore->writes.size(), withIssue ? 0u : 1u) << withIssue;
    }
}

TEST(ConfigAutosaveTest, TwoEditsGiveOneWriteAfterTheSecond) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    auto start = h.clock->now();
    renameActiveProfile(*h.store, "First");
    EXPECT_TRUE(h.store->scheduleConfigSave());
    h.advance(0.1);
    renameActiveProfile(*h.store, "Second");
    EXPECT_TRUE(h.store->scheduleConfigSave());
    renameActiveProfile(*h.store, "Not saved: changed after the request");
    h.advance(0.29);
    EXPECT_TRUE(h.configStore->writes.empty());
    h.advance(0.01);
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].at - start, 400ms);
    EXPECT_EQ(h.configStore->writes[0].config.profiles.front().name, "Second");
    h.advance(1);
    EXPECT_EQ(h.configStore->writes.size(), 1u);

    // What was written is what a fresh load reads.
    ConfigStore fresh(h.dir / "QuillDb.sqlite");
    auto loaded = quill::runBlocking([&]() -> asio::awaitable<AppConfigLoadResult> { co_return co_await fresh.load(); });
    EXPECT_EQ(loaded.config.profiles.front().name, "Second");
}

TEST(ConfigAutosaveTest, Gate) {
    struct Row {
        const char* name;
        bool bootstrapped;
        bool issue;
        bool loaded;
        bool automatic;
        bool scheduled;
        bool suspendedAfter;
    };
    const Row rows[] = {
        {"before the stored document was read", false, false, false, false, false, false},
        {"suspended, load not finished, user change", true, true, false, false, false, true},
        {"suspended after load, automatic change", true, true, true, true, false, true},
        {"suspended after load, user change lifts it", true, true, true, false, true, false},
        {"not suspended, automatic before load finished", true, false, false, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness h;
        if (row.bootstrapped)
            h.store->applyBootstrapSnapshot(testing::twoProfileConfig(),
                                            row.issue ? std::optional(unreadableIssue()) : std::nullopt);
        h.store->setHasLoadedInitialData(row.loaded);
        EXPECT_EQ(h.store->scheduleConfigSave(row.automatic), row.scheduled);
        EXPECT_EQ(h.store->isConfigAutoSaveSuspended(), row.suspendedAfter);
        h.advance(0.4);
        EXPECT_EQ(h.configStore->writes.size(), row.scheduled ? 1u : 0u);
    }
}

TEST(ConfigAutosaveTest, AutomaticChangeHeldWhileSuspendedIsWrittenWithTheNextUserChange) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), unreadableIssue());
    EXPECT_EQ(h.store->state().lastError, unreadableIssue().userMessage());
    h.store->setHasLoadedInitialData(true);
    h.store->mutateConfig([](AppConfig& c) { c.profiles.pop_back(); });
    EXPECT_FALSE(h.store->scheduleConfigSave(true));
    h.advance(0.5);
    EXPECT_TRUE(h.configStore->writes.empty());
    renameActiveProfile(*h.store, "Edited");
    EXPECT_TRUE(h.store->scheduleConfigSave(false));
    h.advance(0.3);
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].config.profiles.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].config.profiles[0].name, "Edited");
}

TEST(ConfigAutosaveTest, RefusedRequestLeavesTheEarlierSaveRunning) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    renameActiveProfile(*h.store, "Scheduled");
    h.store->scheduleConfigSave(true);
    // A load issue arriving now suspends; the automatic request is refused, the earlier save stays.
    h.store->applyBootstrapSnapshot(h.store->config(), unreadableIssue());
    renameActiveProfile(*h.store, "Refused");
    EXPECT_FALSE(h.store->scheduleConfigSave(true));
    h.advance(0.3);
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].config.profiles.front().name, "Scheduled");
}

TEST(ConfigAutosaveTest, FailedSaveShowsItsErrorAndALaterSuccessKeepsIt) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    h.configStore->failing = true;
    h.store->scheduleConfigSave();
    h.advance(0.3);
    h.settle();
    ASSERT_TRUE(h.store->state().lastError);
    auto error = *h.store->state().lastError;
    EXPECT_TRUE(error.starts_with("Database error: ")) << error;
    h.configStore->failing = false;
    h.store->scheduleConfigSave();
    h.advance(0.3);
    EXPECT_EQ(h.configStore->writes.size(), 2u);
    EXPECT_EQ(h.store->state().lastError, error);
}

TEST(ConfigAutosaveTest, CancelledSaveNeverTouchesTheDatabase) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    renameActiveProfile(*h.store, "Replaced");
    h.store->scheduleConfigSave();
    h.advance(0.2);
    renameActiveProfile(*h.store, "Kept");
    h.store->scheduleConfigSave();
    h.advance(0.3);
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].config.profiles.front().name, "Kept");
}

TEST(ConfigAutosaveTest, FlushWritesAPendingSaveAtOnce) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    auto flush = [&] {
        auto store = h.store;
        auto task = quill::spawn(quill::mainExecutor(), [store]() { return store->flushPendingConfigSave(); });
        h.settle();
        EXPECT_TRUE(task.isDone());
    };
    flush();
    EXPECT_TRUE(h.configStore->writes.empty());
    renameActiveProfile(*h.store, "Changed just before quitting");
    h.store->scheduleConfigSave();
    flush();
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_EQ(h.configStore->writes[0].config.profiles.front().name, "Changed just before quitting");
    h.advance(0.5);
    EXPECT_EQ(h.configStore->writes.size(), 1u);
}

} // namespace
} // namespace quillmere
