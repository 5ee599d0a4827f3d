// The history and file transcription pages rendered under Xvfb over a real store, history database and
// Recordings folder: driven with QTest and Qt's own file dialogs, checked on widgets, files, the clipboard
// as another program reads it, and saved pictures.
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QLabel>
#include <QFileDialog>
#include <QGraphicsEffect>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "QuillmereApp/UI/FileTranscription/FileTranscriptionSettingsView.hpp"
#include "QuillmereApp/UI/History/ExportSavePanel.hpp"
#include "QuillmereApp/UI/History/HistoryPageView.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "RecordsTestSupport.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

namespace fs = std::filesystem;
using namespace quill::uitest;
using testing::ActionsHarness;

constexpr double kNow = 1767880800; // Thursday 8 January 2026, 09:00 in New York

// One second of a 440 Hz tone as AAC in an .m4a (or WAV), written with our own encoder.
fs::path writeTone(const fs::path& path, double seconds = 1.0) {
    auto settings = path.extension() == ".wav" ? quill::audio::AudioFileSettings{"wav", "pcm_s16le", 16000, 1, 0}
                                               : quill::audio::AudioFileSettings::aacM4A(16000, 1);
    quill::audio::AudioFileWriter writer(path, settings);
    std::vector<float> samples(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2 * M_PI * 440 * i / 16000.0);
    const float* channels[] = {samples.data()};
    writer.writePlanar(channels, samples.size());
    writer.finish();
    return path;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Picks a path in the open file dialog and accepts it.
std::function<void(QFileDialog*)> typePath(fs::path path, std::vector<QString>* seen = nullptr) {
    return [path, seen](QFileDialog* dialog) {
        if (seen) {
            seen->push_back(dialog->windowTitle());
            for (auto* label : dialog->findChildren<QLabel*>()) seen->push_back(label->text());
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                for (auto* button : box->buttons()) seen->push_back(button->text());
            }
        }
        // The name goes in as the dialog's own selection and the dialog is accepted as its Save button does
        // (Return in the name field is not taken under Xvfb).
        dialog->selectFile(QString::fromStdString(path.string()));
        // Saving over an existing file asks first; the person says yes.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (auto* yes = box->button(QMessageBox::Yes)) yes->click();
        });
        static_cast<QDialog*>(dialog)->accept(); // what its Save or Open button does
    };
}

// Clicks a button of the next message box that opens.
void answerNextMessageBox(const QString& buttonName) {
    QTimer::singleShot(0, [buttonName] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        auto* button = box->findChild<QAbstractButton*>(buttonName);
        ASSERT_TRUE(button);
        button->click();
    });
}

struct RecordsPages : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }
    void TearDown() override { setFileDialogHook(nullptr); }

    // The toolbar over the history page, as the settings window's detail area holds them.
    struct HistoryHost {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        HistoryPageToolbar* toolbar;
        HistorySettingsSection* section;
    };
    HistoryHost openHistory(int width = 1000, int height = 720) {
        HistoryHost host;
        auto* layout = new QVBoxLayout(host.window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        host.toolbar = new HistoryPageToolbar(t.store);
        host.section = new HistorySettingsSection(
            t.store, HistoryPageClock{quill::Calendar::withTimeZone("America/New_York"), [] { return kNow; }});
        layout->addWidget(host.toolbar);
        layout->addWidget(host.section, 1);
        host.window->resize(width, height);
        host.window->show();
        settleAll();
        return host;
    }
    void settleAll() {
        t.h.settle();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    void shots(QWidget* widget, const std::string& name) {
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            theme(appearance);
            grab(widget, name);
        }
        theme(Appearance::light);
    }
    SessionRecord persistedSession(const std::string& text) {
        auto record = testing::sessionRecord(kNow - 60, SessionRecordStatus::completed, "Team/Notes", text);
        auto source = writeTone(work.path() / (record.id.uuidString() + "-take.wav"), 1.5);
        auto audio = t.audio;
        auto id = record.id;
        auto file = t.await<SessionAudioFile>([audio, source, id]() { return audio->persistSessionAudio(source, id); });
        record.audioFilePath = file.path;
        record.audioByteCount = static_cast<std::int64_t>(fs::file_size(file.path));
        return record;
    }
    std::string status() { return t.store->state().statusMessage; }
    fs::path recordings() { return t.recordingsRoot / "Recordings"; }

    testing::PinnedLocale locale;
    std::optional<FileExportOperations> exportOperations;
    std::shared_ptr<testing::ScriptedFileCoordinator> coordinator = std::make_shared<testing::ScriptedFileCoordinator>();
    ActionsHarness t{[this](std::shared_ptr<quill::VirtualClock>) -> std::shared_ptr<SessionCoordinating> { return coordinator; },
                     [this](AppServices& s) {
                         s.pasteboard = std::make_shared<QtClipboardPasteboard>();
                         s.fileExportOperations = FileExportOperations{
                             [this](const fs::path& a, const fs::path& b) {
                                 (exportOperations ? exportOperations : FileExportOperations::standard())->copyFile(a, b);
                             },
                             [](const fs::path& a, const fs::path& b) { FileExportOperations::standard().replace(a, b); }};
                     }};
    quill::testing::TempDir work{"wt-history-records-ui-"};
};

