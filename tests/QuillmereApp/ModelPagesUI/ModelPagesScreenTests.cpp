// The Speech Models and LLM Models tabs rendered under Xvfb over a real store: the library fed by scripted
// operations, keys in memory (the keyring's failures injected), the removal dialogs and the alert
// presenter's real boxes. Pictures in both appearances go to screenshots/model-pages.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "../ModelPages/ModelPagesSupport.hpp"
#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/ModelLibrary/ModelLibraryViews.hpp"
#include "QuillmereApp/UI/QtAlertSurface.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

using namespace quill::uitest;
using modellibtest::model;

ModelDescriptor speech(std::string id, std::string name, std::vector<std::string> languages, int64_t size) {
    auto d = model(std::move(id), std::move(name), ModelUseCase::general, std::move(languages), "brook", size);
    d.speedRating = 4;
    d.accuracyRating = 3;
    return d;
}

ModelDescriptor cleanupModel(std::string id, std::string name, std::vector<std::string> textLanguages) {
    auto d = model(std::move(id), std::move(name), ModelUseCase::cleanupPostProcessing, {}, "mlx", 900'000'000);
    for (const auto& l : textLanguages) d.textLanguages.emplace_back(l);
    return d;
}

// Every visible message box, read and closed by `answer` (alerts run their own event loop).
struct BoxWatcher {
    BoxWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->objectName() == "uninstallConfirmation") continue;
                seen.push_back(box->text().toStdString() + " / " + box->informativeText().toStdString());
                grab(box, "alert-" + std::to_string(seen.size()));
                box->buttons().front()->click();
            }
        });
        timer.start(20);
    }
    QTimer timer;
    std::vector<std::string> seen;
};

struct ModelPages : ::testing::Test {
    void SetUp() override {
        modellibtest::pinLocale();
        t.load(testing::profilesUsingModelConfig(installed.id));
        presenter = AppAlertPresenter::make(t.store, std::make_shared<QtAlertSurface>());
    }
    void TearDown() override {
        while (!ops->calls.empty()) ops->fail(0);
        coordinator->holds = false;
        coordinator->release.send(0);
        settleAll();
        view.reset();
        settleAll();
        presenter.reset();
    }
    template <typename Section>
    Section* open() {
        view = std::make_unique<QMPageScroll>(900);
        auto* section = new Section(t.store);
        view->addWidget(section);
        view->resize(1000, 1500);
        view->show();
        settleAll();
        return section;
    }
    void settleAll() {
        for (int i = 0; i < 3; ++i) {
            t.h.settle();
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Bounded by the clock, not by rounds: the rounds take no time when nothing is queued yet, and the
    // store's answer may come from another thread much later on a loaded machine.
    void waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            t.h.settle();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(condition());
    }
    template <typename T = QWidget>
    T* find(const QString& name) {
        return view->findChild<T*>(name);
    }
    void both(QWidget* widget, const std::string& name) {
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            theme(appearance);
            grab(widget, name);
        }
        theme(Appearance::light);
    }
    void pick(QMSelect* select, const QString& title) {
        for (auto* action : select->menu()->actions())
            if (action->text() == title) {
                action->trigger();
                settleAll();
                return;
            }
        ADD_FAILURE() << "no option " << title.toStdString();
    }
    QStringList optionTitles(QMSelect* select) {
        QStringList out;
        for (auto* action : select->menu()->actions())
            if (!action->isSeparator()) out << action->text();
        return out;
    }
    void type(QMTextField* field, const QString& text) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(field->lineEdit(), text);
        settleAll();
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        // Typed text enables the button through the store's next update, later on a loaded machine.
        ASSERT_TRUE(waitUntil([&] {
            settleAll();
            return button->isEnabled();
        }, 10000)) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settleAll();
    }
    ModelLibraryRow* row(ModelRowList* list, const std::string& id) {
        for (auto* r : list->rows())
            if (r->model().id == id) return r;
        return nullptr;
    }

    ModelDescriptor installed = speech("Brookworks/parakeet-tdt-0.6b-v3-coreml", "Parakeet v3", {"en", "de"}, 1'200'000'000);
    ModelDescriptor english = speech("Brookworks/english-small", "English Small", {"en"}, 480'000'000);
    std::shared_ptr<modellibtest::ScriptedOperations> ops = std::make_shared<modellibtest::ScriptedOperations>();
    std::shared_ptr<testing::FakeCredentials> keys = std::make_shared<testing::FakeCredentials>();
    std::shared_ptr<testing::FailingCredentialStore> credentials = std::make_shared<testing::FailingCredentialStore>(keys);
    std::shared_ptr<testing::ScriptedTestCoordinator> coordinator = std::make_shared<testing::ScriptedTestCoordinator>();
    std::optional<std::filesystem::path> sample = std::filesystem::path("/nonexistent/warmup.wav");
    testing::ActionsHarness t{[this](std::shared_ptr<quill::VirtualClock>) { return coordinator; },
                              [this](AppServices& s) {
                                  s.modelLibraryOperations = ops;
                                  s.remoteCredentials = credentials;
                                  s.transcriptionTestAudioURL = [this] { return sample; };
                              }};
    std::shared_ptr<AppAlertPresenter> presenter;
    std::unique_ptr<QMPageScroll> view;
};

