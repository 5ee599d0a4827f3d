#include <gtest/gtest.h>

#include <fstream>

#include <QDesktopServices>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QTest>
#include <QPointer>
#include <QSlider>
#include <QUrl>

#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/UI/History/HistoryPageView.hpp"
#include "QuillmereApp/UI/Home/HomeSettingsSection.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "QuillmereApp/UI/Settings/SystemSettingsView.hpp"
#include "SettingsWindowFixture.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::ui {
namespace {
using namespace quill::uitest;
using G = GeneralSettingsSelection;

// Receives the URLs the desktop would open.
class UrlSink final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(SettingsWindowTest, OpensOnHomeWithSidebarBesideThePage) {
    auto view = open();
    EXPECT_EQ(view->sidebar()->width(), 272);
    EXPECT_EQ(view->model().selection(), SettingsSelection::general(G::dashboard));
    auto* toolbar = find<QMPageToolbar>(view.get(), "pageToolbar");
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->titleLabel()->text(), "Home");
    EXPECT_EQ(catalog->refreshes, 1);

    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme(appearance);
        auto shot = grab(view.get(), "home");
        QColor sidebar = rgb(kit::resolve(kit::QMColor::neutralSoft, appearance));
        EXPECT_PIXEL(shot, 4, 400, sidebar, 1);
    }
    auto* transcribe = find<QAbstractButton>(view.get(), "transcribeFileButton");
    ASSERT_TRUE(transcribe);
    QTest::mouseClick(transcribe, Qt::LeftButton);
    settleAll();
    EXPECT_EQ(view->model().selection(), SettingsSelection::general(G::transcribeFile));
}

TEST_F(SettingsWindowTest, APageChosenBeforeTheFirstShowIsTheOnlyOneBuilt) {
    SettingsWindowEnvironment env;
    env.post = [](std::string_view) {};
    env.readPermissions = [this] { return system; };
    env.clock = harness.clock;
    env.bundle = &bundle;
    env.inputDevices = [this] { return devices; };
    SettingsRootView view(harness.store, env);
    view.model().setSelection(SettingsSelection::general(G::history));
    view.model().setSelection(SettingsSelection::general(G::sharedSettings));
    view.model().setSystemTab(SystemSettingsTab::audio);
    view.resize(1240, 800);
    view.show();
    // Checked before any event runs: a page built and dropped on the way would still be waiting for
    // its deferred deletion.
    EXPECT_TRUE(view.findChildren<HomeSettingsSection*>().isEmpty());
    EXPECT_TRUE(view.findChildren<HistorySettingsSection*>().isEmpty());
    auto sections = view.findChildren<SystemSettingsSectionView*>();
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections.front()->tab(), SystemSettingsTab::audio);
    EXPECT_EQ(view.findChildren<QMPageToolbar*>().size(), 1);
    EXPECT_EQ(view.findChildren<QWidget*>("sidebarHeader").size(), 1);
    view.hide();
}

TEST_F(SettingsWindowTest, TheSidebarIsRebuiltOnlyWhenWhatItShowsChanges) {
    auto view = open();
    auto sidebarRow = [&](const char* name) { return QPointer<QWidget>(find<QWidget>(view.get(), name)); };
    QPointer<QWidget> home = sidebarRow("sidebar:Home");
    ASSERT_TRUE(home);
    // A status line, a tab and the header's permission dot are not in the sidebar: the rows stay.
    harness.store->mutateState([](AppRuntimeState& s) { s.statusMessage = "Recording"; });
    view->model().setSystemTab(SystemSettingsTab::wakeWord);
    settleAll();
    EXPECT_EQ(sidebarRow("sidebar:Home"), home);

    // Each thing it shows replaces the rows, showing the new value.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shows;
    };
    const std::string renamed = "Renamed for the sidebar";
    const std::vector<Case> cases = {
        {"selection", [&] { view->model().setSelection(SettingsSelection::general(G::history)); },
         [&] { auto* row = qobject_cast<QMSidebarEntry*>(find<QWidget>(view.get(), "sidebar:History"));
               return row && row->isSelected(); }},
        {"profile name", [&] { harness.store->mutateConfig([&](AppConfig& c) { c.profiles.front().name = renamed; }); },
         [&] { return find<QWidget>(view.get(), "profile:" + QString::fromStdString(renamed)) != nullptr; }},
        {"update offer", [&] { harness.store->mutateState([](AppRuntimeState& s) { s.updateAvailability = UpdateAvailabilityState{"300", "3.0", false}; }); },
         [&] { auto* badge = find<QWidget>(view.get(), "updateBadge"); return badge && !badge->isHidden(); }},
    };
    for (const auto& c : cases) {
        QPointer<QWidget> before = sidebarRow("sidebar:Home");
        c.change();
        settleAll();
        EXPECT_FALSE(before) << c.what;
        EXPECT_TRUE(c.shows()) << c.what;
    }
}