TEST_F(RecordsPages, AnEmptyHistoryShowsNoHistoryYet) {
    t.store->refreshHistory();
    auto host = openHistory();
    EXPECT_TRUE(host.section->emptyState()->isVisible());
    EXPECT_FALSE(host.section->split()->isVisible());
    EXPECT_EQ(host.toolbar->toolbar()->subtitleLabel()->text(), "0 sessions \u00B7 0 words \u00B7 0 min recorded");
    EXPECT_FALSE(host.toolbar->cleanAudioAction()->isEnabled());
    EXPECT_FALSE(host.toolbar->cleanAllAction()->isEnabled());
    shots(host.window.get(), "history-empty");
}

TEST_F(RecordsPages, TheListSitsBesideTheDetail) {
    auto done = testing::sessionRecord(kNow - 60, SessionRecordStatus::completed, "General", "Send the quarterly numbers.");
    auto failed = testing::sessionRecord(kNow - 120, SessionRecordStatus::failed, std::nullopt, "");
    failed.rawTranscript = "";
    failed.failureCategory = "transcribing";
    auto cancelled = testing::sessionRecord(kNow - 86400, SessionRecordStatus::cancelled, "Mail", "half a thought");
    testing::storeRows(t, {done, failed, cancelled});
    auto host = openHistory(1240, 800);
    auto* section = host.section;
    ASSERT_TRUE(section->split()->isVisible());
    EXPECT_EQ(section->listColumn()->width(), 360);
    EXPECT_EQ(section->footer()->height(), 44);
    EXPECT_EQ(section->footerLabel()->text(), "Showing 3 of 3");
    EXPECT_FALSE(section->loadMoreButton()->isVisible());
    EXPECT_EQ(section->listView()->pinnedHeaderText(), "TODAY");
    ASSERT_TRUE(section->detail());
    EXPECT_EQ(section->detail()->record().id, done.id);
    EXPECT_TRUE(section->detail()->transcriptCard()->graphicsEffect()) << "the card's shadow";
    EXPECT_EQ(section->chip("Status")->accessibleName(), "Status");

    auto shot = grab(host.window.get(), "history-list");
    // The card's corner is cut at radius 12: its very corner shows the pane, a point inside the surface.
    auto* card = section->detail()->transcriptCard();
    QPoint origin = card->mapTo(host.window.get(), QPoint(0, 0));
    QColor surface = rgb(kit::resolve(kit::QMColor::surface, Appearance::light));
    EXPECT_FALSE(near(shot.image.pixelColor(origin + QPoint(1, 1)), surface, 2));
    EXPECT_PIXEL(shot, origin.x() + 14, origin.y() + 14, surface, 2);
    // Day headers in the tertiary colour.
    QPoint listOrigin = section->listView()->viewport()->mapTo(host.window.get(), QPoint(0, 0));
    QColor tertiary = rgb(kit::resolve(kit::QMColor::textTertiary, Appearance::light));
    EXPECT_GT(fractionOf(shot.image, QRect(listOrigin + QPoint(8, 8), QSize(80, 14)), tertiary, 40), 0.02);
    theme(Appearance::dark);
    grab(host.window.get(), "history-list");
    theme(Appearance::light);

    // Picking the failed row shows its banner in the danger tone.
    QTest::mouseClick(section->listView()->viewport(), Qt::LeftButton, {}, section->rowRect(failed.id).center());
    settleAll();
    ASSERT_EQ(section->selectedID(), std::optional<UUID>(failed.id));
    auto* banner = section->detail()->failureBanner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->messageLabel()->text(), "Reason: transcribing.");
    auto failedShot = grab(host.window.get(), "history-failed");
    QPoint bannerOrigin = banner->mapTo(host.window.get(), QPoint(0, 0));
    EXPECT_PIXEL(failedShot, bannerOrigin.x() + banner->width() - 12, bannerOrigin.y() + banner->height() / 2,
                 rgb(kit::resolve(kit::QMColor::dangerSoft, Appearance::light)), 12);
    EXPECT_EQ(section->detail()->transcriptLabel()->text(), "No transcript stored.");
    EXPECT_FALSE(section->detail()->copyButton()->isEnabled());
    theme(Appearance::dark);
    grab(host.window.get(), "history-failed");
    theme(Appearance::light);

    // Raw, then another session: the version returns to Cleaned.
    section->select(done.id);
    settleAll();
    section->detail()->setVersion(TranscriptVersion::raw);
    EXPECT_EQ(section->detail()->copyButton()->text(), "Copy Raw");
    section->select(cancelled.id);
    settleAll();
    EXPECT_EQ(section->detail()->version(), TranscriptVersion::cleaned);
    EXPECT_EQ(section->detail()->copyButton()->text(), "Copy Cleaned");
}

