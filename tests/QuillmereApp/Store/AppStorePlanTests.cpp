#include <gtest/gtest.h>

#include "ObserverLog.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using testing::StoreHarness;

struct Profiles : StoreHarness {
    Profiles() {
        store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
        store->setHasLoadedInitialData(true);
    }
    const Profile& general() const { return store->config().profiles[0]; }
    const Profile& mail() const { return store->config().profiles[1]; }
};

TEST(ProfileSelectionTest, Rules) {
    Profiles h;
    auto generalID = h.general().id;
    auto mailID = h.mail().id;
    struct Row {
        const char* name;
        std::optional<quill::UUID> hotkeyProfile;
        std::optional<std::string> frontmost;
        quill::UUID expected;
        std::string source;
    };
    const Row rows[] = {
        {"nothing specific", std::nullopt, std::nullopt, generalID, "active"},
        {"claimed application, trimmed", std::nullopt, " org.gnome.Evolution.desktop\n", mailID,
         "frontmostApp:org.gnome.Evolution.desktop"},
        {"claims are case-sensitive", std::nullopt, "org.gnome.evolution.desktop", generalID, "active"},
        {"blank identifier", std::nullopt, "   ", generalID, "active"},
        {"hotkey profile wins over the application", generalID, "org.gnome.Evolution.desktop", generalID,
         "profileHotkey"},
        {"deleted hotkey profile falls through", quill::UUID(), "org.gnome.Evolution.desktop", mailID,
         "frontmostApp:org.gnome.Evolution.desktop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.store->mutateState([&](AppRuntimeState& s) { s.activeProfileHotkeyProfileID = row.hotkeyProfile; });
        auto selection = h.store->selectSessionProfile(row.frontmost);
        EXPECT_EQ(selection.profile.id, row.expected);
        EXPECT_EQ(sourceDescription(selection.source), row.source);
    }
}

TEST(ProfileSelectionTest, FirstClaimantWinsAndStaleActiveIdFallsBackToTheFirstProfile) {
    Profiles h;
    h.store->mutateConfig([](AppConfig& c) {
        c.profiles[0].appBundleIDs = {"org.gnome.Evolution.desktop"};
        c.activeProfileID = quill::UUID();
    });
    EXPECT_EQ(h.store->selectSessionProfile("org.gnome.Evolution.desktop").profile.id, h.general().id);
    EXPECT_EQ(h.store->activeProfile().id, h.general().id);
    EXPECT_EQ(h.store->displayedProfile().id, h.general().id);
}

TEST(ProfileSelectionTest, AssignmentsText) {
    Profiles h;
    h.store->mutateConfig([](AppConfig& c) { c.profiles[1].appBundleIDs = {"z.desktop", "a.desktop"}; });
    EXPECT_EQ(h.store->profileAssignmentsDescription(),
              "\"General\" id=" + h.general().id.uuidString() + " apps=none; \"Mail\" id=" + h.mail().id.uuidString() +
                  " apps=a.desktop|z.desktop");
}

TEST(ProfileSelectionTest, SetActiveProfile) {
    Profiles h;
    h.store->setActiveProfile(quill::UUID());
    EXPECT_EQ(h.store->state().statusMessage, "Ready");
    h.store->mutateState([&](AppRuntimeState& s) { s.activeProfileHotkeyProfileID = h.general().id; });
    h.store->setActiveProfile(h.mail().id);
    EXPECT_EQ(h.store->config().activeProfileID, h.mail().id);
    EXPECT_FALSE(h.store->state().activeProfileHotkeyProfileID);
    EXPECT_EQ(h.store->state().statusMessage, "Active profile: Mail");
    h.advance(0.3);
    EXPECT_EQ(h.configStore->writes.size(), 1u);
}

TEST(TargetResolutionTest, RemoteSelectionAndItsFallback) {
    Profiles h;
    RemoteTranscriptionModel remote;
    remote.name = "Cloud";
    remote.baseURL = "http://127.0.0.1:9";
    remote.modelID = "whisper-1";
    remote.credentialID = "cloud";
    h.store->mutateConfig([&](AppConfig& c) {
        c.remoteTranscriptionModels = {remote};
        c.profiles[0].modelSelectionMode = ModelSelectionMode::manual;
        c.profiles[0].transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::remote, remote.id.uuidString()};
    });
    auto target = h.store->resolvedTranscriptionTarget(h.general());
    ASSERT_FALSE(target.isLocal());
    EXPECT_EQ(target.remoteTarget()->modelID, "whisper-1");
    EXPECT_EQ(h.store->resolvedModelKey(h.general()), "remote:" + remote.id.uuidString());

    h.store->mutateConfig([](AppConfig& c) { c.remoteTranscriptionModels.clear(); });
    EXPECT_EQ(h.store->resolvedTranscriptionTarget(h.general()), ResolvedTranscriptionTarget::local(h.general().selectedModelID));
    h.store->mutateConfig([](AppConfig& c) { c.profiles[0].transcriptionModelSelection->identifier = "not a uuid"; });
    EXPECT_EQ(h.store->resolvedModelKey(h.general()), h.general().selectedModelID);
}