TEST_F(SettingsWindowTest, OpeningAndClosingAnnounceThemselves) {
    for (bool enabled : {true, false}) {
        posts.clear();
        harness.store->mutateConfig([&](AppConfig& c) { c.autoCheckUpdatesOnSettingsOpen = enabled; });
        auto view = open();
        EXPECT_EQ(posts, enabled ? std::vector<std::string>{"QuillmereCheckForUpdatesInBackground"}
                                 : std::vector<std::string>{});
        view->hide();
        EXPECT_EQ(posts.back(), "QuillmereSettingsDidClose");
    }
}

TEST_F(SettingsWindowTest, PermissionGrantedOutsideShowsAllowedAfterActivation) {
    auto view = openSharedSettings();
    auto* microphone = find<SystemPermissionRow>(view.get(), "permission:Microphone");
    ASSERT_TRUE(microphone);
    EXPECT_FALSE(microphone->isGranted());
    EXPECT_GE(microphone->height(), 56);
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme(appearance);
        auto shot = grab(view.get(), "general-permissions-missing");
        QPoint inRow = microphone->mapTo(view.get(), QPoint(4, microphone->height() / 2));
        EXPECT_PIXEL(shot, inRow.x(), inRow.y(), rgb(kit::resolve(kit::QMColor::warningSoft, appearance)), 1);
    }

    system = {true, false, true};
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settleAll();
    microphone = find<SystemPermissionRow>(view.get(), "permission:Microphone");
    ASSERT_TRUE(microphone);
    EXPECT_TRUE(microphone->isGranted());
    EXPECT_FALSE(microphone->actionButton());
    theme(Appearance::light);
    grab(view.get(), "general-permissions-granted");
}