TEST_F(RecordsPages, SearchingForNothingKeepsTheSplit) {
    testing::storeRows(t, {testing::sessionRecord(kNow - 60)});
    auto host = openHistory();
    QTest::keyClicks(host.toolbar->searchField()->lineEdit(), "zzz");
    t.h.advance(0.25);
    settleAll();
    auto* section = host.section;
    EXPECT_TRUE(section->split()->isVisible());
    EXPECT_TRUE(section->noMatchLabel()->isVisible());
    EXPECT_EQ(section->noMatchLabel()->text(), "No sessions match these filters.");
    EXPECT_EQ(section->footerLabel()->text(), "Showing 0 of 0");
    EXPECT_FALSE(section->loadMoreButton()->isVisible());
    EXPECT_TRUE(section->noMatchDetail()->isVisible());
    shots(host.window.get(), "history-no-match");
}

TEST_F(RecordsPages, LoadMoreBringsThirtyMoreUntilAllAreShown) {
    std::vector<SessionRecord> rows;
    for (int i = 0; i < 75; ++i) rows.push_back(testing::sessionRecord(kNow - 3600.0 * i));
    testing::storeRows(t, rows);
    auto host = openHistory();
    auto* section = host.section;
    EXPECT_EQ(section->footerLabel()->text(), "Showing 30 of 75");
    for (auto expected : {"Showing 60 of 75", "Showing 75 of 75"}) {
        ASSERT_TRUE(section->loadMoreButton()->isVisible());
        QTest::mouseClick(section->loadMoreButton(), Qt::LeftButton);
        settleAll();
        EXPECT_EQ(section->footerLabel()->text(), expected);
    }
    EXPECT_FALSE(section->loadMoreButton()->isVisible());
    section->listView()->scrollToBottom();
    settleAll();
    EXPECT_NE(section->listView()->pinnedHeaderText(), "TODAY") << "the pinned header follows the scroll";
    shots(host.window.get(), "history-75-rows");
}

TEST_F(RecordsPages, MarkdownExportWritesTheTypedFileByteForByte) {
    auto record = testing::sessionRecord(kNow - 60, SessionRecordStatus::completed, "Team/Notes", "cleaned");
    record.rawTranscript = "  raw words with spaces \n";
    testing::storeRows(t, {record});
    auto host = openHistory();
    auto destination = work.path() / "typed-name.md";
    std::vector<QString> seen;
    setFileDialogHook(typePath(destination, &seen));
    host.section->detail()->exportRawAction()->trigger();
    // The write runs after the dialog, off the main thread; the page is busy until it ends.
    ASSERT_TRUE(t.h.main->runUntil([&] { return !host.section->isExporting(); }));
    settleAll();
    EXPECT_EQ(readFile(destination), "  raw words with spaces \n");
    EXPECT_EQ(status(), "Exported raw transcript");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Export Raw Transcript"), seen.end());

    // Again over the same file: the dialog asks, the person agrees, the file is replaced.
    setFileDialogHook(typePath(destination));
    host.section->detail()->exportCleanedAction()->trigger();
    ASSERT_TRUE(t.h.main->runUntil([&] { return !host.section->isExporting(); }));
    settleAll();
    EXPECT_EQ(readFile(destination), "cleaned");
    EXPECT_EQ(status(), "Exported cleaned transcript");
}