TEST_F(ModelPages, SpeechModelsFromAnEmptyCatalogToInstalledRows) {
    auto* section = open<SpeechModelsSection>();
    EXPECT_EQ(section->list()->emptyText(), "Refresh the list to load local speech models.");
    EXPECT_EQ(section->languageFilter()->shownText(), "All");
    EXPECT_EQ(optionTitles(section->languageFilter()), QStringList{"All"});
    both(view.get(), "speech-empty-catalog");

    // "Refresh List" asks the library; the rows come with the catalog.
    click(section->refreshButton());
    ASSERT_EQ(ops->calls.size(), 1u);
    EXPECT_EQ(ops->pending(0)->kind, "refresh");
    ops->succeed(0, {{installed, english, cleanupModel("mlx-community/qwen", "Qwen", {})}, {installed}});
    settleAll();
    ASSERT_EQ(section->list()->rows().size(), 2u) << "cleanup models are not listed here";
    EXPECT_EQ(optionTitles(section->languageFilter()), (QStringList{"All", "English", "German"}));
    both(view.get(), "speech-not-installed");

    // Install: "Installing N%" with its bar, and every card's buttons off while busy.
    auto* englishRow = row(section->list(), english.id);
    ASSERT_TRUE(englishRow);
    click(englishRow->installButton());
    ASSERT_EQ(ops->calls.size(), 1u);
    ops->pending(0)->progress(0.4 / ModelLibraryStore::kReportedProgressCeiling);
    settleAll();
    englishRow = row(section->list(), english.id);
    auto* installing = englishRow->findChild<QLabel*>("installingText");
    ASSERT_TRUE(installing);
    EXPECT_EQ(installing->text(), "Installing 40%");
    EXPECT_FALSE(englishRow->installButton());
    ASSERT_TRUE(row(section->list(), installed.id)->uninstallButton());
    EXPECT_FALSE(row(section->list(), installed.id)->uninstallButton()->isEnabled());
    both(view.get(), "speech-installing-40");
    ops->succeed(0, {{installed, english}, {installed}});
    settleAll();
    EXPECT_FALSE(t.store->state().isBusy);
    EXPECT_TRUE(row(section->list(), installed.id)->uninstallButton()->isEnabled());

    // Installed, used by two profiles: the trash button and the users in plain order.
    auto* installedRow = row(section->list(), installed.id);
    ASSERT_TRUE(installedRow && installedRow->uninstallButton());
    EXPECT_FALSE(installedRow->installButton());
    EXPECT_EQ(installedRow->findChild<QLabel*>("usedBy")->text(), "Used by: Alpha, beta");
    EXPECT_EQ(installedRow->uninstallButton()->toolTip(), "Uninstall model");
    EXPECT_EQ(installedRow->uninstallButton()->accessibleName(), "Uninstall Parakeet v3");
    both(view.get(), "speech-installed");

    // The card: 12 points of padding on a radius-18 tint over the white card surface.
    auto shot = grab(view.get(), "speech-installed-card");
    const QPoint origin = installedRow->mapTo(view.get(), QPoint(0, 0));
    EXPECT_PIXEL(shot, origin.x() + installedRow->width() / 2, origin.y() + 4, rgb(0xFFFBFA), 2);
    EXPECT_PIXEL(shot, origin.x() + 1, origin.y() + 1, rgb(0xFFFFFF), 2);
    EXPECT_EQ(installedRow->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(installedRow->findChild<QLabel*>("modelName")->mapTo(installedRow, QPoint(0, 0)).x(), 12);

    // A filter, then a catalog without the filtered language: the selection stays and nothing matches.
    pick(section->languageFilter(), "German");
    EXPECT_EQ(section->languageFilter()->shownText(), "German");
    ASSERT_EQ(section->list()->rows().size(), 1u);
    t.library().applyCatalogSnapshot({english}, {});
    settleAll();
    EXPECT_EQ(section->list()->emptyText(), "No local speech models match the selected language.");
    EXPECT_EQ(section->languageFilter()->shownText(), "German");
    both(view.get(), "speech-filter-matches-nothing");

    // The filter belongs to the section: a section built anew (the tab shown again) starts at "All".
    view.reset();
    settleAll();
    section = open<SpeechModelsSection>();
    EXPECT_EQ(section->languageFilter()->shownText(), "All");
    EXPECT_FALSE(section->selectedLanguageFilter());
    EXPECT_EQ(section->list()->rows().size(), 1u);
}

TEST_F(ModelPages, RemovalThroughTheDialogAndThePresentersBoxes) {
    t.library().applyCatalogSnapshot({installed, english}, {installed});
    auto* section = open<SpeechModelsSection>();
    BoxWatcher boxes;
    auto confirm = [&](const char* answer) {
        auto* r = row(section->list(), installed.id);
        click(r->uninstallButton());
        QPointer<QMessageBox> dialog = r->confirmation();
        EXPECT_TRUE(dialog);
        if (!dialog) return r;
        waitFor([&] { return dialog->isVisible(); });
        EXPECT_EQ(dialog->text(), "Uninstall Parakeet v3?");
        EXPECT_EQ(dialog->informativeText(), "This removes the model files from disk. You can install it again later.");
        EXPECT_EQ(dialog->buttons().size(), 2);
        both(dialog, "uninstall-dialog");
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(answer), Qt::LeftButton);
        settleAll();
        return r;
    };

    confirm("cancelUninstall");
    EXPECT_TRUE(ops->calls.empty());
    EXPECT_TRUE(boxes.seen.empty());

    auto* r = confirm("confirmUninstall");
    ASSERT_EQ(ops->calls.size(), 1u);
    EXPECT_TRUE(r->findChild<QWidget*>("removing"));
    EXPECT_FALSE(r->uninstallButton());
    EXPECT_FALSE(row(section->list(), english.id)->installButton()->isEnabled()) << "busy while removing";
    both(r, "row-removing");
    ops->succeed(0, {{installed, english}, {}});
    waitFor([&] { return boxes.seen.size() == 1; });
    EXPECT_EQ(boxes.seen[0], "Parakeet v3 uninstalled / The model files were removed from this computer.");
    EXPECT_TRUE(row(section->list(), installed.id)->installButton());

    // Files left behind.
    t.library().applyCatalogSnapshot({installed, english}, {installed});
    settleAll();
    confirm("confirmUninstall");
    ops->succeed(0, {{installed, english}, {installed}});
    waitFor([&] { return boxes.seen.size() == 2; });
    EXPECT_EQ(boxes.seen[1], "Couldn't uninstall Parakeet v3 / Its files are still on this computer. Click Refresh List, "
                             "then try again.");

    // The dialog is answered after an install of the same model started: the store refuses.
    t.library().applyCatalogSnapshot({installed, english}, {installed});
    settleAll();
    r = row(section->list(), installed.id);
    click(r->uninstallButton());
    QPointer<QMessageBox> dialog = r->confirmation();
    ASSERT_TRUE(dialog);
    waitFor([&] { return dialog->isVisible(); });
    t.library().install(installed);
    settleAll();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("confirmUninstall"), Qt::LeftButton);
    waitFor([&] { return boxes.seen.size() == 3; });
    EXPECT_EQ(boxes.seen[2], "Couldn't uninstall Parakeet v3 / The model is busy right now. Wait for its download to finish, "
                             "then try again.");
    ASSERT_EQ(ops->calls.size(), 1u);
    EXPECT_EQ(ops->pending(0)->kind, "install") << "nothing was removed";
    ops->fail(0);
    settleAll();
}