TEST_F(SettingsWindowTest, ViewNoticesHandsTheNoticesFileToTheDesktop) {
    quill::testing::TempDir resources;
    std::ofstream(resources.path() / "ThirdPartyNotices.txt") << "notices\n";
    setenv("QUILLMERE_RESOURCES_DIR", resources.path().c_str(), 1);
    UrlSink sink;
    QDesktopServices::setUrlHandler("file", &sink, "open");
    auto view = openSharedSettings();
    auto* row = view->findChild<OpenSourceLicensesLinkRow*>();
    ASSERT_TRUE(row);
    QTest::mouseClick(row->viewButton(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    unsetenv("QUILLMERE_RESOURCES_DIR");
    ASSERT_EQ(sink.urls.size(), 1);
    EXPECT_EQ(sink.urls[0], QUrl::fromLocalFile(QString::fromStdString((resources.path() / "ThirdPartyNotices.txt").string())));
}

TEST_F(SettingsWindowTest, IconBadgeShowsTheBrandMarkElseTheWaveformOnAccent) {
    // The bundled mark (from the build's resources) is an image.
    {
        auto view = open();
        auto* badge = find<SettingsAppIconBadge>(view.get(), "appIconBadge");
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->size(), QSize(30, 30));
        EXPECT_FALSE(badge->image().isNull());
    }
    // A mark of one colour fills the whole badge; without any, the accent shows with the white waveform.
    quill::testing::TempDir resources;
    setenv("QUILLMERE_RESOURCES_DIR", resources.path().c_str(), 1);
    std::ofstream(resources.path() / "BrandMark.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#00ff00"/></svg>)";
    for (bool withMark : {true, false}) {
        if (!withMark) std::filesystem::remove(resources.path() / "BrandMark.svg");
        auto view = open();
        auto* badge = find<SettingsAppIconBadge>(view.get(), "appIconBadge");
        ASSERT_TRUE(badge);
        theme(Appearance::light);
        auto shot = grab(badge, withMark ? "icon-badge-mark" : "icon-badge-fallback");
        QColor edge = withMark ? QColor(0, 255, 0) : qmColor(QMColor::accent);
        EXPECT_PIXEL(shot, 15, 3, edge, 2);
        // Inside the rounded corners, where the sidebar does not show through.
        int white = 0;
        for (int y = 6; y < 24; ++y)
            for (int x = 6; x < 24; ++x) white += quill::uitest::near(shot.image.pixelColor(x, y), Qt::white, 30);
        EXPECT_EQ(white > 0, !withMark) << white << " white pixels";
    }
    unsetenv("QUILLMERE_RESOURCES_DIR");
}

TEST_F(SettingsWindowTest, EveryTabAndPageRenders) {
    harness.store->mutateState([](AppRuntimeState& s) { s.updateAvailability = UpdateAvailabilityState{"300", "3.0", false}; });
    auto view = open();
    auto* badge = find<UpdateAvailableBadge>(view.get(), "updateBadge");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->height(), 22);
    EXPECT_EQ(badge->accessibleName(), "Update available");
    EXPECT_EQ(badge->accessibleDescription(), "Version 3.0 is available. Open Check for Updates to install it.");
    view->model().setSelection(SettingsSelection::general(G::sharedSettings));
    for (auto tab : allSystemSettingsTabs()) {
        view->model().setSystemTab(tab);
        settleAll();
        auto* page = find<QMPageScroll>(view.get(), "settingsPage");
        ASSERT_TRUE(page);
        EXPECT_LE(page->column()->width(), 820);
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            theme(appearance);
            grab(view.get(), "tab-" + std::string(rawValue(tab)));
        }
    }
    view->model().setSelection(SettingsSelection::profile(harness.store->config().activeProfileID));
    settleAll();
    theme(Appearance::light);
    grab(view.get(), "profile-placeholder");

    harness.store->mutateState([](AppRuntimeState& s) { s.updateAvailability = UpdateAvailabilityState{"300", "3.0", true}; });
    settleAll();
    badge = find<UpdateAvailableBadge>(view.get(), "updateBadge");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->accessibleDescription(),
              "Version 3.0 is available. You skipped this update, but can install it from Check for Updates.");
}

TEST_F(SettingsWindowTest, AtTheMinimumWindowSizeEveryTabKeepsSidebarAndColumn) {
    auto view = open(1040, 640);
    auto pageColumn = [&] {
        auto* page = find<QMPageScroll>(view.get(), "settingsPage");
        return page ? page->column() : nullptr;
    };
    theme(Appearance::light);
    grab(view.get(), "min-home");
    view->model().setSelection(SettingsSelection::general(G::sharedSettings));
    for (auto tab : allSystemSettingsTabs()) {
        view->model().setSystemTab(tab);
        settleAll();
        EXPECT_EQ(view->sidebar()->width(), 272);
        auto* column = pageColumn();
        ASSERT_TRUE(column) << rawValue(tab);
        // 1040 less the sidebar and divider leaves 767: the column fills it, no control sticks out.
        EXPECT_LE(column->width(), 820) << rawValue(tab);
        EXPECT_GE(column->width(), 700) << rawValue(tab);
        for (auto* child : column->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(column) || child->width() == 0) continue;
            QRect inColumn(child->mapTo(column, QPoint(0, 0)), child->size());
            EXPECT_LE(inColumn.right(), column->width()) << rawValue(tab) << " " << child->objectName().toStdString()
                                                         << " " << child->metaObject()->className();
        }
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            theme(appearance);
            grab(view.get(), "min-tab-" + std::string(rawValue(tab)));
        }
    }
}

