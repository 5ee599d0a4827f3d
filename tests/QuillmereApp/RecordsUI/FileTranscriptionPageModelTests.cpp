// The file transcription page's rules over a real store: the model list, its default and reconcile, the
// duration texts, and runs through a scripted coordinator.
#include <gtest/gtest.h>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pages/FileTranscription/FileTranscriptionPageModel.hpp"
#include "RecordsTestSupport.hpp"

namespace quillmere {
namespace {

using Selection = FileTranscriptionModelSelection;
using testing::ActionsHarness;

RemoteTranscriptionModel remoteModel(std::string name, RemoteTranscriptionProvider provider) {
    return {quill::UUID(), std::move(name), provider, "http://127.0.0.1:9/v1", "whisper-1", "remote-transcription.X"};
}

TranscriptionSessionResult result(std::string raw, std::string processed) {
    TranscriptionSessionResult r;
    r.rawTranscript = std::move(raw);
    r.processedTranscript = std::move(processed);
    r.deliveryStatus = "Ready to review";
    r.languageCode = "EN\n";
    r.stageDurations = {{TranscriptionStageID::preparingAudio, 0.5},
                        {TranscriptionStageID::transcribing, 12.5},
                        {TranscriptionStageID::postProcessing, 0.25},
                        {TranscriptionStageID::delivering, 0}};
    return r;
}

struct FilePage : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }

    void install(std::vector<ModelDescriptor> models) { t.library().applyCatalogSnapshot(models, models); }
    void setRemoteModels(std::vector<RemoteTranscriptionModel> models) {
        t.store->mutateConfig([&](AppConfig& c) { c.remoteTranscriptionModels = models; });
    }
    void useActiveProfileModel(TranscriptionModelKind kind, std::string identifier) {
        auto id = t.store->activeProfile().id;
        t.store->mutateConfig([&](AppConfig& c) {
            for (auto& p : c.profiles)
                if (p.id == id) {
                    p.modelSelectionMode = ModelSelectionMode::manual;
                    p.transcriptionModelSelection = TranscriptionModelSelection{kind, identifier};
                }
        });
    }
    std::shared_ptr<FileTranscriptionPageModel> openPage() {
        auto page = FileTranscriptionPageModel::make(t.store);
        page->onChange = [this, raw = page.get()] {
            if (statuses.empty() || statuses.back() != raw->statusMessage()) statuses.push_back(raw->statusMessage());
        };
        page->appear();
        return page;
    }
    void runToEnd(const std::shared_ptr<FileTranscriptionPageModel>& page) {
        ASSERT_TRUE(t.h.main->runUntil([&] { return !page->isRunning(); }, std::chrono::seconds(10)));
        t.h.settle();
    }

    testing::PinnedLocale locale;
    std::shared_ptr<testing::ScriptedFileCoordinator> coordinator = std::make_shared<testing::ScriptedFileCoordinator>();
    ActionsHarness t{[this](std::shared_ptr<quill::VirtualClock>) -> std::shared_ptr<SessionCoordinating> { return coordinator; }};
    std::vector<std::string> statuses;
    ModelDescriptor autoModel = modellibtest::model("multi", "Multi", ModelUseCase::general, {"auto", "en", "de"});
    ModelDescriptor englishModel = modellibtest::model("english", "English Only", ModelUseCase::general, {"en"});
};

TEST_F(FilePage, AFreshPageSelectsTheOneInstalledAutoModel) {
    install({autoModel});
    auto page = openPage();
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("multi")));
    EXPECT_EQ(page->selectedModelLabel(), "Multi");
    EXPECT_EQ(page->statusMessage(), "Ready");
    EXPECT_EQ(page->statusSymbolName(), "circle.fill");
    EXPECT_EQ(page->statusTint(), FileTranscriptionStatusTint::secondary);
    EXPECT_TRUE(page->chooseFileEnabled());
    EXPECT_FALSE(page->runAgainEnabled()) << "no file chosen yet";
    EXPECT_FALSE(page->copyEnabled());
    EXPECT_EQ(page->fileName(), "No audio file selected");
    EXPECT_FALSE(page->helpCaption());
}