TEST(RecordingPlanTest, Table) {
    const std::string unified = "Brookworks/parakeet-unified-en-0.6b-coreml";
    const std::string nemotron = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
    const std::string nemotron560 = nemotron + "-560ms";
    const std::string other = kDefaultLocalModelID;
    RemoteTranscriptionTarget remote;
    struct Row {
        const char* name;
        ProfileTaskMode mode;
        bool preview;
        std::string language;
        std::optional<ResolvedTranscriptionTarget> target; // none: a remote target
        std::vector<std::string> installed;
        RecordingFinalizationMode finalization;
        std::optional<RealtimePreviewStrategy> strategy;
        std::optional<double> chunkSeconds;
    };
    const Row rows[] = {
        {"file transcription", ProfileTaskMode::fileTranscription, true, "en", ResolvedTranscriptionTarget::local(other), {},
         RecordingFinalizationMode::finalOnly, std::nullopt, std::nullopt},
        {"preview off", ProfileTaskMode::pushToTalk, false, "en", ResolvedTranscriptionTarget::local(other), {},
         RecordingFinalizationMode::fastChunk, std::nullopt, 12.0},
        {"remote", ProfileTaskMode::pushToTalk, true, "en", std::nullopt, {}, RecordingFinalizationMode::fastChunk,
         std::nullopt, 8.0},
        {"english", ProfileTaskMode::pushToTalk, true, "en", ResolvedTranscriptionTarget::local(other), {},
         RecordingFinalizationMode::fastChunk, RealtimePreviewStrategy::brookStreamingEnglishPreview, 12.0},
        {"unified english model", ProfileTaskMode::pushToTalk, true, "en", ResolvedTranscriptionTarget::local(unified), {},
         RecordingFinalizationMode::fastChunk, RealtimePreviewStrategy::parakeetUnifiedEnglishPreview, 12.0},
        {"german with the 560 ms model", ProfileTaskMode::pushToTalk, true, "de", ResolvedTranscriptionTarget::local(other),
         {nemotron560}, RecordingFinalizationMode::fastChunk, RealtimePreviewStrategy::nemotronMultilingualRealtimePreview, 12.0},
        {"german without it", ProfileTaskMode::pushToTalk, true, "de", ResolvedTranscriptionTarget::local(other), {},
         RecordingFinalizationMode::fastChunk, RealtimePreviewStrategy::chunkedModelPreview, 12.0},
        {"automatic language", ProfileTaskMode::pushToTalk, true, "auto", ResolvedTranscriptionTarget::local(other),
         {nemotron560}, RecordingFinalizationMode::fastChunk, RealtimePreviewStrategy::chunkedModelPreview, 12.0},
        {"french on the streaming model", ProfileTaskMode::pushToTalk, true, "fr", ResolvedTranscriptionTarget::local(nemotron),
         {}, RecordingFinalizationMode::fastChunk, RealtimePreviewStrategy::chunkedModelPreview, 8.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Profiles h;
        std::vector<ModelDescriptor> installed;
        for (const auto& id : row.installed) installed.push_back(ModelDescriptor{.id = id});
        h.store->modelLibrary().applyCatalogSnapshot({}, installed);
        h.store->mutateConfig([](AppConfig& c) { c.realtimeChunking.silenceThreshold = 0.05; });
        Profile profile = h.general();
        profile.taskMode = row.mode;
        profile.realtimePreviewEnabled = row.preview;
        profile.preferredLanguage = row.language;
        auto target = row.target.value_or(ResolvedTranscriptionTarget::remote(remote));
        auto language = AppStore::transcriptionLanguageCode(profile);
        EXPECT_EQ(language, row.language == "auto" ? std::nullopt : std::optional(row.language));
        auto plan = h.store->makeRecordingPlan(profile, target, language);
        EXPECT_EQ(plan.finalizationMode, row.finalization);
        EXPECT_EQ(plan.previewOptions ? std::optional(plan.previewOptions->previewStrategy) : std::nullopt, row.strategy);
        EXPECT_EQ(plan.fastChunkOptions ? std::optional(plan.fastChunkOptions->targetChunkDurationSeconds) : std::nullopt,
                  row.chunkSeconds);
        if (plan.fastChunkOptions) {
            EXPECT_EQ(plan.fastChunkOptions->hardMaxChunkDurationSeconds, 60.0);
            EXPECT_EQ(plan.fastChunkOptions->silenceThreshold, 0.05);
            EXPECT_EQ(plan.fastChunkOptions->languageCode, language);
        }
        if (plan.previewOptions) {
            EXPECT_EQ(plan.previewOptions->languageCode, language);
        }
    }
}

TEST(SessionLanguageTest, CodesAndPickerSections) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"Auto", std::nullopt}, {"", std::nullopt}, {"auto", std::nullopt}, {"English", "en"}, {" DE ", "de"}};
    for (const auto& [preferred, expected] : rows) {
        Profile profile;
        profile.preferredLanguage = preferred;
        EXPECT_EQ(AppStore::transcriptionLanguageCode(profile), expected) << preferred;
    }
    auto sections = AppStore::languagePickerSections({});
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].title, "Auto");
    std::vector<TranscriptionLanguage> languages;
    for (auto code : {"auto", "fr", "en", "en", "de"}) languages.emplace_back(code);
    sections = AppStore::languagePickerSections(languages);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].title, "Recommended");
    std::vector<std::string> codes;
    for (const auto& option : sections[1].options) codes.push_back(option.language.rawValue());
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "fr", "de"}));
}