TEST_F(SettingsWindowTest, UpdateCardGrowsInAfterTheDelayAndFadesOut) {
    harness.store->mutateState([](AppRuntimeState& s) { s.updateAvailability = UpdateAvailabilityState{"300", "3.0", false}; });
    auto view = open();
    auto* badge = find<UpdateAvailableBadge>(view.get(), "updateBadge");
    ASSERT_TRUE(badge);
    QMTheme::setAnimationsEnabled(true);
    badge->model().setHovering(true);
    harness.advance(0.1);
    EXPECT_FALSE(badge->tooltipCard());
    harness.advance(0.05);
    QPointer<UpdateTooltipCard> card = badge->tooltipCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->width(), 190);
    EXPECT_EQ(card->message(), "Version 3.0 is available. Open Check for Updates to install it.");
    // The transition, stepped by hand: from 0.98 and transparent to full size and opaque.
    ASSERT_TRUE(card->animation());
    EXPECT_EQ(card->animation()->duration(), 100);
    card->animation()->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(card->progress(), 0);
    EXPECT_DOUBLE_EQ(card->drawnScale(), 0.98);
    card->animation()->setCurrentTime(50);
    EXPECT_GT(card->progress(), 0.5); // eased out: most of the way at half time
    EXPECT_LT(card->progress(), 1);
    card->animation()->setCurrentTime(100);
    EXPECT_DOUBLE_EQ(card->progress(), 1);
    EXPECT_DOUBLE_EQ(card->drawnScale(), 1);

    badge->model().setHovering(false);
    settleAll();
    EXPECT_FALSE(badge->tooltipCard());
    ASSERT_TRUE(card); // still fading
    ASSERT_TRUE(card->animation());
    EXPECT_EQ(card->animation()->duration(), 80);
    card->animation()->setCurrentTime(80);
    settleAll();
    EXPECT_FALSE(card);
    QMTheme::setAnimationsEnabled(false);
}

TEST_F(SettingsWindowTest, WakeWordSwitchWritesThroughTheStore) {
    auto view = open();
    view->model().applyNavigationTarget(SettingsNavigationTarget::system(SystemSettingsTab::wakeWord));
    settleAll();
    auto* lower = find<QWidget>(view.get(), "wakeWordLowerSections");
    ASSERT_TRUE(lower);
    EXPECT_FALSE(lower->isEnabled());
    auto* enable = find<QAbstractButton>(view.get(), "Wake word");
    ASSERT_TRUE(enable);
    QTest::mouseClick(enable, Qt::LeftButton);
    // On at once, before the microphone request answers.
    EXPECT_TRUE(harness.store->config().wakeWord.enabled);
    settleAll();
    lower = find<QWidget>(view.get(), "wakeWordLowerSections");
    ASSERT_TRUE(lower);
    EXPECT_TRUE(lower->isEnabled());
}

TEST_F(SettingsWindowTest, NewProfileButtonAddsAProfileRow) {
    auto view = open();
    auto before = harness.store->config().profiles.size();
    auto* plus = find<QAbstractButton>(view.get(), "newProfileButton");
    ASSERT_TRUE(plus);
    ASSERT_TRUE(plus->isEnabled());
    QTest::mouseClick(plus, Qt::LeftButton);
    settleAll();
    const auto& profiles = harness.store->config().profiles;
    ASSERT_EQ(profiles.size(), before + 1);
    EXPECT_EQ(harness.store->config().activeProfileID, profiles.back().id);
    // The sidebar rebuilt with the new row, marked active.
    auto* row = find<QWidget>(view.get(), "profile:" + QString::fromStdString(profiles.back().name));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->findChild<QWidget*>("activeDot"));
}

// A key event as X11 delivers it: the recorder reads the xkb keycode (evdev + 8).
void sendKey(QWidget* target, QEvent::Type type, int key, std::uint32_t evdev) {
    QKeyEvent event(type, key, Qt::NoModifier, evdev + 8, 0, 0);
    QCoreApplication::sendEvent(target, &event);
}

