#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "HomeTestSupport.hpp"
#include "QuillmereApp/Pages/Home/DashboardMomentumStats.hpp"
#include "QuillmereApp/Pages/Home/HomePageModel.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

// Tuesday 2026-03-10, 15:00 in New York; the week before it holds the 23-hour March 8.
constexpr double kNow = 1773169200;
constexpr double kMarch4Start = 1772600400;
constexpr double kMarch8Start = 1772946000;
constexpr double kMarch9Start = 1773028800;

using Range = DashboardStatisticsRange;

class MomentumStats : public ::testing::Test {
protected:
    void add(int daysAgo, std::int64_t words, SessionRecordStatus status = SessionRecordStatus::completed,
             std::optional<std::string> profile = std::nullopt, std::optional<std::string> language = std::nullopt,
             std::string model = "local-model") {
        auto record = testing::makeRecord(*calendar.addingDays(-daysAgo, kNow - 3 * 3600));
        record.processedWordCount = words;
        record.status = status;
        record.profileName = std::move(profile);
        record.languageCode = std::move(language);
        record.modelID = std::move(model);
        store.insert(record);
    }
    DashboardMomentumStats read(Range range, const std::vector<ModelDescriptor>& models = {},
                                const std::vector<RemoteTranscriptionModel>& remote = {}) {
        HistoryDashboardQuery query(range, calendar, kNow);
        return DashboardMomentumStats(query, store.dashboardAggregates(query), models, remote, range, calendar, kNow);
    }

    testing::ScopedUSLocale locale;
    quill::testing::TempDir dir;
    SessionHistoryStoreCore store{dir / "QuillDb.sqlite", true};
    quill::Calendar calendar = quill::Calendar::withTimeZone("America/New_York");
};

