#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "QuillmereApp/Pages/Diagnostics/DiagnosticsPageModel.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

ModelDescriptor model(std::string id, std::int64_t size = 0) {
    ModelDescriptor m;
    m.id = std::move(id);
    m.name = m.id;
    m.sizeBytes = size;
    return m;
}

std::vector<std::string> titles(const std::vector<diagnostics::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.title);
    return out;
}

TEST(DiagnosticsModel, DownloadableCountsAvailableModelsThatAreNotInstalled) {
    struct Case { const char* name; std::vector<std::string> available; std::vector<std::string> installed; std::int64_t count; };
    const std::vector<Case> cases = {
        {"none installed", {"a", "b", "c"}, {}, 3},
        {"one installed", {"a", "b", "c"}, {"b"}, 2},
        {"all installed", {"a", "b"}, {"a", "b"}, 0},
        // An installed model the catalog dropped used to lower the count below what can be downloaded.
        {"installed outside the catalog", {"a", "b"}, {"x", "y"}, 2},
        {"more installed than available", {"a"}, {"a", "x", "y"}, 0},
        {"empty catalog", {}, {"x"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<ModelDescriptor> available, installed;
        for (const auto& id : c.available) available.push_back(model(id));
        for (const auto& id : c.installed) installed.push_back(model(id));
        EXPECT_EQ(diagnostics::downloadableModelCount(available, installed), c.count) << c.name;
    }
}

TEST(DiagnosticsModel, NumberFormats) {
    testing::ScopedUSLocale locale;
    struct Percent { double value; const char* text; };
    for (const auto& c : {Percent{0, "0%"}, Percent{0.125, "13%"}, Percent{0.005, "1%"}, Percent{1.3, "100%"},
                          Percent{-0.2, "0%"}})
        EXPECT_EQ(diagnostics::percentText(c.value), c.text) << c.value;
    EXPECT_EQ(diagnostics::secondsText(1.5), "1.50s");
    EXPECT_EQ(diagnostics::secondsText(0), "0.00s");
    struct Size { std::int64_t bytes; const char* text; };
    for (const auto& c : {Size{0, "0 bytes"}, Size{1, "1 byte"}, Size{999, "999 bytes"}, Size{1'000, "1 kB"},
                          Size{1'234'567, "1.2 MB"}, Size{2'500'000'000, "2.5 GB"}})
        EXPECT_EQ(diagnostics::fileSizeText(c.bytes), c.text) << c.bytes;
}

TEST(DiagnosticsModel, FlowLabels) {
    using F = AppFlowState;
    struct Case { F flow; const char* label; };
    for (const auto& c : {Case{F::idle, "Idle"}, Case{F::recording, "Recording"}, Case{F::transcribing, "Transcribing"},
                          Case{F::postProcessing, "Cleanup"}, Case{F::delivering, "Delivering"},
                          Case{F::completed, "Completed"}, Case{F::error, "Error"}})
        EXPECT_EQ(diagnostics::flowLabel(c.flow), c.label);
}

TEST(DiagnosticsModel, IdleSnapshotTilesAndGraph) {
    const auto& idle = AudioProcessingDiagnosticsSnapshot::idle();
    std::vector<std::string> values;
    for (const auto& tile : diagnostics::audioTiles(idle)) values.push_back(tile.value);
    EXPECT_EQ(values, (std::vector<std::string>{"Idle", "Silent", "Silero", "Disabled", "No sample", "No event", "None",
                                                "None", "0 preview / 0 fast", "No chunk"}));
    EXPECT_EQ(diagnostics::graphTitle(idle), "No active recording");
    EXPECT_EQ(diagnostics::levelText(idle), "Level 0%");

    auto g = diagnostics::graphGeometry(idle, {}, 500, 100);
    EXPECT_NEAR(g.speechThresholdY, 100 - 8.4, 1e-9);
    EXPECT_NEAR(g.silenceBoundaryY, 100 - 7.2, 1e-9);
    EXPECT_TRUE(g.levelLine.empty());
    EXPECT_TRUE(g.speechBands.empty());
}

TEST(DiagnosticsModel, TilesOfABusySnapshot) {
    auto s = AudioProcessingDiagnosticsSnapshot::idle();
    s.captureMode = "Microphone";
    s.isLikelySpeech = true;
    s.boundaryMode = RealtimeChunkBoundaryMode::levelOnly;
    s.isSileroEnabled = true;
    s.latestSileroProbability = 0.125;
    s.latestSpeechEvent = AudioProcessingSpeechEvent::speechStart;
    s.activePreviewChunkDuration = 1.5;
    s.emittedPreviewChunkCount = 3;
    s.emittedFastChunkCount = 2;
    s.latestChunkCloseReason = RealtimeChunkCloseReason::speechEnd;
    std::vector<std::string> values;
    for (const auto& tile : diagnostics::audioTiles(s)) values.push_back(tile.value);
    EXPECT_EQ(values, (std::vector<std::string>{"Microphone", "Speaking", "Level only", "Enabled", "13%", "Speech start",
                                                "1.50s", "None", "3 preview / 2 fast", "Speech end \u00B7 None"}));
    s.isSileroProcessing = true;
    s.latestChunkCloseReason = RealtimeChunkCloseReason::degradedLevelOnly;
    s.latestChunkDuration = 0.25;
    EXPECT_EQ(diagnostics::audioTiles(s)[3].value, "Processing");
    EXPECT_EQ(diagnostics::audioTiles(s)[9].value, "Level-only \u00B7 0.25s");
}

TEST(DiagnosticsModel, GraphSpreadsTheHistoryOverTheWidth) {
    auto quiet = AudioProcessingDiagnosticsSnapshot::idle();
    auto loud = quiet;
    loud.level = 1.3;
    loud.isLikelySpeech = true;

    EXPECT_TRUE(diagnostics::graphGeometry(quiet, {loud}, 300, 100).levelLine.empty()); // one sample: nothing

    auto two = diagnostics::graphGeometry(quiet, {quiet, loud}, 300, 100);
    ASSERT_EQ(two.levelLine.size(), 2u);
    EXPECT_EQ(two.levelLine[0].x, 0);
    EXPECT_EQ(two.levelLine[0].y, 100);
    EXPECT_EQ(two.levelLine[1].x, 300);
    EXPECT_EQ(two.levelLine[1].y, 0); // above 1 sits on the top edge
    ASSERT_EQ(two.speechBands.size(), 1u);
    EXPECT_EQ(two.speechBands[0].width, 300);

    std::vector<AudioProcessingDiagnosticsSnapshot> many(1001, loud);
    auto dense = diagnostics::graphGeometry(quiet, many, 250, 100);
    EXPECT_EQ(dense.levelLine.back().x, 250);
    for (const auto& band : dense.speechBands) EXPECT_EQ(band.width, 2);
}

class DiagnosticsStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.onboardingCompleted = true;
        harness.store->applyBootstrapSnapshot(config, std::nullopt);
        harness.settle();
    }
    testing::StoreHarness harness;
};

TEST_F(DiagnosticsStore, SnapshotRowsDescribeTheLibraryAndTheActiveProfile) {
    testing::ScopedUSLocale locale;
    auto& store = *harness.store;
    auto rows = diagnostics::snapshotRows(store);
    ASSERT_EQ(titles(rows), (std::vector<std::string>{"Available models", "Installed models", "Downloadable models",
                                                      "Shared storage", "Use case", "Language", "Recommended model",
                                                      "Model catalog", "Save settings"}));
    EXPECT_EQ(rows[1].value, "0");
    EXPECT_EQ(rows[3].value, "0 bytes");
    EXPECT_EQ(rows[4].value, "Quick dictation");
    EXPECT_EQ(rows[6].value, "No model");

    store.modelLibrary().applyCatalogSnapshot({model("a"), model("b")}, {model("b", 1'500'000), model("x", 500'000)});
    rows = diagnostics::snapshotRows(store);
    EXPECT_EQ(rows[0].value, "2");
    EXPECT_EQ(rows[1].value, "2");
    EXPECT_EQ(rows[2].value, "1");
    EXPECT_EQ(rows[3].value, "2 MB");

    const auto id = store.activeProfile().id;
    store.updateProfile(id, [](Profile& p) { p.preferredLanguage = ""; p.taskMode = ProfileTaskMode::fileTranscription; });
    rows = diagnostics::snapshotRows(store);
    EXPECT_EQ(rows[4].value, "Audio file transcription");
    EXPECT_EQ(rows[5].value, "Auto");

    RemoteTranscriptionModel remote;
    remote.name = "Remote";
    remote.modelID = "whisper-1";
    remote.baseURL = "http://127.0.0.1:9/v1";
    store.upsertRemoteTranscriptionModel(remote);
    store.setProfileRemoteTranscriptionModel(id, remote.id);
    ASSERT_EQ(store.resolvedModelKey(store.activeProfile()), "remote:" + remote.id.uuidString());
    EXPECT_EQ(diagnostics::snapshotRows(store)[6].value, "No model");
}

TEST_F(DiagnosticsStore, LastErrorRowComesAndGoes) {
    auto& store = *harness.store;
    EXPECT_EQ(titles(diagnostics::diagnosticsRows(store)),
              (std::vector<std::string>{"Current flow", "Status", "Onboarding"}));
    store.setLastError("Catalog download failed");
    auto rows = diagnostics::diagnosticsRows(store);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].title, "Last error");
    EXPECT_EQ(rows[3].value, "Catalog download failed");
    EXPECT_EQ(rows[0].value, "Idle");
    store.setLastError(std::nullopt);
    EXPECT_EQ(diagnostics::diagnosticsRows(store).size(), 3u);
}

TEST_F(DiagnosticsStore, ResetOnboardingSavesActivatesAndPostsInOrder) {
    auto& store = *harness.store;
    std::vector<std::string> calls;
    store.addObserver([&](AppStoreProperty p) {
        if (p == AppStoreProperty::config) calls.push_back(store.config().onboardingCompleted ? "config:true" : "config:false");
    });
    const auto writesBefore = harness.configStore->writes.size();
    diagnostics::resetOnboarding(store, [&] { calls.push_back("activate"); },
                                 [&](std::string_view name) { calls.emplace_back(name); });
    EXPECT_EQ(calls, (std::vector<std::string>{"config:false", "activate", "QuillmereOpenOnboarding"}));
    harness.advance(0.5); // the debounced save
    ASSERT_GT(harness.configStore->writes.size(), writesBefore);
    EXPECT_FALSE(harness.configStore->writes.back().config.onboardingCompleted);
    EXPECT_EQ(store.config().profiles.size(), 2u); // nothing else is reset
}

} // namespace
} // namespace quillmere