TEST_F(ModelPages, CleanupModelsInTheirThreeEmptyStatesAndWithTwoModels) {
    auto* section = open<LLMModelsSection>();
    EXPECT_EQ(section->list()->emptyText(), "Refresh the model list to load local cleanup options.");
    both(view.get(), "llm-empty-catalog");
    t.library().applyCatalogSnapshot({english}, {});
    settleAll();
    EXPECT_EQ(section->list()->emptyText(), "No local cleanup models are currently available.");
    both(view.get(), "llm-no-cleanup-models");

    auto french = cleanupModel("mlx-community/french", "French Cleaner", {"fr"});
    auto any = cleanupModel("mlx-community/any", "Any Cleaner", {"auto", "de"});
    t.library().applyCatalogSnapshot({english, french, any}, {any});
    settleAll();
    EXPECT_EQ(optionTitles(section->languageFilter()), (QStringList{"All", "French", "German"}));
    ASSERT_EQ(section->list()->rows().size(), 2u);
    auto* anyRow = row(section->list(), any.id);
    EXPECT_EQ(anyRow->findChild<QLabel*>("languageLine")->text(), "Can clean up: Multilingual text");
    EXPECT_EQ(row(section->list(), french.id)->findChild<QLabel*>("languageLine")->text(), "Can clean up: French");
    both(view.get(), "llm-two-models");

    pick(section->languageFilter(), "German");
    ASSERT_EQ(section->list()->rows().size(), 1u);
    t.library().applyCatalogSnapshot({english, french}, {});
    settleAll();
    EXPECT_EQ(section->list()->emptyText(), "No local cleanup models match the selected writing language.");
    both(view.get(), "llm-filter-matches-nothing");
}