TEST(HoldModeTest, EnableOnlyWhileRecordingAndOnce) {
    Profiles h;
    testing::ObserverLog log(*h.store);
    h.store->enableHoldMode("Hold mode enabled. Release the hotkey to keep recording.");
    h.store->cancelHoldModeTimer();
    EXPECT_EQ(log.total(), 0);
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    h.settle();
    h.store->enableHoldMode("first");
    h.store->enableHoldMode("second");
    EXPECT_EQ(h.store->state().statusMessage, "first");
}

TEST(ProjectionTest, ElapsedTimeAndRefreshKeepsARunningPreview) {
    Profiles h;
    h.store->mutateConfig([](AppConfig& c) { c.profiles[0].preferredLanguage = "en"; });
    EXPECT_EQ(h.store->displayedRecordingElapsedSeconds(), 0);
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    h.settle();
    h.clock->advanceBy(std::chrono::milliseconds(2500));
    EXPECT_DOUBLE_EQ(h.store->displayedRecordingElapsedSeconds(), 2.5);
    h.store->recordingPresentation().setRealtimePreviewText("partial");
    h.store->refreshDisplayedSessionState();
    EXPECT_EQ(h.store->recordingPresentation().realtimePreviewText(), "partial");
    auto id = *h.store->state().displayedSessionID;
    h.store->markSessionFinalizing(id, true);
    EXPECT_EQ(h.store->state().inFlightSessions.at(id).phase, SessionRuntimePhase::recording);
    EXPECT_EQ(h.store->state().statusMessage, "Finalizing recording...");
    h.store->handleSessionEvent({SessionEvent::StageChanged{id, TranscriptionStage::preparingAudio}});
    EXPECT_EQ(h.store->displayedRecordingElapsedSeconds(), 0);
    h.store->discardSession(id);
    EXPECT_FALSE(h.store->state().displayedSessionID);
    EXPECT_FALSE(h.store->recordingPresentation().sessionID());
}

} // namespace
} // namespace quillmere