TEST_F(SettingsWindowTest, ShortcutRecorderStoresTheCapturedShortcut) {
    auto view = openSharedSettings();
    auto* recorder = find<HotkeyRecorderButton>(view.get(), "shortcutRecorder");
    auto* row = find<QMFormRow>(view.get(), "shortcutRow");
    ASSERT_TRUE(recorder && row);
    EXPECT_EQ(recorder->width(), 180);
    const auto before = harness.store->config().pushToTalkHotkey;
    EXPECT_EQ(recorder->text(), QString::fromStdString(before.display));
    EXPECT_EQ(row->detailLabel()->text(), "Press it anywhere on your computer to start a recording.");

    QTest::mouseClick(recorder, Qt::LeftButton);
    EXPECT_EQ(row->detailLabel()->text(), "Press the new shortcut now, or Escape to cancel.");
    sendKey(recorder, QEvent::KeyPress, Qt::Key_Escape, 1);
    sendKey(recorder, QEvent::KeyRelease, Qt::Key_Escape, 1);
    settleAll();
    EXPECT_EQ(harness.store->config().pushToTalkHotkey, before);
    EXPECT_EQ(row->detailLabel()->text(), "Press it anywhere on your computer to start a recording.");

    QTest::mouseClick(recorder, Qt::LeftButton);
    sendKey(recorder, QEvent::KeyPress, Qt::Key_Control, 29);
    sendKey(recorder, QEvent::KeyPress, Qt::Key_Shift, 42);
    sendKey(recorder, QEvent::KeyPress, Qt::Key_K, 37);
    settleAll();
    const auto& stored = harness.store->config().pushToTalkHotkey;
    EXPECT_EQ(stored.display, "Control+Shift+K");
    EXPECT_EQ(stored.keyCode, 40);
    EXPECT_NE(stored.modifierFlags, 0u);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->text(), "Control+Shift+K");
    EXPECT_EQ(row->detailLabel()->text(), "Press it anywhere on your computer to start a recording.");
}

// The permission read of an opening window (or of an activation) can land while the user is already
// recording a shortcut: the rows change, the recording goes on.
TEST_F(SettingsWindowTest, APermissionChangeDoesNotCutOffAShortcutRecording) {
    auto view = openSharedSettings();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QPointer<HotkeyRecorderButton> recorder = find<HotkeyRecorderButton>(view.get(), "shortcutRecorder");
    ASSERT_TRUE(recorder);
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());

    system = {true, true, true};
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settleAll();
    auto* microphone = find<SystemPermissionRow>(view.get(), "permission:Microphone");
    ASSERT_TRUE(microphone);
    EXPECT_TRUE(microphone->isGranted());
    ASSERT_TRUE(recorder) << "the recorder was rebuilt under the user";
    EXPECT_TRUE(recorder->isRecording());

    sendKey(recorder, QEvent::KeyPress, Qt::Key_Control, 29);
    sendKey(recorder, QEvent::KeyPress, Qt::Key_Shift, 42);
    sendKey(recorder, QEvent::KeyPress, Qt::Key_K, 37);
    settleAll();
    EXPECT_EQ(harness.store->config().pushToTalkHotkey.display, "Control+Shift+K");
    EXPECT_EQ(recorder->text(), "Control+Shift+K");
}

TEST_F(SettingsWindowTest, GeneralSlidersStoreRoundedValuesAndLabelThem) {
    auto view = openSharedSettings();
    auto* hold = find<QMSliderAccessory>(view.get(), "holdToLockSlider");
    auto* idle = find<QMSliderAccessory>(view.get(), "idleReleaseSlider");
    ASSERT_TRUE(hold && idle);
    auto label = [](QMSliderAccessory* s) { return static_cast<QLabel*>(s->valueLabelWidget())->text(); };
    struct Case {
        QMSliderAccessory* slider;
        double value;
        std::int64_t stored;
        QString text;
    };
    const auto& config = harness.store->config();
    for (const auto& c : std::vector<Case>{{hold, 0, 0, "Disabled"},
                                           {hold, 1, 1, "1 second"},
                                           {hold, 7, 7, "7 seconds"},
                                           {hold, 40, 15, "15 seconds"},
                                           {idle, 0, 0, "Off"},
                                           {idle, 25, 25, "25 minutes"},
                                           {idle, 90, 60, "60 minutes"}}) {
        c.slider->setValue(c.value);
        settleAll();
        EXPECT_EQ(c.slider == hold ? config.hotkeyHoldTriggerDurationSeconds : config.modelIdleReleaseIntervalMinutes,
                  c.stored)
            << c.value;
        EXPECT_EQ(label(c.slider), c.text) << c.value;
    }
    // A value set elsewhere moves the slider.
    harness.store->setModelIdleReleaseIntervalMinutes(10);
    settleAll();
    EXPECT_EQ(idle->value(), 10);
    EXPECT_EQ(label(idle), "10 minutes");
}