TEST_F(ModelPages, RemoteSpeechModelsNewStoredTestingSuccessAndError) {
    auto* section = open<SpeechModelsSection>();
    auto* manager = section->remoteManager();
    EXPECT_TRUE(find("remoteModelsEmpty"));
    auto* save = find<QAbstractButton>("saveRemoteModel");
    auto* test = find<QAbstractButton>("testRemoteModel");
    auto* key = find<QMTextField>("remoteModelKey");
    EXPECT_EQ(save->text(), "Add Model");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(test->isEnabled());
    EXPECT_EQ(find<QMSelect>("presetSelect")->shownText(), "Custom model ID");
    EXPECT_TRUE(find("remoteModelID")->isVisible());
    EXPECT_EQ(find<QMTextField>("remoteModelID")->lineEdit()->text(), "gpt-transcribe");
    EXPECT_EQ(key->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->lineEdit()->placeholderText(), "Required");
    EXPECT_FALSE(find("cloneRemoteModel")->isVisible());
    both(manager, "remote-speech-new");

    click(find<QAbstractButton>("addRemoteModel"));
    EXPECT_EQ(find<QMSelect>("presetSelect")->shownText(), "GPT Transcribe");
    EXPECT_FALSE(find("remoteModelID")->isVisible());

    type(key, "sk-typed");
    // The draft reaches the buttons through the store's next update, later on a loaded machine.
    waitFor([&] { return save->isEnabled(); });
    EXPECT_TRUE(save->isEnabled());
    type(find<QMTextField>("remoteModelName"), "Office");
    pick(find<QMSelect>("providerSelect"), "OpenRouter");
    waitFor([&] { return find<QMTextField>("remoteModelName")->lineEdit()->text() == "GPT Transcribe"; });
    EXPECT_EQ(find<QMTextField>("remoteModelName")->lineEdit()->text(), "GPT Transcribe");
    EXPECT_EQ(key->lineEdit()->text(), "sk-typed");
    find<QAbstractButton>("advancedDisclosure")->click();
    settleAll();
    EXPECT_EQ(find<QMTextField>("remoteModelBaseURL")->lineEdit()->text(), "https://openrouter.ai/api");
    // What the click stores is the editor's draft, not the field: both must hold the provider's default.
    ASSERT_EQ(manager->editor().draft.name, "GPT Transcribe");

    // A test that the service rejects: the model and key are stored, the error shows.
    coordinator->failure = std::make_exception_ptr(RemoteTranscriptionError::authenticationRejected());
    coordinator->holds = true;
    click(test);
    EXPECT_EQ(test->text(), "Testing\u2026");
    EXPECT_FALSE(test->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    both(manager, "remote-speech-testing");
    coordinator->release.send(0);
    waitFor([&] { return !manager->editor().isTesting; });
    settleAll();
    EXPECT_TRUE(find("errorMessage")->isVisible());
    EXPECT_EQ(find<QLabel>("errorMessageText")->text(), "The API key was rejected or provider access is unavailable.");
    ASSERT_EQ(t.store->config().remoteTranscriptionModels.size(), 1u);
    EXPECT_EQ(t.store->config().remoteTranscriptionModels[0].name, "GPT Transcribe");
    EXPECT_EQ(t.store->config().remoteTranscriptionModels[0].provider, RemoteTranscriptionProvider::openRouter);
    waitFor([&] { return find(QString("remoteModelRow:GPT Transcribe")) != nullptr; });
    both(manager, "remote-speech-error");

    // Success: the first words, the key field emptied, the editor on the stored model.
    coordinator->holds = false;
    coordinator->failure = nullptr;
    coordinator->rawTranscript = "the warm-up words";
    click(test);
    waitFor([&] { return !manager->editor().isTesting; });
    settleAll();
    EXPECT_EQ(find<QLabel>("resultMessageText")->text(), "Success: the warm-up words");
    EXPECT_FALSE(find("errorMessage")->isVisible());
    EXPECT_EQ(key->lineEdit()->text(), "");
    EXPECT_EQ(key->lineEdit()->placeholderText(), "Leave unchanged");
    EXPECT_EQ(save->text(), "Save Changes");
    EXPECT_TRUE(find("cloneRemoteModel")->isVisible());
    both(manager, "remote-speech-success");

    click(find<QAbstractButton>("cloneRemoteModel"));
    EXPECT_EQ(find<QLabel>("resultMessageText")->text(), "Model cloned.");
    EXPECT_EQ(find<QMTextField>("remoteModelName")->lineEdit()->text(), "GPT Transcribe (Copy)");
    click(find<QAbstractButton>(QString("remoteModelRow:GPT Transcribe")));
    waitFor([&] { return find<QMTextField>("remoteModelName")->lineEdit()->text() == "GPT Transcribe"; });
    EXPECT_EQ(find<QMTextField>("remoteModelName")->lineEdit()->text(), "GPT Transcribe");
    both(manager, "remote-speech-stored-selected");
}

TEST_F(ModelPages, RemoteCleanupServicesEmptySelectedAndTheKeyErrorLine) {
    auto* section = open<LLMModelsSection>();
    auto* manager = section->remoteManager();
    EXPECT_TRUE(find("remoteServicesEmpty"));
    auto* save = find<QAbstractButton>("saveService");
    EXPECT_EQ(save->text(), "Add Service");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(find<QMTextField>("serviceBaseURL")->lineEdit()->text(), "https://api.openai.com");
    EXPECT_EQ(find<QMTextField>("serviceModelID")->lineEdit()->text(), "gpt-4o-mini");
    EXPECT_EQ(find<QMTextField>("serviceKey")->lineEdit()->echoMode(), QLineEdit::Password);
    both(manager, "remote-cleanup-empty");

    type(find<QMTextField>("serviceName"), "Rewriter");
    type(find<QMTextField>("serviceKey"), "sk-one");
    credentials->failingWrites = true;
    click(save);
    EXPECT_TRUE(t.store->config().remoteLLMModels.empty());
    EXPECT_TRUE(find("serviceError")->isVisible());
    EXPECT_EQ(find<QLabel>("serviceErrorText")->text(), "Couldn't save the API key: the keyring is locked.");
    EXPECT_EQ(find<QMTextField>("serviceKey")->lineEdit()->text(), "sk-one");
    both(manager, "remote-cleanup-key-error");

    credentials->failingWrites = false;
    click(save);
    ASSERT_EQ(t.store->config().remoteLLMModels.size(), 1u);
    const auto id = t.store->config().remoteLLMModels[0].id;
    EXPECT_EQ(keys->keys.at(id.uuidString()), "sk-one");
    EXPECT_FALSE(find("serviceError")->isVisible());
    EXPECT_EQ(find<QMTextField>("serviceKey")->lineEdit()->text(), "");
    EXPECT_EQ(save->text(), "Save Changes");
    EXPECT_TRUE(find(QString("serviceRow:") + QString::fromStdString(id.uuidString())));
    both(manager, "remote-cleanup-selected");
}

} // namespace
} // namespace quillmere::ui