TEST_F(FilePage, AutoHidesModelsWithoutAutoAndNoModelDisablesEverything) {
    install({englishModel});
    auto page = openPage();
    EXPECT_TRUE(page->availableModelSelections().empty());
    EXPECT_FALSE(page->selectedModel());
    EXPECT_EQ(page->selectedModelLabel(), "No speech models available");
    EXPECT_FALSE(page->modelSelectEnabled());
    EXPECT_FALSE(page->chooseFileEnabled());
    EXPECT_FALSE(page->runAgainEnabled());
    EXPECT_EQ(page->helpCaption(),
              std::optional<std::string>("Install a speech model for Auto, or add a remote speech model in Settings > Speech Models."));
    page->setSelectedLanguage(TranscriptionLanguage("en"));
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("english")));
}

TEST_F(FilePage, ALanguageChangeReplacesTheChoiceByTheDefault) {
    install({englishModel, autoModel});
    useActiveProfileModel(TranscriptionModelKind::local, "english");
    auto page = openPage();
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("multi"))) << "english lacks auto";
    page->setSelectedLanguage(TranscriptionLanguage("en"));
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("english"))) << "the profile's model";
    page->setSelectedModel(Selection::local("multi"));
    page->setSelectedLanguage(TranscriptionLanguage("de"));
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("multi")));
    page->setSelectedModel(Selection::local("multi"));
    page->setSelectedLanguage(TranscriptionLanguage("en"));
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("english")))
        << "replaced even though multi also fits English";
    page->setSelectedModel(Selection::local("multi"));
    page->setSelectedLanguage(TranscriptionLanguage("en"));
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("multi"))) << "the same language keeps it";
}

TEST_F(FilePage, RemoteModelsFollowTheConfiguration) {
    install({autoModel});
    auto first = remoteModel("Cloud A", RemoteTranscriptionProvider::openAI);
    auto second = remoteModel("Cloud B", RemoteTranscriptionProvider::gemini);
    setRemoteModels({first, second});
    useActiveProfileModel(TranscriptionModelKind::remote, second.id.uuidString());
    auto page = openPage();
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::remote(second.id)))
        << "the profile's remote model wins over installed ones";
    EXPECT_EQ(page->selectedModelLabel(), "Cloud B (Gemini)");
    auto groups = page->modelGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].title, "On-device");
    EXPECT_EQ(groups[1].title, "Remote");
    EXPECT_EQ(groups[1].options[0].label, "Cloud A (OpenAI)");

    setRemoteModels({first});
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("multi"))) << "moved to the default at once";

    page->setSelectedLanguage(TranscriptionLanguage("fr"));
    groups = page->modelGroups();
    ASSERT_EQ(groups.size(), 1u) << "only the remote group";
    EXPECT_EQ(groups[0].title, "Remote");
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::remote(first.id)));
    EXPECT_EQ(FileTranscriptionPageModel::remoteLabel(remoteModel("R", RemoteTranscriptionProvider::openRouter)), "R (OpenRouter)");
}

TEST_F(FilePage, UninstallingTheSelectedModelMovesToWhatIsLeft) {
    install({autoModel, modellibtest::model("other", "Other", ModelUseCase::general, {"auto"})});
    auto page = openPage();
    page->setSelectedModel(Selection::local("other"));
    t.library().applyCatalogSnapshot({autoModel}, {autoModel});
    EXPECT_EQ(page->selectedModel(), std::optional<Selection>(Selection::local("multi")));
    t.library().applyCatalogSnapshot({}, {});
    EXPECT_FALSE(page->selectedModel());
}

