#include <gtest/gtest.h>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using modellibtest::model;
using testing::StoreHarness;

const std::string kEnglish = "Brookworks/parakeet-tdt-0.6b-v2-coreml";
const std::string kMulti = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
const std::string kHidden = "Brookworks/parakeet-tdt-ctc-110m-coreml";
const std::string kUnified = "Brookworks/parakeet-unified-en-0.6b-coreml";
const std::string kNemotron = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
const std::string kNemotron560 = kNemotron + "-560ms";
const std::string kCleanup = "mlx-community/Qwen3.5-0.8B-MLX-4bit";

// The library's descriptors of the fixture: an English-only model, a multilingual one, the hidden one,
// the two preview models and a cleanup model.
ModelDescriptor descriptor(const std::string& id) {
    if (id == kEnglish) return model(kEnglish, "English", ModelUseCase::englishAccuracy, {"en"});
    if (id == kMulti) return model(kMulti, "Multi", ModelUseCase::coreMultilingual, {"auto", "en", "de", "fr"});
    if (id == kHidden) return model(kHidden, "Tiny", ModelUseCase::fastDownload, {"en"});
    if (id == kUnified) return model(kUnified, "Unified", ModelUseCase::englishAccuracy, {"en"});
    if (id == kCleanup) return model(kCleanup, "Cleanup", ModelUseCase::cleanupPostProcessing, {"en"});
    return model(id, id, ModelUseCase::general, {"auto", "en", "de", "fr"});
}

std::vector<ModelDescriptor> descriptors(const std::vector<std::string>& ids) {
    std::vector<ModelDescriptor> out;
    for (const auto& id : ids) out.push_back(descriptor(id));
    return out;
}

struct Library : StoreHarness {
    Library() {
        modellibtest::pinLocale();
        store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
        store->setHasLoadedInitialData(true);
    }
    void catalog(const std::vector<std::string>& available, const std::vector<std::string>& installed) {
        store->modelLibrary().applyCatalogSnapshot(descriptors(available), descriptors(installed));
    }
    const Profile& general() const { return store->config().profiles[0]; }
    // A manual profile whose selection names a local model.
    Profile manual(const std::string& modelID, const std::string& language) const {
        Profile profile = general();
        profile.modelSelectionMode = ModelSelectionMode::manual;
        profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, modelID};
        profile.selectedModelID = modelID;
        profile.preferredLanguage = language;
        return profile;
    }
    RemoteTranscriptionModel addRemote(RemoteTranscriptionProvider provider = RemoteTranscriptionProvider::openAI) {
        RemoteTranscriptionModel remote;
        remote.name = "Cloud";
        remote.provider = provider;
        remote.baseURL = "http://127.0.0.1:9";
        remote.modelID = "whisper-1";
        remote.credentialID = "cloud";
        store->mutateConfig([&](AppConfig& c) { c.remoteTranscriptionModels.push_back(remote); });
        return remote;
    }
    static Profile remoteSelection(Profile profile, const std::string& identifier) {
        profile.modelSelectionMode = ModelSelectionMode::manual;
        profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::remote, identifier};
        return profile;
    }
};