TEST_F(SettingsWindowTest, StartupSwitchesWriteThroughTheStore) {
    quill::testing::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    auto view = openSharedSettings();
    auto* login = find<QAbstractButton>(view.get(), "Launch at login");
    auto* autoCheck = find<QAbstractButton>(view.get(), "Auto check updates");
    ASSERT_TRUE(login && autoCheck);

    const bool autoBefore = harness.store->config().autoCheckUpdatesOnSettingsOpen;
    QTest::mouseClick(autoCheck, Qt::LeftButton);
    EXPECT_EQ(harness.store->config().autoCheckUpdatesOnSettingsOpen, !autoBefore);

    EXPECT_FALSE(login->isChecked());
    QTest::mouseClick(login, Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(harness.store->config().launchAtLoginEnabled);
    EXPECT_TRUE(std::filesystem::exists(launchAtLogin->entryPath()));
    QTest::mouseClick(login, Qt::LeftButton);
    settleAll();
    EXPECT_FALSE(std::filesystem::exists(launchAtLogin->entryPath()));

    // A desktop that refuses the entry: the switch falls back to off.
    std::filesystem::remove_all(launchAtLogin->entryPath().parent_path());
    std::ofstream(launchAtLogin->entryPath().parent_path()) << "not a folder";
    QTest::mouseClick(login, Qt::LeftButton);
    settleAll();
    EXPECT_FALSE(harness.store->config().launchAtLoginEnabled);
    login = find<QAbstractButton>(view.get(), "Launch at login");
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->isChecked());
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsWindowTest, RecordingPanelControlsFollowStyleAndPlacement) {
    harness.store->mutateConfig([](AppConfig& c) {
        c.notchUI.enabled = true;
        c.notchUI.style = RecordingOverlayStyle::notch;
        c.notchUI.placement = RecordingOverlayPlacement::notch;
    });
    auto view = open();
    view->model().applyNavigationTarget(SettingsNavigationTarget::system(SystemSettingsTab::recordingPanel));
    settleAll();
    auto* placement = find<QMSelect>(view.get(), "Recording overlay placement");
    ASSERT_TRUE(placement);
    EXPECT_FALSE(placement->isEnabled());
    EXPECT_FALSE(find<QWidget>(view.get(), "previewLinesSlider"));

    // Mini from notch placement moves to near the text cursor; fixed adds the pinned position row.
    auto* style = find<QMSegmentedControl>(view.get(), "overlayStyle");
    ASSERT_TRUE(style);
    Q_EMIT style->selected(QVariant(int(RecordingOverlayStyle::mini)));
    settleAll();
    const auto& notch = harness.store->config().notchUI;
    EXPECT_EQ(notch.style, RecordingOverlayStyle::mini);
    EXPECT_EQ(notch.placement, RecordingOverlayPlacement::nearTextCursor);
    placement = find<QMSelect>(view.get(), "Recording overlay placement");
    ASSERT_TRUE(placement);
    EXPECT_TRUE(placement->isEnabled());
    EXPECT_EQ(placement->shownText(), "Near Text Cursor");
    EXPECT_FALSE(find<QMSelect>(view.get(), "Recording overlay position"));
    Q_EMIT placement->selected(QVariant(int(RecordingOverlayPlacement::fixed)));
    settleAll();
    EXPECT_TRUE(find<QMSelect>(view.get(), "Recording overlay position"));
    auto* lines = find<QMSliderAccessory>(view.get(), "previewLinesSlider");
    ASSERT_TRUE(lines);
    lines->setValue(40);
    settleAll();
    EXPECT_EQ(harness.store->config().notchUI.miniRealtimeChunkLineLimit, 10);
    lines = find<QMSliderAccessory>(view.get(), "previewLinesSlider");
    ASSERT_TRUE(lines);
    EXPECT_EQ(static_cast<QLabel*>(lines->valueLabelWidget())->text(), "10 lines");
    theme(Appearance::light);
    grab(view.get(), "recording-panel-mini-fixed");

    // Off: everything below the switch is disabled.
    auto* enable = find<QAbstractButton>(view.get(), "Enable panel");
    ASSERT_TRUE(enable);
    QTest::mouseClick(enable, Qt::LeftButton);
    settleAll();
    EXPECT_FALSE(harness.store->config().notchUI.enabled);
    for (auto name : {"overlayStyle", "Notch UI display", "Recording overlay placement", "Recording overlay position",
                      "previewLinesSlider", "panelContent"}) {
        auto* control = find<QWidget>(view.get(), name);
        ASSERT_TRUE(control) << name;
        EXPECT_FALSE(control->isEnabled()) << name;
    }
    EXPECT_TRUE(find<QWidget>(view.get(), "Enable panel")->isEnabled());
}