TEST_F(FilePage, DurationTexts) {
    std::pair<double, std::string> cases[] = {{0.04, "0.0s"}, {3.14, "3.1s"}, {2.25, "2.2s"}, {9.96, "10.0s"}, {10, "10s"},
                                              {12.5, "13s"},  {59.5, "60s"},  {60, "1m 0s"},   {125.9, "2m 5s"},
                                              {3725, "62m 5s"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FileTranscriptionPageModel::formattedDuration(seconds), text) << seconds;
}

TEST_F(FilePage, ARunShowsEveryStageThenTheResult) {
    install({autoModel});
    coordinator->outcome = result("raw text", "Clean text.");
    auto page = openPage();
    page->handleImporterResult(std::optional<std::filesystem::path>("/tmp/wt-history-take.wav"));
    EXPECT_TRUE(page->isRunning());
    EXPECT_FALSE(page->chooseFileEnabled());
    EXPECT_FALSE(page->modelSelectEnabled());
    EXPECT_EQ(page->statusTint(), FileTranscriptionStatusTint::accent);
    runToEnd(page);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Ready", "Preparing audio...", "Preparing", "Transcribing", "Post-processing",
                                                  "Ready to review"}));
    EXPECT_EQ(page->transcriptText(), "raw text");
    EXPECT_EQ(page->statusSymbolName(), "checkmark.circle.fill");
    EXPECT_EQ(page->statusTint(), FileTranscriptionStatusTint::secondary);
    EXPECT_EQ(page->transcribePillText(), std::optional<std::string>("Transcribe 13s"));
    EXPECT_EQ(page->timePillText(), std::optional<std::string>("Time 13s"));
    EXPECT_EQ(page->detectedLanguageText(), std::optional<std::string>("English"));
    EXPECT_EQ(page->fileName(), "wt-history-take.wav");
    EXPECT_TRUE(page->runAgainEnabled());

    ASSERT_EQ(coordinator->requests.size(), 1u);
    const auto& request = coordinator->requests[0];
    EXPECT_EQ(request.audioURL, "/tmp/wt-history-take.wav");
    EXPECT_EQ(request.profileID, std::optional<quill::UUID>(t.store->activeProfile().id));
    EXPECT_EQ(request.target, ResolvedTranscriptionTarget::local("multi"));
    EXPECT_FALSE(request.languageCode) << "Auto sends no language code";
    EXPECT_TRUE(std::holds_alternative<SessionFileRequest::Review>(request.output));

    page->setSelectedLanguage(TranscriptionLanguage("de"));
    page->runAgain();
    runToEnd(page);
    ASSERT_EQ(coordinator->requests.size(), 2u);
    EXPECT_EQ(coordinator->requests[1].languageCode, std::optional<std::string>("de"));
}

TEST_F(FilePage, TranscriptFallsBackToTheProcessedTextThenToThePlaceholder) {
    install({autoModel});
    auto page = openPage();
    coordinator->outcome = result("", "processed only");
    page->startTranscription("/tmp/wt-history-a.wav");
    runToEnd(page);
    EXPECT_EQ(page->transcriptBoxText(), "processed only");

    coordinator->outcome = result("", "");
    page->startTranscription("/tmp/wt-history-a.wav");
    runToEnd(page);
    EXPECT_EQ(page->transcriptBoxText(), "No transcript yet");
    EXPECT_EQ(page->statusSymbolName(), "circle.fill");
    EXPECT_EQ(page->statusMessage(), "Ready to review");
    EXPECT_FALSE(page->copyEnabled());
}

TEST_F(FilePage, FailuresShowTheirMessageInRed) {
    install({autoModel});
    auto page = openPage();
    coordinator->outcome = result("earlier", "earlier");
    page->startTranscription("/tmp/wt-history-a.wav");
    runToEnd(page);

    struct Case {
        std::optional<std::variant<TranscriptionSessionResult, std::exception_ptr>> outcome;
        std::string message;
    } cases[] = {
        {std::make_exception_ptr(CategorizedTranscriptionError(
             TranscriptionFailureCategory::preparingAudio,
             "Transcription failed: The prepared audio is too short to transcribe. Try speaking a bit longer.")),
         "Transcription failed: The prepared audio is too short to transcribe. Try speaking a bit longer."},
        {std::nullopt, "Transcription failed: The transcription session ended without a result"},
    };
    for (const auto& c : cases) {
        coordinator->outcome = c.outcome;
        page->startTranscription("/tmp/wt-history-a.wav");
        runToEnd(page);
        EXPECT_EQ(page->lastError(), std::optional<std::string>(c.message));
        EXPECT_EQ(page->statusMessage(), c.message);
        EXPECT_EQ(page->statusTint(), FileTranscriptionStatusTint::red);
        EXPECT_EQ(page->statusSymbolName(), "exclamationmark.circle.fill");
        EXPECT_EQ(page->transcriptText(), "") << "cleared when the run started";
        EXPECT_FALSE(page->transcribePillText());
        EXPECT_FALSE(page->timePillText());
    }
    page->chooseFile();
    EXPECT_FALSE(page->lastError());
    EXPECT_TRUE(page->isImporterPresented());
    EXPECT_EQ(page->statusMessage(), cases[1].message) << "the old text stays until the next run";
}