TEST(TargetResolutionTest, LocalFallbacks) {
    struct Row {
        const char* name;
        ModelSelectionMode mode;
        std::optional<TranscriptionModelSelection> selection;
        std::string selectedModelID;
        std::string language;
        std::vector<std::string> available;
        std::vector<std::string> installed;
        std::string expected;
    };
    using Kind = TranscriptionModelKind;
    const Row rows[] = {
        {"automatic language keeps a known manual model", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, kEnglish}, kEnglish, "auto", {kEnglish, kMulti}, {}, kEnglish},
        {"german profile, english-only model, german recommendation", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, kEnglish}, kEnglish, "de", {kEnglish, kMulti}, {}, kMulti},
        {"german profile, english-only model, nothing speaks german", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, kEnglish}, kEnglish, "de", {kEnglish}, {}, kEnglish},
        {"manual model the library does not list resolves like automatic", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, "vendor/unknown"}, kEnglish, "en", {kEnglish, kMulti}, {}, kMulti},
        {"only installed counts as known", ModelSelectionMode::manual, TranscriptionModelSelection{Kind::local, kEnglish},
         kMulti, "en", {kMulti}, {kEnglish}, kEnglish},
        {"hidden manual model replaced by the recommendation", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, kHidden}, kHidden, "en", {kHidden, kEnglish, kMulti}, {}, kMulti},
        {"hidden model without recommendation: first installed selectable", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, kHidden}, kHidden, "ja", {kHidden}, {kHidden, kCleanup, kEnglish}, kEnglish},
        {"hidden model without recommendation: first available selectable", ModelSelectionMode::automatic, std::nullopt,
         kHidden, "ja", {kHidden, kCleanup, kEnglish}, {}, kEnglish},
        {"hidden model alone in the library stays", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::local, kHidden}, kHidden, "ja", {kHidden}, {}, kHidden},
        {"automatic profile, empty library", ModelSelectionMode::automatic, std::nullopt, "vendor/not-installed", "de", {},
         {}, "vendor/not-installed"},
        {"automatic profile takes the top recommendation", ModelSelectionMode::automatic, std::nullopt, kEnglish, "de",
         {kEnglish, kMulti}, {}, kMulti},
        {"deleted remote model: selectedModelID, then the language check", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::remote, quill::UUID().uuidString()}, kEnglish, "de", {kEnglish, kMulti}, {},
         kMulti},
        {"remote selection that is not a UUID", ModelSelectionMode::manual,
         TranscriptionModelSelection{Kind::remote, "not a uuid"}, kEnglish, "auto", {kEnglish, kMulti}, {}, kEnglish},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Library h;
        h.catalog(row.available, row.installed);
        Profile profile = h.general();
        profile.modelSelectionMode = row.mode;
        profile.transcriptionModelSelection = row.selection;
        profile.selectedModelID = row.selectedModelID;
        profile.preferredLanguage = row.language;
        EXPECT_EQ(h.store->resolvedTranscriptionTarget(profile), ResolvedTranscriptionTarget::local(row.expected));
        EXPECT_EQ(h.store->resolvedModelKey(profile), row.expected);
    }
}

TEST(TargetResolutionTest, RemoteTargetAndItsKey) {
    Library h;
    h.catalog({kEnglish}, {});
    auto remote = h.addRemote();
    auto profile = Library::remoteSelection(h.manual(kEnglish, "de"), remote.id.uuidString());
    auto target = h.store->resolvedTranscriptionTarget(profile);
    ASSERT_TRUE(target.remoteTarget());
    EXPECT_EQ(*target.remoteTarget(), RemoteTranscriptionTarget::from(remote));
    auto key = h.store->resolvedModelKey(profile);
    EXPECT_EQ(key, "remote:" + remote.id.uuidString());
    EXPECT_EQ(key.substr(7), quill::UUID::fromString(key.substr(7))->uuidString()) << "upper-case UUID text";
}

TEST(TargetResolutionTest, DefaultModelCandidates) {
    struct Row {
        const char* name;
        std::vector<std::string> available;
        std::vector<std::string> installed;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"recommended installed models", {kEnglish, kMulti}, {kMulti}, {kMulti}},
        {"installed models the recommendation skips", {}, {kHidden, kCleanup, kEnglish}, {kEnglish}},
        {"only cleanup models installed", {}, {kCleanup}, {}},
        {"nothing installed: the downloadable recommendations", {kEnglish, kMulti}, {}, {kMulti, kEnglish}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Library h;
        h.store->mutateConfig([](AppConfig& c) { c.profiles[0].preferredLanguage = "en"; });
        h.catalog(row.available, row.installed);
        std::vector<std::string> ids;
        for (const auto& m : h.store->defaultModelCandidates()) ids.push_back(m.id);
        EXPECT_EQ(ids, row.expected);
    }
}