TEST_F(RecordsPages, AudioExportCopiesTheRecordingAndABrokenCopyKeepsTheOldFile) {
    auto record = persistedSession("with audio");
    testing::storeRows(t, {record});
    auto host = openHistory();
    auto destination = work.path() / "exported.m4a";
    setFileDialogHook(typePath(destination));
    host.section->detail()->exportAudioAction()->trigger();
    ASSERT_TRUE(t.h.main->runUntil([&] { return !host.section->isExporting(); }));
    settleAll();
    EXPECT_EQ(status(), "Exported session audio");
    quill::audio::AudioFileReader original{fs::path(*record.audioFilePath)};
    quill::audio::AudioFileReader exported(destination);
    EXPECT_EQ(exported.length(), original.length());
    EXPECT_GT(exported.length(), 0);

    std::ofstream(destination, std::ios::binary | std::ios::trunc) << "the user's file";
    exportOperations = FileExportOperations{[](const fs::path& source, const fs::path& partial) {
                                                std::ofstream(partial, std::ios::binary) << "half";
                                                throw fs::filesystem_error("Unable to copy the file", source, partial,
                                                                           std::make_error_code(std::errc::no_space_on_device));
                                            },
                                            nullptr};
    setFileDialogHook(typePath(destination));
    host.section->detail()->exportAudioAction()->trigger();
    ASSERT_TRUE(t.h.main->runUntil([&] { return !host.section->isExporting(); }));
    settleAll();
    EXPECT_EQ(status(), "Audio export failed");
    ASSERT_TRUE(t.store->state().lastError);
    EXPECT_TRUE(t.store->state().lastError->starts_with("Failed to export session audio: ")) << *t.store->state().lastError;
    EXPECT_EQ(readFile(destination), "the user's file");
}

TEST_F(RecordsPages, CopyDeleteAndCleanAudio) {
    auto first = persistedSession("first cleaned text");
    auto second = persistedSession("second cleaned text");
    second.createdAt -= 60;
    testing::storeRows(t, {first, second});
    auto host = openHistory();
    auto* section = host.section;
    EXPECT_NE(host.toolbar->toolbar()->subtitleLabel()->text().indexOf(" audio"), -1);

    QTest::mouseClick(section->detail()->copyButton(), Qt::LeftButton);
    settleAll();
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == "first cleaned text"; }));

    auto firstAudio = recordings() / (first.id.uuidString() + ".m4a");
    ASSERT_TRUE(fs::exists(firstAudio));
    QTest::mouseClick(section->detail()->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(t.h.main->runUntil([&] { return !fs::exists(firstAudio) && t.h.historyRows().size() == 1; }));
    settleAll();
    EXPECT_EQ(section->detail()->record().id, second.id);

    answerNextMessageBox("destructiveButton");
    host.toolbar->cleanAudioAction()->trigger();
    ASSERT_TRUE(t.h.main->runUntil([&] { return status() == "Cleaned audio history files"; }));
    settleAll();
    EXPECT_TRUE(fs::is_empty(recordings()));
    EXPECT_EQ(host.toolbar->toolbar()->subtitleLabel()->text().indexOf(" audio"), -1);

    answerNextMessageBox("cancelButton");
    host.toolbar->cleanAllAction()->trigger();
    settleAll();
    EXPECT_EQ(t.h.historyRows().size(), 1u) << "cancelled";
}

// ---- file transcription

struct FilePageUI : RecordsPages {
    void SetUp() override {
        RecordsPages::SetUp();
        auto model = modellibtest::model("multi", "Multi", ModelUseCase::general, {"auto", "en"});
        t.library().applyCatalogSnapshot({model}, {model});
    }
    std::unique_ptr<FileTranscriptionSettingsView> openPage() {
        auto page = std::make_unique<FileTranscriptionSettingsView>(t.store);
        page->resize(900, 640);
        page->show();
        settleAll();
        return page;
    }
    static TranscriptionSessionResult finished(std::string text) {
        TranscriptionSessionResult r;
        r.rawTranscript = std::move(text);
        r.deliveryStatus = "Ready to review";
        r.languageCode = "en";
        r.stageDurations = {{TranscriptionStageID::transcribing, 2.25}, {TranscriptionStageID::postProcessing, 0.5}};
        return r;
    }
};

