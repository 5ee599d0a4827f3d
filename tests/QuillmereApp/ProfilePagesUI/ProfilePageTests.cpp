// The profile page in a real window over a real store on the controller's fakes: rendering in both
// appearances, pointer and XTest input, the delete dialog.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "Support/XvfbServer.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

using namespace quill::uitest;
using modellibtest::model;

ModelDescriptor speechModel(std::string id, bool vocabulary) {
    auto d = model(std::move(id), "", ModelUseCase::general, {"en", "auto"}, "brook", 480'000'000);
    d.speedRating = 4;
    d.accuracyRating = 3;
    if (vocabulary) d.capabilities.push_back(ModelCapability::customVocabulary);
    return d;
}

struct ProfilePage : ::testing::Test {
    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.profiles[0].selectedModelID = "local-fast";
        config.profiles[0].modelSelectionMode = ModelSelectionMode::manual;
        config.profiles[0].transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, "local-fast"};
        config.remoteLLMModels = {service};
        RemoteTranscriptionModel remote;
        remote.id = remoteID;
        remote.name = "Cloud Whisper";
        remote.provider = RemoteTranscriptionProvider::openAI;
        remote.baseURL = "http://127.0.0.1:9";
        remote.modelID = "custom-whisper";
        remote.credentialID = "remote-transcription." + remoteID.uuidString();
        config.remoteTranscriptionModels = {remote};
        t.load(config);
        t.library().applyCatalogSnapshot({speechModel("local-fast", true), speechModel("local-big", false),
                                          model("qwen-small", "", ModelUseCase::cleanupPostProcessing)},
                                         {speechModel("local-fast", true), model("qwen-small", "", ModelUseCase::cleanupPostProcessing)});
        t.h.settle();
    }
    void TearDown() override { view.reset(); }

    quill::UUID id() { return t.store->config().profiles.at(0).id; }
    const Profile& profile() { return t.store->config().profiles.at(0); }
    void open(quill::UUID profileID) {
        selection = SettingsSelection::profile(profileID);
        auto* page = new ProfilePageView(
            t.store, profileID, [this] { return selection; }, [this](SettingsSelection s) { selection = s; },
            [this] { ++libraryOpened; });
        view = std::make_unique<QMPageScroll>(900);
        view->addWidget(page);
        view->resize(1000, 4200);
        view->show();
        settleAll();
    }
    void settleAll() {
        t.h.settle();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    template <typename T>
    T* find(const QString& name) {
        return view->findChild<T*>(name);
    }
    void expandCards() {
        for (auto* card : view->findChildren<SettingsCard*>())
            if (!card->isExpanded()) card->toggle();
        settleAll();
    }
    // The picture of a widget in both appearances, for the reviewer.
    std::vector<Shot> shots(QWidget* widget, const std::string& name) {
        std::vector<Shot> out;
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            theme(appearance);
            out.push_back(grab(widget, name));
        }
        theme(Appearance::light);
        return out;
    }

    RemoteLLMModel service{quill::UUID(), "Rewriter", "http://127.0.0.1:9", "gpt-x", std::nullopt};
    quill::UUID remoteID;
    std::optional<std::string> answer = "Hi team, sorry I'm running late.";
    testing::ActionsHarness t{nullptr, [this](AppServices& s) {
        s.openAIRewriteTester = [this](std::string, OpenAIConfig) -> asio::awaitable<std::string> {
            if (!answer) throw AppError::transcriptionFailed("OpenAI-compatible endpoint returned an error");
            co_return *answer;
        };
    }};
    SettingsSelection selection = SettingsSelection::general(GeneralSettingsSelection::dashboard);
    int libraryOpened = 0;
    std::unique_ptr<QMPageScroll> view;
};

TEST_F(ProfilePage, TheWholePageWithALocalModelSelected) {
    open(id());
    expandCards();
    shots(view.get(), "page-push-to-talk-local");
    QPointer<ProfileModelRecommendationRow> selected = find<ProfileModelRecommendationRow>("recommendation:local-fast");
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->view().isSelected);
    EXPECT_TRUE(selected->findChild<QWidget*>("selectedBadge"));
    EXPECT_FALSE(find<ProfileModelRecommendationRow>("recommendation:local-big")->view().isSelected);
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme(appearance);
        ASSERT_TRUE(selected) << "the row was rebuilt";
        auto shot = grab(selected, "recommendation-selected");
        // The 1.5-px border at 72 % over the card: its middle row is the accent's hue.
        QColor border = shot.image.pixelColor(0, shot.image.height() / 2);
        QColor accent = appearance == Appearance::light ? rgb(0xC2410C) : rgb(0xF59A77);
        EXPECT_GT(border.red(), border.blue() + 40) << describe(border) << " in " << shot.path;
        EXPECT_LT(std::abs(border.hue() - accent.hue()), 12) << describe(border);
    }
    theme(Appearance::light);
    EXPECT_TRUE(find<SettingsCard>("vocabularyCard")) << "the local model reads the word list";
}