TEST_F(FilePage, ASecondStartWhileRunningChangesNothing) {
    install({autoModel});
    auto page = openPage();
    coordinator->outcome = result("done", "done");
    coordinator->gate = quill::OneShot::make();
    page->startTranscription("/tmp/wt-history-first.wav");
    ASSERT_TRUE(t.h.main->runUntil([&] { return page->statusMessage() == "Post-processing"; }));
    page->startTranscription("/tmp/wt-history-second.wav");
    page->runAgain();
    EXPECT_EQ(page->statusMessage(), "Post-processing");
    EXPECT_EQ(coordinator->requests.size(), 1u);
    coordinator->gate->wake();
    runToEnd(page);
    EXPECT_EQ(coordinator->requests.size(), 1u);
    EXPECT_EQ(coordinator->requests[0].audioURL, "/tmp/wt-history-first.wav");
}

TEST_F(FilePage, AModelThatVanishedRefusesTheRunAndKeepsThePreviousTranscript) {
    auto cloud = remoteModel("Cloud", RemoteTranscriptionProvider::openAI);
    setRemoteModels({cloud});
    auto page = openPage();
    coordinator->outcome = result("kept words", "kept words");
    page->startTranscription("/tmp/wt-history-a.wav");
    runToEnd(page);
    EXPECT_EQ(coordinator->requests[0].target,
              ResolvedTranscriptionTarget::remote(RemoteTranscriptionTarget::from(cloud)));

    // Deleted while the open dialog was up: the dialog's answer comes before the page re-reads the list.
    page->chooseFile();
    page->setSelectedModel(Selection::remote(quill::UUID()));
    page->handleImporterResult(std::optional<std::filesystem::path>("/tmp/wt-history-b.wav"));
    EXPECT_FALSE(page->isRunning());
    EXPECT_EQ(page->statusMessage(), "Choose an available speech model");
    EXPECT_EQ(page->lastError(), std::optional<std::string>("Choose an available speech model"));
    EXPECT_EQ(page->transcriptText(), "kept words");
    EXPECT_TRUE(page->timePillText());
    EXPECT_EQ(coordinator->requests.size(), 1u);
}

TEST_F(FilePage, ImporterFailureAndEmptyAnswer) {
    install({autoModel});
    auto page = openPage();
    page->handleImporterResult(std::optional<std::filesystem::path>());
    EXPECT_EQ(page->statusMessage(), "Ready");
    page->handleImporterResult(std::string("The file could not be opened."));
    EXPECT_EQ(page->statusMessage(), "The file could not be opened.");
    EXPECT_EQ(page->statusTint(), FileTranscriptionStatusTint::red);
    EXPECT_FALSE(page->selectedFileURL());
    EXPECT_TRUE(coordinator->requests.empty());
}

TEST_F(FilePage, CopyTextWritesTheTranscript) {
    install({autoModel});
    auto page = openPage();
    coordinator->outcome = result("copy me", "");
    page->startTranscription("/tmp/wt-history-a.wav");
    runToEnd(page);
    page->copyTranscript();
    t.h.settle();
    EXPECT_EQ(t.pasteboard->writes, std::vector<std::string>{"copy me"});
}

} // namespace
} // namespace quillmere