TEST_F(FilePageUI, PickingAFileRunsItAndTheTextCanBeCopied) {
    auto page = openPage();
    EXPECT_EQ(page->statusLabel()->text(), "Ready");
    EXPECT_FALSE(page->runAgainButton()->isEnabled());
    EXPECT_EQ(page->modelSelect()->shownText(), "Multi");
    EXPECT_GE(page->transcriptBox()->height(), 120);
    grab(page.get(), "file-ready");
    // The box's 1-px border is white at 72 %: on the light look's white box it cannot show, on the dark
    // box it is a light line around the dark inside.
    theme(Appearance::dark);
    auto ready = grab(page.get(), "file-ready");
    theme(Appearance::light);
    QPoint box = page->transcriptBox()->mapTo(page.get(), QPoint(0, 0));
    QColor edge = ready.image.pixelColor(box + QPoint(page->transcriptBox()->width() / 2, 0));
    QColor inside = ready.image.pixelColor(box + QPoint(page->transcriptBox()->width() / 2, 3));
    EXPECT_GT(edge.lightness(), inside.lightness() + 80) << edge.name().toStdString() << " " << inside.name().toStdString();

    coordinator->outcome = finished("file words from the scripted run");
    coordinator->gate = quill::OneShot::make();
    auto wav = writeTone(work.path() / "take.wav");
    std::vector<QString> seen;
    setFileDialogHook(typePath(wav, &seen));
    QTest::mouseClick(page->chooseFileButton(), Qt::LeftButton);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Choose a local audio file to transcribe in Settings."), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Transcribe"), seen.end());
    ASSERT_TRUE(t.h.main->runUntil([&] { return page->model().statusMessage() == "Post-processing"; }));
    settleAll();
    EXPECT_TRUE(page->runningSpinner()->isVisible());
    EXPECT_FALSE(page->chooseFileButton()->isEnabled());
    EXPECT_FALSE(page->runAgainButton()->isEnabled());
    EXPECT_FALSE(page->modelSelect()->isEnabled());
    EXPECT_EQ(page->fileNameLabel()->text(), "take.wav");
    shots(page.get(), "file-running");

    coordinator->gate->wake();
    ASSERT_TRUE(t.h.main->runUntil([&] { return !page->model().isRunning(); }));
    settleAll();
    EXPECT_EQ(page->statusLabel()->text(), "Ready to review");
    EXPECT_EQ(page->transcriptLabel()->text(), "file words from the scripted run");
    EXPECT_TRUE(page->transcribePill()->isVisible());
    // 2.25 s in the one-decimal form is printf's "%.1f", which rounds this exact half to even.
    EXPECT_EQ(page->transcribePill()->shownText(), "Transcribe 2.2s");
    EXPECT_EQ(page->timePill()->shownText(), "Time 2.8s");
    EXPECT_TRUE(page->languagePill()->isVisible());
    ASSERT_EQ(coordinator->requests.size(), 1u);
    EXPECT_EQ(coordinator->requests[0].audioURL, wav);
    shots(page.get(), "file-finished");

    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    settleAll();
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == "file words from the scripted run"; }));
}

TEST_F(FilePageUI, AFailedRunShowsItsMessageInRed) {
    auto page = openPage();
    coordinator->outcome = std::make_exception_ptr(
        CategorizedTranscriptionError(TranscriptionFailureCategory::transcribing, "Transcription failed: The model could not run."));
    page->model().startTranscription(work.path() / "take.wav");
    ASSERT_TRUE(t.h.main->runUntil([&] { return !page->model().isRunning(); }));
    settleAll();
    EXPECT_EQ(page->statusLabel()->text(), "Transcription failed: The model could not run.");
    EXPECT_EQ(page->transcriptLabel()->text(), "No transcript yet");
    EXPECT_FALSE(page->transcribePill()->isVisible());
    auto shot = grab(page.get(), "file-failed");
    QPoint pill = page->statusPill()->mapTo(page.get(), QPoint(0, 0));
    QColor red = rgb(kit::resolve(kit::QMColor::dangerForeground, Appearance::light));
    EXPECT_GT(fractionOf(shot.image, QRect(pill, page->statusPill()->size()), red, 40), 0.01);
    theme(Appearance::dark);
    grab(page.get(), "file-failed");
    theme(Appearance::light);
}

TEST_F(FilePageUI, WithoutModelsEverythingIsDisabled) {
    t.library().applyCatalogSnapshot({}, {});
    auto page = openPage();
    EXPECT_EQ(page->model().selectedModelLabel(), "No speech models available");
    EXPECT_FALSE(page->modelSelect()->isEnabled());
    EXPECT_FALSE(page->chooseFileButton()->isEnabled());
    EXPECT_FALSE(page->runAgainButton()->isEnabled());
    EXPECT_TRUE(page->helpCaption()->isVisible());
    EXPECT_EQ(page->helpCaption()->text(),
              "Install a speech model for Auto, or add a remote speech model in Settings > Speech Models.");
    shots(page.get(), "file-no-model");
}

} // namespace
} // namespace quillmere::ui