TEST_F(ProfilePage, ARemoteModelIsMarkedAndNoRecommendationIs) {
    t.store->setProfileRemoteTranscriptionModel(id(), remoteID);
    open(id());
    auto* row = find<QAbstractButton>("remoteModel:Cloud Whisper");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->findChild<QWidget*>("checkmark.circle.fill"));
    for (auto* r : view->findChildren<ProfileModelRecommendationRow*>()) EXPECT_FALSE(r->view().isSelected);
    EXPECT_FALSE(find<SettingsCard>("vocabularyCard")) << "a model outside its provider's presets reads no word list";
    auto shot = shots(row, "remote-model-selected")[0];
    // #B3261E at 16 % over the card surface.
    QColor tint = shot.image.pixelColor(shot.image.width() / 2, 3);
    EXPECT_GT(tint.red(), tint.green() + 10) << describe(tint) << " in " << shot.path;
    shots(view.get(), "page-push-to-talk-remote");
}

TEST_F(ProfilePage, ADownloadShowsItsProgressInsteadOfTheButton) {
    t.library().install(speechModel("local-big", false));
    settleAll();
    open(id());
    auto* row = find<ProfileModelRecommendationRow>("recommendation:local-big");
    ASSERT_TRUE(row);
    auto* progress = row->findChild<QLabel*>("downloadProgress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->text(), "Downloading 3%");
    EXPECT_FALSE(row->findChild<QAbstractButton*>("recommendationAction"));
    shots(row, "recommendation-downloading");
}

TEST_F(ProfilePage, AFileTranscriptionProfileDisablesThePreview) {
    t.store->updateProfile(id(), [](Profile& p) {
        p.taskMode = ProfileTaskMode::fileTranscription;
        p.realtimePreviewEnabled = true;
    });
    open(id());
    auto* preview = find<QAbstractButton>("realtimePreview");
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->isEnabled());
    EXPECT_TRUE(preview->isChecked());
    expandCards();
    shots(view.get(), "page-file-transcription");
}

TEST_F(ProfilePage, TypingANameKeepsTheCaret) {
    open(id());
    auto* name = find<QMTextField>("profileName")->lineEdit();
    name->setFocus();
    name->setCursorPosition(3);
    QTest::keyClicks(name, "xy");
    settleAll();
    EXPECT_EQ(profile().name, "Genxyeral");
    EXPECT_EQ(name->cursorPosition(), 5);
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    settleAll();
    EXPECT_EQ(profile().name, "Untitled Profile");
    EXPECT_EQ(name->text(), "Untitled Profile");
}

TEST_F(ProfilePage, AShortcutRecordedWithRealKeysIsStored) {
    open(id());
    auto* recorder = find<HotkeyRecorderButton>("profileShortcutRecorder");
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->title(), "No shortcut");
    view->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return view->isActiveWindow(); }));
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return recorder->hasFocus(); }));
    auto* hint = find<QWidget>("profileShortcutHint");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible()) << "the hint shows while recording";

    quill::testing::XTestKeyboard keyboard(std::getenv("DISPLAY"));
    ASSERT_TRUE(keyboard.ok());
    constexpr std::uint32_t kCtrlL = 29, kAltL = 56, kSpace = 57;
    keyboard.press(kCtrlL);
    keyboard.press(kAltL);
    keyboard.press(kSpace);
    bool stored = waitUntil([&] { return profile().hotkey.has_value(); });
    keyboard.release(kSpace);
    keyboard.release(kAltL);
    keyboard.release(kCtrlL);
    ASSERT_TRUE(stored);
    settleAll();
    EXPECT_EQ(*profile().hotkey, (HotkeyShortcut{"Control+Option+Space", 49, 0x1800}));
    EXPECT_EQ(recorder->title(), "Control+Option+Space");
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(find<QAbstractButton>("clearProfileShortcut")->isEnabled());
}

TEST_F(ProfilePage, APresetChosenWithThePointerFillsTheInstructions) {
    open(id());
    find<SettingsCard>("cleanupCard")->toggle();
    settleAll();
    auto* preset = find<QMSelect>("promptPreset");
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->shownText(), "Custom");
    QTest::mouseClick(preset, Qt::LeftButton);
    QMenu* menu = preset->menu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QAction* meeting = nullptr;
    for (auto* a : menu->actions())
        if (a->text() == "Meeting Transcript") meeting = a;
    ASSERT_TRUE(meeting);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(meeting).center());
    settleAll();
    const auto& prompt = profile().pipeline.cleanup.systemPrompt;
    EXPECT_EQ(prompt.rfind("You clean up meeting transcription text", 0), 0u);
    auto* editor = find<SettingsTextEditorBox>("cleanupInstructions")->editor();
    EXPECT_EQ(editor->toPlainText().toStdString(), prompt);
    EXPECT_EQ(find<QMSelect>("promptPreset")->shownText(), "Meeting Transcript");
}