TEST(PreviewAvailabilityTest, StrategiesAndHints) {
    const std::string chunkedHint = "Realtime Preview will use chunked preview with the selected model for this language.";
    struct Row {
        const char* name;
        std::string modelID; // empty: a remote model
        std::string language;
        ProfileTaskMode mode;
        bool preview;
        std::vector<std::string> installed;
        std::optional<RealtimePreviewStrategy> strategy;
        std::optional<std::string> hint;
    };
    using S = RealtimePreviewStrategy;
    const Row rows[] = {
        {"file transcription", kMulti, "en", ProfileTaskMode::fileTranscription, true, {}, std::nullopt,
         "Live preview is available only for push-to-talk profiles."},
        {"preview off", kMulti, "en", ProfileTaskMode::pushToTalk, false, {}, std::nullopt,
         "Turn on Realtime Preview to see transcript updates while recording."},
        {"remote model", "", "en", ProfileTaskMode::fileTranscription, false, {}, std::nullopt,
         "Realtime Preview is unavailable for remote models. Fast Transcribe processes completed speech while recording."},
        {"english", kMulti, "en", ProfileTaskMode::pushToTalk, true, {}, S::brookStreamingEnglishPreview, std::nullopt},
        {"unified english model", kUnified, "en", ProfileTaskMode::pushToTalk, true, {}, S::parakeetUnifiedEnglishPreview,
         std::nullopt},
        {"unified model with another language", kUnified, "ca", ProfileTaskMode::pushToTalk, true, {},
         S::parakeetUnifiedEnglishPreview, std::nullopt},
        {"german with the 560 ms model", kMulti, "de", ProfileTaskMode::pushToTalk, true, {kNemotron560},
         S::nemotronMultilingualRealtimePreview, std::nullopt},
        {"german without it", kMulti, "de", ProfileTaskMode::pushToTalk, true, {kNemotron}, S::chunkedModelPreview,
         chunkedHint},
        {"automatic language", kMulti, "auto", ProfileTaskMode::pushToTalk, true, {kNemotron560}, S::chunkedModelPreview,
         chunkedHint},
        {"a language the multilingual preview lacks", kMulti, "ca", ProfileTaskMode::pushToTalk, true, {kNemotron560},
         S::chunkedModelPreview, chunkedHint},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Library h;
        h.catalog({kMulti, kUnified}, row.installed);
        Profile profile = h.manual(row.modelID.empty() ? kMulti : row.modelID, row.language);
        if (row.modelID.empty()) profile = Library::remoteSelection(profile, h.addRemote().id.uuidString());
        profile.taskMode = row.mode;
        profile.realtimePreviewEnabled = row.preview;
        EXPECT_EQ(h.store->realtimePreviewStrategy(profile), row.strategy);
        EXPECT_EQ(h.store->realtimePreviewAvailabilityMessage(profile), row.hint);
        // The plan of a recording from the profile follows the same rule.
        auto plan = h.store->makeRecordingPlan(profile, h.store->resolvedTranscriptionTarget(profile),
                                               AppStore::transcriptionLanguageCode(profile));
        EXPECT_EQ(plan.previewOptions ? std::optional(plan.previewOptions->previewStrategy) : std::nullopt, row.strategy);
    }
}

TEST(PreviewAvailabilityTest, MultilingualPreviewFollowsTheInstalledListAtEachCall) {
    Library h;
    EXPECT_FALSE(h.store->isMultilingualRealtimePreviewAvailable("de"));
    h.catalog({}, {kNemotron560});
    EXPECT_TRUE(h.store->isMultilingualRealtimePreviewAvailable("de"));
    EXPECT_TRUE(h.store->isMultilingualRealtimePreviewAvailable("zh"));
    for (auto code : {"en", "auto", "DE", "ca", ""}) EXPECT_FALSE(h.store->isMultilingualRealtimePreviewAvailable(code)) << code;
    h.catalog({}, {});
    EXPECT_FALSE(h.store->isMultilingualRealtimePreviewAvailable("de"));
}