TEST_F(MomentumStats, BeforeTheFirstRefreshEverythingIsZeroOverTheLastSevenDays) {
    DashboardMomentumStats stats(std::nullopt, HistoryDashboardAggregates::empty(), {}, {}, Range::sevenDays, calendar,
                                 kNow);
    EXPECT_EQ(stats.completedSessionCount, 0);
    EXPECT_EQ(stats.totalProcessedWords, 0);
    EXPECT_EQ(stats.currentStreakDays, 0);
    EXPECT_EQ(stats.savedTypingSeconds, 0.0);
    ASSERT_EQ(stats.weeklyPoints.size(), 7u);
    const std::vector<std::string> labels = {"Wed", "Thu", "Fri", "Sat", "Sun", "Mon", "Today"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(stats.weeklyPoints[i].weekdayLabel, labels[i]);
        EXPECT_EQ(stats.weeklyPoints[i].wordCount, 0);
        EXPECT_EQ(stats.weeklyPoints[i].sessionCount, 0);
        EXPECT_EQ(stats.weeklyPoints[i].isToday, i == 6);
    }
    EXPECT_EQ(stats.weeklyPoints[0].date, kMarch4Start);
    EXPECT_EQ(stats.weeklyPoints[0].accessibilityDate, "Mar 4, 2026");
    EXPECT_EQ(stats.weeklyPoints[4].date, kMarch8Start); // the short day keeps its own start
    EXPECT_EQ(stats.weeklyPoints[5].date, kMarch9Start);
    ASSERT_EQ(stats.insights.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> insights = {
        {"Top Profile", "No profile yet"}, {"Top Language", "No language yet"}, {"Top Model", "No model yet"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stats.insights[i].title, insights[i].first);
        EXPECT_EQ(stats.insights[i].value, insights[i].second);
        EXPECT_EQ(stats.insights[i].detail, "Start a session");
    }
    EXPECT_EQ(stats.insights[0].symbolName, "person.crop.circle");
    EXPECT_EQ(stats.insights[2].tint, kit::QMColor::warningForeground);
}

TEST_F(MomentumStats, MissingDaysOfAShortWeekCountZero) {
    HistoryDashboardQuery query(Range::sevenDays, calendar, kNow);
    auto aggregates = HistoryDashboardAggregates::empty();
    aggregates.weeklyDays = {{2, 40}, {1, 10}};
    DashboardMomentumStats stats(query, aggregates, {}, {}, Range::sevenDays, calendar, kNow);
    ASSERT_EQ(stats.weeklyPoints.size(), 7u);
    EXPECT_EQ(stats.weeklyPoints[0].wordCount, 40);
    EXPECT_EQ(stats.weeklyPoints[1].sessionCount, 1);
    for (std::size_t i = 2; i < 7; ++i) EXPECT_EQ(stats.weeklyPoints[i].wordCount, 0) << i;
}

TEST_F(MomentumStats, StreakCountsBackFromTodayWithinTheRange) {
    for (int day = 1; day <= 3; ++day) add(day, 10);
    EXPECT_EQ(read(Range::sevenDays).currentStreakDays, 0); // nothing yet today

    for (int day = 0; day < 10; ++day) add(day, 10);
    EXPECT_EQ(read(Range::sevenDays).currentStreakDays, 7);
    EXPECT_EQ(read(Range::oneMonth).currentStreakDays, 10);
}

TEST_F(MomentumStats, WordsGiveTimeSavedAtFortyWordsAMinute) {
    add(0, 100);
    add(1, 500, SessionRecordStatus::failed);
    add(2, 500, SessionRecordStatus::cancelled);
    auto stats = read(Range::sevenDays);
    EXPECT_EQ(stats.completedSessionCount, 1);
    EXPECT_EQ(stats.attemptedSessionCount, 3);
    EXPECT_EQ(stats.rangeSessionCount, stats.completedSessionCount);
    EXPECT_EQ(stats.rangeProcessedWords, stats.totalProcessedWords);
    EXPECT_EQ(stats.savedTypingSeconds, 150.0);
    EXPECT_EQ(compactDuration(stats.savedTypingSeconds), "2m 30s");
    EXPECT_EQ(stats.weeklyPoints.back().wordCount, 100);
    EXPECT_EQ(stats.weeklyPoints[5].wordCount, 0); // the failed day counts nothing
}

TEST_F(MomentumStats, ModelsAreNamedFromTheLibraryThenTheRemoteServices) {
    RemoteTranscriptionModel remote;
    remote.name = "Team Whisper";
    const std::string remoteKey = "remote:" + remote.id.uuidString();
    for (int i = 0; i < 3; ++i) add(i, 5, SessionRecordStatus::completed, "Work", "en", remoteKey);
    add(0, 5, SessionRecordStatus::completed, "Mail", "de", "shared-id");

    auto stats = read(Range::sevenDays, {}, {remote});
    EXPECT_EQ(stats.insights[0].value, "Work");
    EXPECT_EQ(stats.insights[1].value, "English");
    EXPECT_EQ(stats.insights[2].value, "Team Whisper");
    EXPECT_EQ(stats.insights[2].detail, "3 sessions");

    // Without the remote service the key is no longer known by name.
    EXPECT_EQ(read(Range::sevenDays).insights[2].value, "Remote model");

    store.insert([&] {
        auto r = testing::makeRecord(kNow - 60);
        r.modelID = "shared-id";
        return r;
    }());
    for (double ago : {90.0, 120.0}) {
        auto r = testing::makeRecord(kNow - ago);
        r.modelID = "shared-id";
        store.insert(r);
    }
    ModelDescriptor available{.id = "shared-id", .name = "Catalog Name"};
    ModelDescriptor installed{.id = "shared-id", .name = "Installed Name"};
    EXPECT_EQ(read(Range::sevenDays, {available, installed}, {remote}).insights[2].value, "Catalog Name");
}

TEST_F(MomentumStats, ARangeChangeRenamesAtOnceWhileTheNumbersWaitForTheRefresh) {
    add(0, 10);
    add(20, 10);
    HistoryDashboardQuery weekQuery(Range::sevenDays, calendar, kNow);
    auto weekAggregates = store.dashboardAggregates(weekQuery);
    DashboardMomentumStats pending(weekQuery, weekAggregates, {}, {}, Range::oneMonth, calendar, kNow);
    EXPECT_EQ(pending.range, Range::oneMonth);
    EXPECT_EQ(pending.completedSessionCount, 1);
    EXPECT_EQ(home::momentumTiles(pending)[0].detail, "1 over 1M");
    EXPECT_EQ(read(Range::oneMonth).completedSessionCount, 2);
}

TEST_F(MomentumStats, AQueryFromAnEarlierDayHasNoToday) {
    HistoryDashboardQuery yesterday(Range::sevenDays, calendar, kNow - 86400);
    DashboardMomentumStats stats(yesterday, HistoryDashboardAggregates::empty(), {}, {}, Range::sevenDays, calendar, kNow);
    for (const auto& point : stats.weeklyPoints) EXPECT_FALSE(point.isToday);
    EXPECT_EQ(stats.weeklyPoints.back().weekdayLabel, "Mon");
}

} // namespace
} // namespace quillmere