TEST_F(ProfilePage, TheCleanupTestShowsItsResultAndItsFailure) {
    t.await<void>([this]() { return t.store->setRemoteLLMAPIKey("sk-1", service.id); });
    t.store->setProfileCleanupRemoteModel(id(), service.id);
    open(id());
    find<SettingsCard>("cleanupCard")->toggle();
    settleAll();
    auto* button = find<QAbstractButton>("testSelectedModel");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    ASSERT_TRUE(button->isVisible()) << button->width() << "x" << button->height();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        t.h.settle();
        return find<PipelineResultBox>("testResultBox") != nullptr;
    }));
    settleAll();
    auto* result = find<PipelineResultBox>("testResultBox");
    EXPECT_EQ(result->findChild<QLabel*>("resultText")->text().toStdString(), *answer);
    EXPECT_FALSE(find<PipelineResultBox>("testFailedBox"));
    for (auto& shot : shots(find<QWidget>("cleanupTestPanel"), "cleanup-test-result")) {
        QPoint inside = result->mapTo(find<QWidget>("cleanupTestPanel"), QPoint(result->width() - 6, result->height() / 2));
        QColor fill = shot.image.pixelColor(inside);
        EXPECT_GT(fill.green(), fill.red()) << describe(fill) << " in " << shot.path;
    }

    answer.reset();
    QTest::mouseClick(find<QAbstractButton>("testSelectedModel"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        t.h.settle();
        return find<PipelineResultBox>("testFailedBox") != nullptr;
    }));
    settleAll();
    auto* failed = find<PipelineResultBox>("testFailedBox");
    EXPECT_EQ(failed->findChild<QLabel*>("resultText")->text(),
              "Transcription failed: OpenAI-compatible endpoint returned an error");
    EXPECT_FALSE(find<PipelineResultBox>("testResultBox"));
    for (auto& shot : shots(find<QWidget>("cleanupTestPanel"), "cleanup-test-failure")) {
        QPoint inside = failed->mapTo(find<QWidget>("cleanupTestPanel"), QPoint(failed->width() - 6, failed->height() / 2));
        QColor fill = shot.image.pixelColor(inside);
        EXPECT_GT(fill.red(), fill.green()) << describe(fill) << " in " << shot.path;
    }
}

TEST_F(ProfilePage, ApplicationPanesAndTheDeleteDialog) {
    t.store->assignAppBundleIDs(id(), {"gone.desktop"});
    open(id());
    auto* section = view->findChild<ProfileAdvancedSection*>();
    ASSERT_TRUE(section);
    section->setApplications({{"Saffron Notes", "org.saffron.Notes", "/x/org.saffron.Notes", ""}});
    settleAll();
    for (auto* pane : view->findChildren<QScrollArea*>("paneList")) {
        EXPECT_GE(pane->height(), 220);
        EXPECT_LE(pane->height(), 280);
    }
    auto* unknown = view->findChild<ProfileApplicationRow*>("app:gone.desktop");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->findChild<QWidget*>("app.dashed"));
    QTest::mouseClick(unknown->actionButton(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(profile().appBundleIDs.empty());
    auto* notes = view->findChild<ProfileApplicationRow*>("app:org.saffron.Notes");
    ASSERT_TRUE(notes);
    QTest::mouseClick(notes->actionButton(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(profile().appBundleIDs, std::set<std::string>{"org.saffron.Notes"});
    shots(find<SettingsCard>("profileAutomationCard"), "automation");

    auto* remove = find<QAbstractButton>("deleteProfile");
    ASSERT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    settleAll();
    auto* dialog = section->deleteConfirmation();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->text(), "Delete General?");
    shots(dialog, "delete-dialog");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("cancelDelete"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(t.store->config().profiles.size(), 2u);

    QTest::mouseClick(find<QAbstractButton>("deleteProfile"), Qt::LeftButton);
    settleAll();
    dialog = view->findChild<ProfileAdvancedSection*>()->deleteConfirmation();
    ASSERT_TRUE(dialog && waitUntil([&] { return dialog->isVisible(); }));
    const auto remaining = t.store->config().profiles.at(1).id;
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("confirmDelete"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(t.store->config().profiles.size(), 1u);
    EXPECT_EQ(selection, SettingsSelection::profile(remaining));
    EXPECT_EQ(t.store->state().statusMessage, "Profile removed");
}

} // namespace
} // namespace quillmere::ui