TEST(PrewarmPlanTest, Table) {
    using S = RealtimePreviewStrategy;
    using Request = ModelPrewarmPlan::RealtimePreviewRequest;
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> profiles; // model ("" = remote), language
        ModelPrewarmPlan expected;
    };
    const Row rows[] = {
        {"no profiles", {}, {}},
        {"installed model with the english preview", {{kEnglish, "en"}}, {{kEnglish}, {Request{S::brookStreamingEnglishPreview, "en"}}}},
        {"remote model", {{"", "en"}}, {}},
        {"automatic language drops the code", {{kUnified, "auto"}}, {{}, {Request{S::parakeetUnifiedEnglishPreview, std::nullopt}}}},
        {"chunked preview asks for nothing", {{kMulti, "fr"}}, {{kMulti}, {}}},
        {"each model and request once, in profile order",
         {{kMulti, "en"}, {kEnglish, "en"}, {kMulti, "de"}, {kEnglish, " EN "}},
         {{kMulti, kEnglish}, {Request{S::brookStreamingEnglishPreview, "en"}}}},
        {"a model that is not installed", {{kUnified, "en"}}, {{}, {Request{S::parakeetUnifiedEnglishPreview, "en"}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Library h;
        h.catalog({kMulti, kEnglish, kUnified}, {kMulti, kEnglish, kCleanup});
        auto remote = h.addRemote();
        std::vector<Profile> profiles;
        for (const auto& [modelID, language] : row.profiles) {
            Profile profile = h.manual(modelID.empty() ? kMulti : modelID, language);
            if (modelID.empty()) profile = Library::remoteSelection(profile, remote.id.uuidString());
            profile.realtimePreviewEnabled = true;
            profiles.push_back(profile);
        }
        EXPECT_EQ(h.store->makeModelPrewarmPlan(profiles), row.expected);
    }
}

struct Prewarm : Library {
    Prewarm() {
        catalog({kEnglish, kMulti}, {kEnglish});
        store->mutateConfig([](AppConfig& c) {
            for (auto& profile : c.profiles) {
                profile.modelSelectionMode = ModelSelectionMode::manual;
                profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, kEnglish};
                profile.preferredLanguage = "en";
                profile.realtimePreviewEnabled = true;
            }
        });
    }
    std::vector<std::string> prewarmedModels() const {
        std::vector<std::string> ids;
        for (const auto& command : coordinator->commands)
            if (auto* p = std::get_if<SessionCommand::Prewarm>(&command.value)) ids.push_back(p->modelID);
        return ids;
    }
};

TEST(PrewarmTest, MakingAProfileActivePrewarmsItsModelThenItsPreview) {
    Prewarm h;
    testing::LogCapture log("prewarm");
    h.store->setActiveProfile(h.store->config().profiles[1].id);
    h.settle();
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "prewarm queued trigger=profileSwitch profile=\"Mail\" models=" + kEnglish + " realtimePreview=true"}));
    EXPECT_EQ(h.prewarmedModels(), (std::vector<std::string>{kEnglish}));
    ASSERT_EQ(h.coordinator->previewPrewarms.size(), 1u);
    EXPECT_EQ(h.coordinator->previewPrewarms[0],
              std::make_pair(RealtimePreviewStrategy::brookStreamingEnglishPreview, std::optional<std::string>("en")));
}

TEST(PrewarmTest, AnEmptyPlanIsLoggedAndSkipped) {
    Prewarm h;
    h.store->mutateConfig([](AppConfig& c) {
        c.profiles[1].transcriptionModelSelection->identifier = kMulti; // known but not installed
        c.profiles[1].preferredLanguage = "fr";                         // chunked preview
    });
    testing::LogCapture log("prewarm");
    h.store->setActiveProfile(h.store->config().profiles[1].id);
    h.settle();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"prewarm queued trigger=profileSwitch profile=\"Mail\" models= realtimePreview=false",
                                                   "prewarm skipped trigger=profileSwitch reason=no-installed-profile-models"}));
    EXPECT_TRUE(h.prewarmedModels().empty());
    EXPECT_TRUE(h.coordinator->previewPrewarms.empty());
}

TEST(PrewarmTest, RecordingStartWarmsItsInstalledModel) {
    Prewarm h;
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    h.settle();
    ASSERT_FALSE(h.coordinator->startRequests().empty());
    EXPECT_EQ(h.prewarmedModels(), (std::vector<std::string>{kEnglish}));
    // The prewarm is sent after the start command.
    EXPECT_TRUE(std::holds_alternative<SessionCommand::Prewarm>(h.coordinator->commands.back().value));
}

TEST(PrewarmTest, RecordingStartOfARemoteModelOnlyLogs) {
    Prewarm h;
    auto remote = h.addRemote();
    h.store->mutateConfig([&](AppConfig& c) {
        c.profiles[0].transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::remote, remote.id.uuidString()};
    });
    testing::LogCapture log("prewarm skipped");
    h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    h.settle();
    ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
    EXPECT_TRUE(h.prewarmedModels().empty());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"prewarm skipped during recording start trigger=generalHotkey model=remote:" +
                                                   remote.id.uuidString() + " reason=not-installed"}));
}

TEST(PrewarmTest, ARefusedStartWarmsNothing) {
    Prewarm h;
    h.permissions->microphoneGranted = false;
    h.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    h.settle();
    EXPECT_TRUE(h.prewarmedModels().empty());
}

