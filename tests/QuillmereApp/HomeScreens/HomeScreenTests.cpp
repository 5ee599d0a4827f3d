#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <QClipboard>
#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QTest>

#include "HomeTestSupport.hpp"
#include "Platform/Foundation/CalendarText.hpp"
#include "QuillmereApp/UI/Home/HomeSettingsSection.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "PageScreens.hpp"
#include "StoreTestSupport.hpp"
#include "Support/ServiceProcess.hpp"
#include "UISupport/ManualAnimationClock.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {
using namespace quill::uitest;
using kit::Appearance;

// 2024-03-13 17:00 UTC, 13:00 in New York: the week shown holds the 23-hour March 10.
constexpr double kNow = 1710349200;

// The page's calendar and the store's both read the process's zone.
struct NewYorkZone {
    NewYorkZone() {
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
    }
} const newYorkZone;

// The settings window's background behind the page, with room for the cards' shadows.
class Canvas final : public QWidget {
public:
    explicit Canvas(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(page);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), qmColor(QMColor::canvas)); }
};

struct HomePageTest : ::testing::Test {
    testing::ScopedUSLocale locale;
    testing::StoreHarness harness;
    SettingsRootModel root;
    std::vector<std::string> posts;
    int activations = 0;
    std::unique_ptr<Canvas> canvas;

    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.onboardingCompleted = true;
        config.pushToTalkHotkey.display = "F5";
        harness.store->applyBootstrapSnapshot(config, std::nullopt);
        harness.clock->advanceBy(std::chrono::seconds(std::int64_t(kNow) - 1'700'000'000));
        root.setPermissionStatus({true, true, true});
        harness.settle();
    }
    void TearDown() override { theme(Appearance::light); }

    std::unique_ptr<HomeSettingsSection> open(int width = int(SettingsRootModel::pageMaxWidth)) {
        HomePageEnvironment env;
        env.post = [this](std::string_view name) { posts.emplace_back(name); };
        env.activate = [this] { ++activations; };
        auto page = std::make_unique<HomeSettingsSection>(harness.store, root, env);
        canvas = std::make_unique<Canvas>(page.get());
        canvas->resize(width + 40, 1000);
        canvas->show();
        settleAll();
        const int w = width + 40;
        canvas->resize(w, canvas->hasHeightForWidth() ? canvas->heightForWidth(w) : canvas->sizeHint().height());
        settleAll();
        return page;
    }
    void settleAll() { testing::settlePage(harness); }
    // Pictures in both appearances; the checks run on the light one.
    Shot shots(QWidget*, const std::string& name) { return testing::shotsInBothThemes(harness, canvas.get(), name); }
    template <typename T>
    static T* find(QWidget* root, const QString& name) {
        return root->findChild<T*>(name);
    }
    // Where a child of the page lies in the pictures.
    QRect in(QWidget* child) const { return QRect(child->mapTo(canvas.get(), QPoint(0, 0)), child->size()); }
    void addSession(double createdAt, std::int64_t words, SessionRecordStatus status = SessionRecordStatus::completed,
                    std::string text = "Dictated words", std::optional<std::string> profile = "General") {
        SessionRecord record;
        record.createdAt = createdAt;
        record.modelID = "local-model";
        record.rawTranscript = text;
        record.processedTranscript = text;
        record.processedWordCount = words;
        record.status = status;
        record.profileName = std::move(profile);
        quill::runBlocking([store = harness.history->real(), record]() -> asio::awaitable<void> {
            co_await store->insert(record);
        });
    }
    HistoryDashboardAggregates aggregates(HistoryDashboardQuery query) {
        return quill::runBlocking([store = harness.history->real(), query]() -> asio::awaitable<HistoryDashboardAggregates> {
            co_return co_await store->dashboardAggregates(query);
        });
    }
    // Puts the store's displayed session into a phase, as session events do.
    void display(SessionRuntimePhase phase, std::optional<std::string> lastError = std::nullopt) {
        harness.store->mutateState([&](AppRuntimeState& s) {
            SessionRuntimeState session;
            session.phase = phase;
            s.inFlightSessions[session.id] = session;
            s.displayedSessionID = session.id;
            if (phase == SessionRuntimePhase::recording) s.activeRecordingSessionID = session.id;
            s.lastError = std::move(lastError);
            s.statusMessage = "Transcribing with Parakeet v3...";
        });
        settleAll();
    }
};

TEST_F(HomePageTest, SetupFormShowsOneCardPerRequirement) {
    root.setPermissionStatus({true, false, false});
    auto page = open();
    EXPECT_EQ(page->heroMode(), home::HeroMode::setup);
    EXPECT_EQ(find<QMStatusLabel>(page.get(), "heroStatus")->accessibleName(), "1 step before you can dictate");
    auto shot = shots(page.get(), "home-setup-one-step");

    auto* microphone = find<HomeSetupStepCard>(page.get(), "step:Microphone");
    auto* typing = find<HomeSetupStepCard>(page.get(), "step:Type into apps");
    auto* guide = find<HomeSetupStepCard>(page.get(), "step:Welcome guide");
    ASSERT_TRUE(microphone && typing && guide);
    EXPECT_TRUE(microphone->isDone());
    EXPECT_FALSE(typing->isDone());
    for (auto* card : {microphone, typing, guide}) EXPECT_GE(card->height(), 128);
    EXPECT_FALSE(find<QAbstractButton>(page.get(), "stepButton:Allow Microphone"));
    ASSERT_TRUE(find<QMButton>(page.get(), "stepButton:Grant Access"));
    ASSERT_TRUE(find<QMButton>(page.get(), "stepButton:Open Guide"));
    EXPECT_EQ(find<QMButton>(page.get(), "stepButton:Open Guide")->variant(), QMButtonVariant::secondary);

    const auto done = in(microphone);
    const auto needed = in(typing);
    EXPECT_PIXEL(shot, done.right() - 20, done.bottom() - 20, rgb(0xFFFFFF), 1);
    EXPECT_PIXEL(shot, needed.right() - 20, needed.bottom() - 20, rgb(0xFBECD7), 1);
    EXPECT_EQ(microphone->titleLabel()->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, 0x17664Fu);

    // The hero card: a radius-14 surface with its shadow below.
    auto card = in(find<HomeHeroCard>(page.get(), "heroCard"));
    EXPECT_PIXEL(shot, card.left() + 30, card.top() + 8, rgb(0xFFFFFF), 1);
    EXPECT_FALSE(near(shot.image.pixelColor(card.left() + 1, card.top() + 1), rgb(0xFFFFFF), 1)) << "corner is cut";
    EXPECT_FALSE(near(shot.image.pixelColor(card.center().x(), card.bottom() + 6), rgb(0xFFFFFF), 1)) << "shadow";

    // Granting access through the card switches the hero to the ready form.
    QTest::mouseClick(find<QMButton>(page.get(), "stepButton:Grant Access"), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(root.permissionStatus().accessibilityGranted);
    EXPECT_EQ(page->heroMode(), home::HeroMode::ready);
    EXPECT_TRUE(find<QWidget>(page.get(), "readyHero"));
}

TEST_F(HomePageTest, SetupFormWithBothPermissionsMissingAndTheGuideToFinish) {
    harness.store->mutateConfig([](AppConfig& c) { c.onboardingCompleted = false; });
    root.setPermissionStatus({false, true, false});
    auto page = open();
    EXPECT_EQ(find<QMStatusLabel>(page.get(), "heroStatus")->accessibleName(), "2 steps before you can dictate");
    shots(page.get(), "home-setup-two-steps");
    auto* button = find<QMButton>(page.get(), "stepButton:Continue Setup");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->variant(), QMButtonVariant::primary);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(posts, std::vector<std::string>{"QuillmereOpenOnboarding"});

    // A refused microphone request keeps the card as it was.
    harness.permissions->microphoneGranted = false;
    QTest::mouseClick(find<QMButton>(page.get(), "stepButton:Allow Microphone"), Qt::LeftButton);
    settleAll();
    EXPECT_FALSE(root.permissionStatus().microphoneGranted);
    EXPECT_FALSE(find<HomeSetupStepCard>(page.get(), "step:Microphone")->isDone());
}

TEST_F(HomePageTest, ContinueSetupOpensTheOnboardingWindow) {
    NotificationCenter center;
    OnboardingWindowController onboarding({}, center);
    harness.store->mutateConfig([](AppConfig& c) { c.onboardingCompleted = false; });
    root.setPermissionStatus({true, false, false});
    HomePageEnvironment env;
    env.post = [&center](std::string_view name) { center.post(name); };
    env.activate = [this] { ++activations; };
    HomeSettingsSection page(harness.store, root, env);
    page.resize(820, 900);
    page.show();
    settleAll();
    QTest::mouseClick(find<QMButton>(&page, "stepButton:Continue Setup"), Qt::LeftButton);
    settleAll();
    ASSERT_TRUE(onboarding.window());
    EXPECT_EQ(onboarding.window()->size(), QSize(780, 620));
    EXPECT_EQ(activations, 1);
}

TEST_F(HomePageTest, ReadyFormWithTheProfilePanel) {
    auto page = open();
    EXPECT_EQ(page->heroMode(), home::HeroMode::ready);
    EXPECT_EQ(find<QMStatusLabel>(page.get(), "heroStatus")->accessibleName(), "Ready to type");
    EXPECT_FALSE(find<QWidget>(page.get(), "continueSetupGuide"));
    auto shot = shots(page.get(), "home-ready");
    auto* panel = find<QWidget>(page.get(), "profilePanel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->width(), 280);
    const auto area = in(panel);
    EXPECT_PIXEL(shot, area.right() - 6, area.bottom() - 4, rgb(0xF6F6F8), 1);
    EXPECT_TRUE(find<HomeShortcutLine>(page.get(), "shortcutLine")->isOneRow());

    // Choosing the other profile makes it active; the rows follow.
    auto* select = find<QMSelect>(page.get(), "activeProfileSelect");
    ASSERT_TRUE(select);
    const auto mail = harness.store->config().profiles[1];
    Q_EMIT select->selected(QString::fromStdString(mail.id.uuidString()));
    settleAll();
    EXPECT_EQ(harness.store->activeProfile().id, mail.id);
    EXPECT_EQ(find<QMSelect>(page.get(), "activeProfileSelect")->shownText(), "Mail");
}

TEST_F(HomePageTest, AFailedRefreshKeepsTheNumbersAndTheReadyLook) {
    addSession(kNow - 600, 30);
    auto page = open();
    EXPECT_EQ(find<QMStatTile>(page.get(), "tile:Sessions")->shownValue(), "1");
    addSession(kNow - 300, 30);
    harness.history->failingReads = true;
    page->hide();
    page->show(); // showing the page again refreshes
    settleAll();
    ASSERT_TRUE(harness.store->state().lastError);
    EXPECT_EQ(harness.store->state().lastError->rfind("Failed to load history: ", 0), 0u);
    EXPECT_EQ(find<QMStatTile>(page.get(), "tile:Sessions")->shownValue(), "1");
    EXPECT_EQ(find<QMStatusLabel>(page.get(), "heroStatus")->accessibleName(), "Ready to type");
}

TEST_F(HomePageTest, ReadyFormAfterAFailedSession) {
    harness.store->mutateConfig([](AppConfig& c) { c.onboardingCompleted = false; });
    auto page = open();
    display(SessionRuntimePhase::failed, "The model could not be loaded.");
    auto* status = find<QMStatusLabel>(page.get(), "heroStatus");
    EXPECT_EQ(status->accessibleName(), "Last session failed");
    EXPECT_EQ(status->toolTip(), "The model could not be loaded.");
    auto* guide = find<QMButton>(page.get(), "continueSetupGuide");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->mapTo(page.get(), QPoint(0, 0)).x(), 22 - 10) << "pulled 10 left of the column's padding";
    shots(page.get(), "home-ready-failed");
    QTest::mouseClick(guide, Qt::LeftButton);
    EXPECT_EQ(posts, std::vector<std::string>{"QuillmereOpenOnboarding"});
}

TEST_F(HomePageTest, LiveFormWhileRecordingAndTranscribing) {
    auto page = open();
    display(SessionRuntimePhase::recording);
    EXPECT_EQ(page->heroMode(), home::HeroMode::live);
    EXPECT_EQ(find<QMStatusLabel>(page.get(), "heroStatus")->accessibleName(), "Listening");
    EXPECT_EQ(find<QMText>(page.get(), "livePreview")->text(), "Speak now.");
    ASSERT_TRUE(find<QMLevelMeter>(page.get(), "liveLevel"));
    EXPECT_FALSE(find<HomeLiveIcon>(page.get(), "liveIcon")->isPulsing()) << "animations are off in tests";
    harness.store->recordingPresentation().setRecordingLevel(0.6);
    settleAll();
    EXPECT_GT(find<QMLevelMeter>(page.get(), "liveLevel")->model().lit, 0);
    shots(page.get(), "home-live-recording");

    display(SessionRuntimePhase::transcribing);
    EXPECT_EQ(find<QMStatusLabel>(page.get(), "heroStatus")->accessibleName(), "Transcribing");
    EXPECT_EQ(find<QMText>(page.get(), "livePreview")->text(), "Transcribing with Parakeet v3...");
    EXPECT_TRUE(find<QWidget>(page.get(), "liveSpinner"));
    shots(page.get(), "home-live-transcribing");
}

TEST(HomeLiveIconTest, PulsesOnlyWhileRecordingAndOnlyWithAnimations) {
    EXPECT_FALSE(HomeLiveIcon(true).isPulsing());
    QMTheme::setAnimationsEnabled(true);
    HomeLiveIcon recording(true);
    HomeLiveIcon transcribing(false);
    QMTheme::setAnimationsEnabled(false);
    EXPECT_TRUE(recording.isPulsing());
    EXPECT_FALSE(transcribing.isPulsing());
}

TEST_F(HomePageTest, FlowAndRangeChangesFadeOnlyWithAnimations) {
    auto page = open();
    display(SessionRuntimePhase::recording);
    EXPECT_FALSE(find<QWidget>(page.get(), "crossFade")) << "animations are off in tests";

    ManualAnimationClock clock; // the fades run on this clock, not the wall's
    QMTheme::setAnimationsEnabled(true);
    display(SessionRuntimePhase::transcribing);
    auto* heroFade = find<QWidget>(page.get(), "crossFade");
    clock.advanceMs(190);
    settleAll();
    const bool heroStillFading = find<QWidget>(page.get(), "crossFade") != nullptr;
    clock.advanceMs(20);
    settleAll();
    const bool heroFadeGone = find<QWidget>(page.get(), "crossFade") == nullptr;

    harness.store->setDashboardRange(DashboardStatisticsRange::oneYear);
    settleAll();
    const bool rangeFaded = find<QWidget>(page.get(), "crossFade") != nullptr;
    QMTheme::setAnimationsEnabled(false);
    EXPECT_TRUE(heroFade);
    EXPECT_TRUE(heroStillFading) << "0.2 s";
    EXPECT_TRUE(heroFadeGone);
    EXPECT_TRUE(rangeFaded);
}

TEST_F(HomePageTest, NarrowPageStacksTheCardsAndWrapsTheShortcut) {
    auto wide = open();
    EXPECT_TRUE(find<HomeCardRow>(wide.get(), "cardRow")->isSideBySide());
    wide.reset();
    auto page = open(600);
    EXPECT_FALSE(find<HomeCardRow>(page.get(), "cardRow")->isSideBySide());
    EXPECT_FALSE(find<HomeShortcutLine>(page.get(), "shortcutLine")->isOneRow());
    auto recent = in(find<QWidget>(page.get(), "recentCard"));
    auto activity = in(find<QWidget>(page.get(), "activityCard"));
    EXPECT_LT(recent.bottom(), activity.top());
    shots(page.get(), "home-narrow");
}

TEST_F(HomePageTest, ZeroWeekDrawsShortBarsAndTheEmptyRecentCard) {
    auto page = open();
    auto shot = shots(page.get(), "home-empty");
    auto columns = page->findChildren<HomeActivityColumn*>();
    ASSERT_EQ(columns.size(), 7);
    for (auto* c : columns) EXPECT_EQ(c->barHeight(), 8);
    EXPECT_TRUE(columns.back()->isToday());
    EXPECT_EQ(find<QWidget>(page.get(), "recentHeader")->height(), 44);
    EXPECT_TRUE(find<QWidget>(page.get(), "recentEmpty"));
    EXPECT_EQ(find<QMSection>(page.get(), "momentumSection")->footerLabel()->text(),
              "Start transcribing to build a visible practice streak for the last 7 days.");
    // The emphasized tile sits on the dark keycap.
    auto tile = in(find<QWidget>(page.get(), "tile:Time saved"));
    EXPECT_GT(fractionOf(shot.image, tile.adjusted(8, 8, -8, -8), rgb(0x2E2D40), 6), 0.3);
}

TEST_F(HomePageTest, RecentRowsShowFiveRecordsWithTheirStates) {
    for (int i = 0; i < 6; ++i) addSession(kNow - 3600 * (i + 1), 10 + i);
    addSession(kNow - 60, 42, SessionRecordStatus::cancelled, "Cancelled note");
    addSession(kNow - 30, 0, SessionRecordStatus::failed, "", std::nullopt);
    harness.store->refreshHistory();
    auto page = open();
    auto rows = page->findChildren<QWidget*>("recentRow");
    ASSERT_EQ(rows.size(), 5);
    auto* card = find<QWidget>(page.get(), "recentCard");
    EXPECT_EQ(card->findChildren<QMDivider*>().size(), 5); // under the header, then between rows
    EXPECT_TRUE(rows[0]->findChild<QMBadge*>("failedBadge"));
    EXPECT_EQ(rows[0]->findChild<QMText*>("recentProfile")->text(), "Session");
    EXPECT_FALSE(rows[0]->findChild<QAbstractButton*>("copyTranscript")->isEnabled());
    EXPECT_EQ(rows[1]->findChild<QMText*>("recentWords")->text(), "42 w");
    EXPECT_TRUE(rows[1]->findChild<QAbstractButton*>("copyTranscript")->isEnabled());
    shots(page.get(), "home-recent");

    QTest::mouseClick(rows[1]->findChild<QAbstractButton*>("copyTranscript"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(harness.store->state().statusMessage, "Copied processed transcript");

    QTest::mouseClick(find<QAbstractButton>(page.get(), "openHistory"), Qt::LeftButton);
    EXPECT_EQ(root.selection(), SettingsSelection::general(GeneralSettingsSelection::history));
}

// The drawn height of a column's bar on the image: from the foot of its base (strongly unlike the card; the
// faint contact shadow below it is not the bar) up to the last row that differs from the card at all (the
// outline of a white key). The word count above it is 6 px away.
int measuredBarHeight(const Shot& shot, QWidget* page, HomeActivityColumn* column) {
    const auto bar = column->barRect().toAlignedRect().translated(column->mapTo(page, QPoint(0, 0)));
    const QColor surface = shot.image.pixelColor(bar.left() - 3, bar.bottom() - 2);
    auto rowDiffers = [&](int y, int tolerance) {
        for (int x = bar.left(); x <= bar.right(); ++x)
            if (!near(shot.image.pixelColor(x, y), surface, tolerance)) return true;
        return false;
    };
    int y = bar.bottom() + 4;
    while (y > bar.bottom() - 6 && !rowDiffers(y, 24)) --y;
    const int foot = y;
    while (y > 0 && rowDiffers(y, 3)) --y;
    return foot - y;
}

TEST_F(HomePageTest, SeededDashboardMatchesTheDatabase) {
    const std::vector<std::string> profiles = {"General", "Mail", "Notes"};
    const std::vector<std::string> languages = {"en", "de", "fr"};
    const std::vector<std::string> models = {"Brookworks/parakeet-tdt-0.6b-v3-coreml", "local-b", "local-c"};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    auto calendar = quill::Calendar::current();
    ASSERT_EQ(calendar.timeZoneID(), "America/New_York");
    for (int i = 0; i < 100; ++i) {
        SessionRecord record;
        const int daysAgo = int(next(40));
        record.createdAt = *calendar.addingDays(-daysAgo, kNow - 60.0 * (1 + next(600)));
        const auto pick = next(10);
        record.status = pick < 7 ? SessionRecordStatus::completed
                                 : (pick < 9 ? SessionRecordStatus::failed : SessionRecordStatus::cancelled);
        // The first of each list is the most frequent.
        record.profileName = profiles[next(10) < 6 ? 0 : 1 + next(2)];
        record.languageCode = languages[next(10) < 6 ? 0 : 1 + next(2)];
        record.modelID = models[next(10) < 6 ? 0 : 1 + next(2)];
        record.processedTranscript = record.rawTranscript = "words";
        record.processedWordCount = 5 + next(400);
        quill::runBlocking([store = harness.history->real(), record]() -> asio::awaitable<void> {
            co_await store->insert(record);
        });
    }
    ModelDescriptor v3;
    v3.id = models[0];
    v3.name = "Parakeet TDT v3";
    harness.store->modelLibrary().applyCatalogSnapshot({v3}, {});
    harness.store->refreshHistory();

    auto page = open();
    ASSERT_TRUE(harness.store->history().dashboardQuery()) << "showing the page refreshed the dashboard";
    auto shot = shots(page.get(), "home-seeded");

    HistoryDashboardQuery week(DashboardStatisticsRange::sevenDays, calendar, kNow);
    const auto expected = aggregates(week);
    auto value = [&](const char* tile) { return find<QMStatTile>(page.get(), tile)->shownValue().toStdString(); };
    EXPECT_EQ(value("tile:Sessions"), std::to_string(expected.completedSessionCount));
    EXPECT_EQ(value("tile:Words captured"), compactCount(expected.completedProcessedWordCount));
    EXPECT_EQ(value("tile:Current streak"), home::momentumTiles(page->momentumStats())[3].value);

    std::int64_t busiest = 1;
    for (const auto& day : expected.weeklyDays) busiest = std::max(busiest, day.wordCount);
    auto columns = page->findChildren<HomeActivityColumn*>();
    ASSERT_EQ(columns.size(), 7);
    ASSERT_EQ(expected.weeklyDays.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        const double want = std::max(8.0, double(expected.weeklyDays[i].wordCount) * 110.0 / double(busiest));
        EXPECT_NEAR(measuredBarHeight(shot, canvas.get(), columns[i]), want, 1.0) << "day " << i;
        EXPECT_EQ(columns[i]->accessibleName().toStdString(),
                  quill::monthDayYearText(calendar, week.weeklyDays[i].start) + ", " +
                      std::to_string(expected.weeklyDays[i].wordCount) + " words, " +
                      std::to_string(expected.weeklyDays[i].sessionCount) + " sessions");
    }
    // Today's bar wears the accent face, the others the white standard face.
    auto face = [&](HomeActivityColumn* c) {
        const auto bar = c->barRect().toAlignedRect().translated(c->mapTo(canvas.get(), QPoint(0, 0)));
        return shot.image.pixelColor(bar.center().x(), bar.top() + bar.height() / 2);
    };
    EXPECT_TRUE(near(face(columns[6]), rgb(0xF2805A), 4)) << describe(face(columns[6]));
    for (int i = 0; i < 6; ++i)
        if (columns[i]->barHeight() > 20) {
            EXPECT_TRUE(near(face(columns[i]), rgb(0xFFFFFF), 4)) << describe(face(columns[i]));
        }

    auto insight = [&](const char* id) {
        auto* row = find<QMKeyValueRow>(page.get(), id);
        return row ? row->shownValue().toStdString() : std::string();
    };
    // The most frequent value of each column among the week's completed sessions, counted here.
    auto top = [](const std::vector<HistoryValueCount>& counts) {
        std::vector<std::pair<std::string, std::int64_t>> pairs;
        for (const auto& c : counts)
            if (c.value) pairs.emplace_back(*c.value, c.count);
        return rankedValueCounts(pairs).front().first;
    };
    EXPECT_EQ(insight("insight:profile"), top(expected.profileNameCounts));
    EXPECT_EQ(insight("insight:language"), TranscriptionLanguage(top(expected.languageCodeCounts)).displayName());
    const auto model = top(expected.modelIDCounts);
    EXPECT_EQ(insight("insight:model"), model == v3.id ? v3.name : model);
    EXPECT_EQ(page->findChildren<QWidget*>("recentRow").size(), 5);

    // "1M": the wording changes at once, the numbers once the refresh ran.
    auto* picker = find<QMSegmentedControl>(page.get(), "rangePicker");
    ASSERT_TRUE(picker);
    QTest::mouseClick(picker->segmentButtons()[1], Qt::LeftButton);
    settleAll();
    HistoryDashboardQuery month(DashboardStatisticsRange::oneMonth, calendar, kNow);
    const auto monthly = aggregates(month);
    EXPECT_EQ(harness.store->history().dashboardRange(), DashboardStatisticsRange::oneMonth);
    EXPECT_EQ(value("tile:Sessions"), std::to_string(monthly.completedSessionCount));
    EXPECT_GT(monthly.completedSessionCount, expected.completedSessionCount);
    EXPECT_EQ(page->findChildren<HomeActivityColumn*>().size(), 7);
    EXPECT_EQ(find<QMSection>(page.get(), "momentumSection")->footerLabel()->text(),
              "A quick look at the progress your sessions made in the last month.");

    // The refresh belongs to the page being shown.
    EXPECT_TRUE(page->refreshTask());
    canvas->hide();
    EXPECT_FALSE(page->refreshTask());
}

// Keeps Qt serving (the clipboard lives in this process) until the condition holds.
bool serveUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(HomePageEndToEnd, ACompletedSessionReachesTheTilesTheChartAndRecent) {
    testing::ScopedUSLocale locale;
    testing::StoreHarness h({}, [](AppServices& s) { s.pasteboard = std::make_shared<QtClipboardPasteboard>(); });
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    h.store->setHasLoadedInitialData(true);
    h.settle();
    SettingsRootModel root;
    root.setPermissionStatus({true, true, true});
    HomePageEnvironment env;
    env.post = [](std::string_view) {};
    env.activate = [] {};
    HomeSettingsSection page(h.store, root, env);
    page.resize(820, 1400);
    page.show();
    auto settleAll = [&] { testing::settlePage(h); };
    settleAll();
    EXPECT_EQ(page.findChild<QMStatTile*>("tile:Sessions")->shownValue(), "0");

    h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
    h.settle();
    ASSERT_FALSE(h.coordinator->startRequests().empty());
    const auto id = h.coordinator->startRequests().back().sessionID;
    h.store->stopRecording();
    h.settle();
    for (auto stage : {TranscriptionStage::preparingAudio, TranscriptionStage::transcribing,
                       TranscriptionStage::postProcessing, TranscriptionStage::delivering})
        h.play(id, {SessionEvent::StageChanged{id, stage}});
    TranscriptionSessionResult result;
    result.sessionID = id;
    result.modelID = kDefaultLocalModelID;
    result.rawTranscript = "hello world from quillmere";
    result.processedTranscript = "Hello world from Quillmere.";
    result.deliveryStatus = "Typing in progress...";
    h.play(id, {SessionEvent::Completed{result}});
    settleAll();

    ASSERT_EQ(h.historyRows().size(), 1u);
    EXPECT_EQ(page.findChild<QMStatTile*>("tile:Sessions")->shownValue(), "1");
    auto columns = page.findChildren<HomeActivityColumn*>();
    ASSERT_EQ(columns.size(), 7);
    EXPECT_TRUE(columns.back()->accessibleName().endsWith(", 4 words, 1 sessions")) << columns.back()->accessibleName().toStdString();
    EXPECT_EQ(columns.back()->barHeight(), 110);
    auto rows = page.findChildren<QWidget*>("recentRow");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->findChild<QMText*>("recentTranscript")->text(), "Hello world from Quillmere.");

    QTest::mouseClick(rows[0]->findChild<QAbstractButton*>("copyTranscript"), Qt::LeftButton);
    h.settle();
    ASSERT_TRUE(serveUntil([] { return QGuiApplication::clipboard()->text() == "Hello world from Quillmere."; }));
    quill::testing::ServiceProcess xclip;
    // The text has no line end of its own; echo gives xclip's output one to read by.
    xclip.start({"sh", "-c", "xclip -selection clipboard -o; echo"}, {{"DISPLAY", std::getenv("DISPLAY")}}, true);
    std::string line;
    serveUntil([&] {
        if (line.empty()) line = xclip.readLine(std::chrono::milliseconds(10));
        return !line.empty();
    });
    EXPECT_EQ(line, "Hello world from Quillmere.");
}

} // namespace
} // namespace quillmere::ui