TEST_F(SettingsWindowTest, PreviewLinesSliderKeepsItsDragAcrossSteps) {
    harness.store->mutateConfig([](AppConfig& c) {
        c.notchUI.style = RecordingOverlayStyle::mini;
        c.notchUI.placement = RecordingOverlayPlacement::nearTextCursor;
        c.notchUI.miniRealtimeChunkLineLimit = 3;
    });
    auto view = open();
    view->model().applyNavigationTarget(SettingsNavigationTarget::system(SystemSettingsTab::recordingPanel));
    settleAll();
    QPointer<QMSliderAccessory> lines = find<QMSliderAccessory>(view.get(), "previewLinesSlider");
    ASSERT_TRUE(lines);
    lines->slider()->setSliderDown(true);
    for (int step = 0; step < 3; ++step) {
        lines->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        settleAll();
        ASSERT_TRUE(lines) << "the tab was rebuilt under the drag at step " << step;
        EXPECT_TRUE(lines->slider()->isSliderDown());
    }
    lines->slider()->setSliderDown(false);
    EXPECT_EQ(harness.store->config().notchUI.miniRealtimeChunkLineLimit, 6);
    EXPECT_EQ(static_cast<QLabel*>(lines->valueLabelWidget())->text(), "6 lines");

    // A value set elsewhere moves the kept slider; any other change rebuilds the tab.
    harness.store->setMiniRealtimeChunkLineLimit(4);
    settleAll();
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->value(), 4);
    harness.store->setRecordingOverlayPlacement(RecordingOverlayPlacement::fixed);
    settleAll();
    EXPECT_FALSE(lines);
    EXPECT_TRUE(find<QMSelect>(view.get(), "Recording overlay position"));
}

TEST(RecordingPanelPreviewSurfaceTest, PanelFramesForEachStyleAndState) {
    struct Case {
        RecordingOverlayStyle style;
        bool enabled;
        bool footer;
        double width;
        double height; // 0: not pinned
        std::string name;
    };
    using S = RecordingOverlayStyle;
    std::vector<Case> cases{
        {S::mini, true, false, 448, 154, "mini-enabled"},     {S::mini, true, true, 448, 178, "mini-enabled-footer"},
        {S::mini, false, false, 246, 110, "mini-disabled"},   {S::mini, false, true, 246, 134, "mini-disabled-footer"},
        {S::notch, true, false, 330, 0, "notch-enabled"},     {S::notch, true, true, 330, 0, "notch-enabled-footer"},
        {S::notch, false, false, 330, 0, "notch-disabled"},
    };
    for (const auto& c : cases) {
        recording_panel_tab::PreviewFeed feed{};
        feed.notch.style = c.style;
        feed.notch.enabled = c.enabled;
        feed.notch.placement = RecordingOverlayPlacement::fixed;
        feed.notch.fixedPosition = RecordingOverlayFixedPosition::bottomCenter;
        feed.usesBackgroundAudio = c.footer;
        feed.profileName = "  Quarterly reviews ";
        feed.profileLanguage = "English";
        RecordingPanelPreviewSurface surface(feed);
        surface.resize(720, surface.sizeHint().height());
        auto panel = surface.panelRect();
        EXPECT_DOUBLE_EQ(panel.width(), c.width) << c.name;
        if (c.height > 0) EXPECT_DOUBLE_EQ(panel.height(), c.height) << c.name;
        EXPECT_DOUBLE_EQ(panel.center().x(), 360) << c.name;
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            theme(appearance);
            grab(&surface, "preview-" + c.name);
        }
    }
}

} // namespace
} // namespace quillmere::ui

#include "SettingsWindowTests.moc"