TEST(ModelQueriesTest, DisplayNames) {
    Library h;
    h.catalog({kEnglish}, {kMulti});
    auto remote = h.addRemote();
    auto& profiles = h.store->config().profiles;
    auto generalID = profiles[0].id;
    auto mailID = profiles[1].id;
    h.store->mutateConfig([&](AppConfig& c) {
        c.profiles[0] = Library::remoteSelection(c.profiles[0], remote.id.uuidString());
        c.profiles[1] = h.manual("vendor/unknown", "en");
        c.profiles[1].id = mailID;
        c.profiles[1].selectedModelID = "vendor/unknown";
    });
    EXPECT_EQ(h.store->profileModelDisplayName(generalID), "Cloud");
    EXPECT_EQ(h.store->profileModelDisplayName(quill::UUID()), "No model");
    // An unknown manual model: the automatic rule picks the English model.
    EXPECT_EQ(h.store->profileModelDisplayName(mailID), "Parakeet v2");

    h.store->mutateConfig([](AppConfig& c) { c.remoteTranscriptionModels.clear(); });
    // The remote model is gone: the local model it falls back to (the profile's own, installed).
    EXPECT_EQ(h.store->resolvedModelKey(h.store->config().profiles[0]), kMulti);
    EXPECT_EQ(h.store->profileModelDisplayName(generalID), "Parakeet v3");

    h.store->modelLibrary().applyCatalogSnapshot({}, {});
    EXPECT_EQ(h.store->profileModelDisplayName(generalID), "No model");

    h.catalog({kEnglish}, {});
    auto kept = h.addRemote();
    auto second = kept;
    second.name = "Shadowed";
    h.store->mutateConfig([&](AppConfig& c) { c.remoteTranscriptionModels.push_back(second); });
    const std::pair<std::string, std::string> keys[] = {
        {kEnglish, "Parakeet v2"},
        {"remote:" + kept.id.uuidString(), "Cloud"},
        {"remote:" + quill::UUID().uuidString(), "Remote model"},
        {"vendor/unknown", "vendor/unknown"},
    };
    for (const auto& [key, name] : keys) EXPECT_EQ(h.store->modelDisplayName(key), name) << key;
}

TEST(ModelQueriesTest, RecommendationsOfAnUnknownProfileAreEmpty) {
    Library h;
    h.catalog({kEnglish, kMulti}, {kEnglish});
    EXPECT_EQ(h.store->modelRecommendations(quill::UUID()), RecommendedModelGroup{});
    auto group = h.store->modelRecommendations(h.general().id);
    ASSERT_TRUE(group.topRecommended);
    EXPECT_EQ(group, h.store->modelLibrary().recommendations(h.general()));
}

TEST(ModelQueriesTest, CustomVocabularySupport) {
    Library h;
    auto vocabularyModel = descriptor("vendor/vocab");
    vocabularyModel.capabilities = {ModelCapability::customVocabulary};
    h.store->modelLibrary().applyCatalogSnapshot({vocabularyModel, descriptor(kEnglish)}, {});
    auto remote = [](RemoteTranscriptionProvider provider, std::string modelID) {
        RemoteTranscriptionTarget target;
        target.provider = provider;
        target.modelID = std::move(modelID);
        return ResolvedTranscriptionTarget::remote(target);
    };
    using P = RemoteTranscriptionProvider;
    const std::pair<ResolvedTranscriptionTarget, bool> rows[] = {
        {ResolvedTranscriptionTarget::local("vendor/vocab"), true},
        {ResolvedTranscriptionTarget::local(kEnglish), false},
        {ResolvedTranscriptionTarget::local("vendor/unknown"), false},
        {remote(P::openAI, "whisper-1"), true},
        {remote(P::openAI, "gpt-4o-transcribe"), true},
        {remote(P::openAI, "my-finetune"), false},
        {remote(P::gemini, "gemini-3.5-transcribe"), true},
        {remote(P::gemini, "whisper-1"), false},
        {remote(P::openRouter, "openai/whisper-1"), false},
    };
    for (const auto& [target, expected] : rows)
        EXPECT_EQ(h.store->supportsCustomVocabulary(target), expected) << target.modelKey() << " " << target.remoteTarget().has_value();
}

TEST(ModelQueriesTest, ProfilesUsingAModelForSpeechOrCleanup) {
    Library h;
    h.catalog({kEnglish, kMulti}, {});
    h.store->mutateConfig([&](AppConfig& c) {
        c.profiles[0] = h.manual(kEnglish, "en");
        c.profiles[0].name = "Speech";
        c.profiles[1].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, kEnglish};
        c.profiles[1].preferredLanguage = "de";
        Profile remoteCleanup = c.profiles[1];
        remoteCleanup.id = quill::UUID();
        remoteCleanup.name = "Remote cleanup";
        remoteCleanup.pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, kEnglish};
        c.profiles.push_back(remoteCleanup);
    });
    std::vector<std::string> names;
    for (const auto& profile : h.store->profilesUsingModel(kEnglish)) names.push_back(profile.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Speech", "Mail"}));
    names.clear();
    for (const auto& profile : h.store->profilesUsingModel(kMulti)) names.push_back(profile.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Mail", "Remote cleanup"}));
}

TEST(ModelLibraryHostTest, PruningClearsOnlyLocalSelectionsTheCatalogLost) {
    Library h;
    h.store->mutateConfig([](AppConfig& c) {
        c.profiles[0].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, kCleanup};
        c.profiles[1].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, quill::UUID().uuidString()};
    });
    const auto remoteSelection = h.store->config().profiles[1].pipeline.cleanup.llmModelSelection;

    h.store->pruneUnavailableCleanupModelSelections(descriptors({kEnglish}), descriptors({kCleanup}));
    h.advance(0.5);
    EXPECT_TRUE(h.store->config().profiles[0].pipeline.cleanup.llmModelSelection);
    EXPECT_TRUE(h.configStore->writes.empty()) << "nothing cleared, nothing saved";

    h.store->pruneUnavailableCleanupModelSelections(descriptors({kEnglish}), descriptors({kEnglish}));
    EXPECT_FALSE(h.store->config().profiles[0].pipeline.cleanup.llmModelSelection);
    EXPECT_EQ(h.store->config().profiles[1].pipeline.cleanup.llmModelSelection, remoteSelection);
    h.advance(0.5);
    ASSERT_EQ(h.configStore->writes.size(), 1u);
    EXPECT_FALSE(h.configStore->writes[0].config.profiles[0].pipeline.cleanup.llmModelSelection);
}

TEST(ModelLibraryHostTest, PruningWhileAutosaveIsSuspendedSavesNothing) {
    Library h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), AppConfigLoadIssue{AppConfigLoadIssue::Unreadable{}, std::nullopt, {}});
    h.store->mutateConfig([](AppConfig& c) {
        c.profiles[0].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, kCleanup};
    });
    h.store->pruneUnavailableCleanupModelSelections({}, {});
    EXPECT_FALSE(h.store->config().profiles[0].pipeline.cleanup.llmModelSelection);
    h.advance(0.5);
    EXPECT_TRUE(h.configStore->writes.empty());
}

// Catalog refreshes that answer at once with a fixed snapshot, or fail.
class FixedCatalog final : public ModelLibraryManaging {
public:
    asio::awaitable<ModelCatalogSnapshot> refreshCatalog() override {
        if (failure) throw std::runtime_error(*failure);
        co_return snapshot;
    }
    asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor, ProgressHandler) override { co_return snapshot; }
    asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor) override { co_return snapshot; }
    ModelCatalogSnapshot snapshot;
    std::optional<std::string> failure;
};

TEST(ModelLibraryHostTest, TheLibraryReportsThroughTheStore) {
    auto operations = std::make_shared<FixedCatalog>();
    StoreHarness h({}, [&](AppServices& services) { services.modelLibraryOperations = operations; });
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    h.store->setHasLoadedInitialData(true);
    h.store->mutateConfig([](AppConfig& c) {
        c.profiles[0].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, kCleanup};
    });
    operations->snapshot.availableModels = descriptors({kEnglish});
    auto library = h.store->modelLibrary().shared_from_this();
    auto refresh = quill::spawn(quill::mainExecutor(), [library] { return library->refreshCatalog(); });
    h.settle();
    EXPECT_FALSE(h.store->config().profiles[0].pipeline.cleanup.llmModelSelection);
    EXPECT_EQ(h.store->modelLibrary().availableModels(), descriptors({kEnglish}));

    operations->failure = "The catalog could not be reached";
    refresh = quill::spawn(quill::mainExecutor(), [library] { return library->refreshCatalog(); });
    h.settle();
    EXPECT_EQ(h.store->state().lastError, "The catalog could not be reached");

    h.store->setIsBusy(true);
    h.store->setStatusMessage("Installing...");
    static_cast<ModelLibraryHost&>(*h.store).handleSessionFailure(std::make_exception_ptr(std::runtime_error("Disk full")));
    EXPECT_EQ(h.store->state().lastError, "Disk full");
    EXPECT_EQ(h.store->state().statusMessage, "Disk full");
    EXPECT_FALSE(h.store->state().isBusy);
}

} // namespace
} // namespace quillmere
