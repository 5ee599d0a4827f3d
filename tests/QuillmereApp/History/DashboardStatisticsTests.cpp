#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "Platform/Foundation/Calendar.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

// New York local times (seconds since 1970). Daylight saving began on 2026-03-08 at 02:00 and ended on
// 2025-11-02 at 02:00.
constexpr double kMarch10At1500 = 1773169200;
constexpr double kMarch10At0030 = 1773117000;
constexpr double kMarch10At2359 = 1773201540;
constexpr double kMarch4Start = 1772600400;
constexpr double kMarch8Start = 1772946000;
constexpr double kMarch9Start = 1773028800;
constexpr double kNovember3At1200 = 1762189200;
constexpr double kNovember2Start = 1762056000;
constexpr double kNovember3Start = 1762146000;

quill::Calendar newYork() { return quill::Calendar::withTimeZone("America/New_York"); }

TEST(DashboardQuery, DayBoundariesFollowTheLocalCalendar) {
    const auto calendar = newYork();
    struct Case {
        const char* name;
        double now;
        double dayStart;      // start of one of the week's days
        double expectedHours; // its length
    };
    const std::vector<Case> cases = {
        {"spring forward", kMarch10At1500, kMarch8Start, 23},
        {"ordinary day", kMarch10At1500, kMarch9Start, 24},
        {"fall back", kNovember3At1200, kNovember2Start, 25},
        {"today after fall back", kNovember3At1200, kNovember3Start, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryDashboardQuery query(DashboardStatisticsRange::sevenDays, calendar, c.now);
        ASSERT_EQ(query.weeklyDays.size(), 7u);
        for (std::size_t i = 1; i < query.weeklyDays.size(); ++i) {
            EXPECT_EQ(query.weeklyDays[i - 1].end, query.weeklyDays[i].start); // no gaps, no overlaps
        }
        auto day = std::find_if(query.weeklyDays.begin(), query.weeklyDays.end(),
                                [&](const DateInterval& interval) { return interval.start == c.dayStart; });
        ASSERT_NE(day, query.weeklyDays.end());
        EXPECT_EQ(day->end - day->start, c.expectedHours * 3600);
        EXPECT_EQ(query.weeklyDays.back(), query.streakDays.front()); // both end with today
        EXPECT_TRUE(query.weeklyDays.back().start <= c.now && c.now < query.weeklyDays.back().end);
    }

    HistoryDashboardQuery afternoon(DashboardStatisticsRange::sevenDays, calendar, kMarch10At1500);
    EXPECT_EQ(afternoon.rangeStart, kMarch4Start);
    EXPECT_EQ(afternoon.weeklyDays.front().start, kMarch4Start);
    EXPECT_EQ(HistoryDashboardQuery(DashboardStatisticsRange::sevenDays, calendar, kMarch10At0030), afternoon);
    EXPECT_EQ(HistoryDashboardQuery(DashboardStatisticsRange::sevenDays, calendar, kMarch10At2359), afternoon);

    struct RangeCase {
        DashboardStatisticsRange range;
        std::size_t streakDays;
    };
    for (const auto& c : std::vector<RangeCase>{{DashboardStatisticsRange::sevenDays, 7},
                                                {DashboardStatisticsRange::oneMonth, 30},
                                                {DashboardStatisticsRange::oneYear, 365}}) {
        SCOPED_TRACE(std::string(rawValue(c.range)));
        HistoryDashboardQuery query(c.range, calendar, kMarch10At1500);
        EXPECT_EQ(query.streakDays.size(), c.streakDays);
        EXPECT_EQ(query.weeklyDays.size(), 7u);
        EXPECT_EQ(query.streakDays.back().start, query.rangeStart);
        for (std::size_t i = 1; i < query.streakDays.size(); ++i) {
            EXPECT_EQ(query.streakDays[i].end, query.streakDays[i - 1].start);
        }
    }
}

class DashboardAggregates : public ::testing::Test {
protected:
    void add(double createdAt, SessionRecordStatus status = SessionRecordStatus::completed, std::int64_t words = 1) {
        SessionRecord record = makeRecord(createdAt);
        record.status = status;
        record.processedWordCount = words;
        store_.insert(record);
    }
    double noon(int daysAgo) const { return *calendar_.addingDays(-daysAgo, kMarch10At1500 - 3 * 3600); }

    quill::testing::TempDir dir_;
    SessionHistoryStoreCore store_{dir_ / "QuillDb.sqlite", true};
    quill::Calendar calendar_ = newYork();
};

TEST_F(DashboardAggregates, WeekChartAndStreakAcrossTheSpringChange) {
    add(noon(0), SessionRecordStatus::completed, 5);                 // Mar 10
    add(kMarch9Start, SessionRecordStatus::completed, 7);            // exactly the end of Mar 8: counts for Mar 9
    add(kMarch8Start + 1.5 * 3600, SessionRecordStatus::completed, 2); // Mar 8, 01:30 before the jump
    add(kMarch9Start - 1800, SessionRecordStatus::completed, 3);     // Mar 8, 23:30 after it
    add(noon(3), SessionRecordStatus::completed, 1);                 // Mar 7
    add(noon(4), SessionRecordStatus::failed, 100);                  // Mar 6: failed only, breaks the streak
    add(noon(4), SessionRecordStatus::cancelled, 100);
    add(noon(5), SessionRecordStatus::completed, 4);                 // Mar 5
    add(noon(7), SessionRecordStatus::completed, 50);                // before the range

    HistoryDashboardQuery query(DashboardStatisticsRange::sevenDays, calendar_, kMarch10At1500);
    auto aggregates = store_.dashboardAggregates(query);
    const std::vector<HistoryDayAggregate> expectedWeek = {
        {0, 0}, {1, 4}, {0, 0}, {1, 1}, {2, 5}, {1, 7}, {1, 5}, // Mar 4 ... Mar 10
    };
    EXPECT_EQ(aggregates.weeklyDays, expectedWeek);
    EXPECT_EQ(aggregates.streakDays, 4);
    EXPECT_EQ(aggregates.completedSessionCount, 6);
    EXPECT_EQ(aggregates.attemptedSessionCount, 8);
    EXPECT_EQ(aggregates.completedProcessedWordCount, 22);
}

TEST_F(DashboardAggregates, StreakCases) {
    struct Case {
        std::vector<int> completedDaysAgo;
        std::vector<int> failedDaysAgo;
        DashboardStatisticsRange range;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {{0, 1, 3}, {}, DashboardStatisticsRange::sevenDays, 2},
        {{1, 2, 3}, {}, DashboardStatisticsRange::sevenDays, 0}, // nothing today yet
        {{}, {0}, DashboardStatisticsRange::sevenDays, 0},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, DashboardStatisticsRange::sevenDays, 7}, // capped by the range
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, DashboardStatisticsRange::oneMonth, 9},
        {{0, 1, 2}, {}, DashboardStatisticsRange::oneYear, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.range)) + " expecting " + std::to_string(c.expected));
        store_.deleteAll();
        for (int day : c.completedDaysAgo) add(noon(day));
        for (int day : c.failedDaysAgo) add(noon(day), SessionRecordStatus::failed);
        HistoryDashboardQuery query(c.range, calendar_, kMarch10At1500);
        EXPECT_EQ(store_.dashboardAggregates(query).streakDays, c.expected);
    }
}

TEST_F(DashboardAggregates, EmptyHistory) {
    HistoryDashboardQuery query(DashboardStatisticsRange::sevenDays, calendar_, kMarch10At1500);
    auto aggregates = store_.dashboardAggregates(query);
    EXPECT_EQ(aggregates.weeklyDays, std::vector<HistoryDayAggregate>(7));
    aggregates.weeklyDays.clear();
    EXPECT_EQ(aggregates, HistoryDashboardAggregates::empty());
    EXPECT_EQ(store_.overviewTotals(), HistoryOverviewTotals{});
}

TEST_F(DashboardAggregates, RankingGroupsComeFromCompletedSessionsByTrimmedValue) {
    struct Row {
        std::optional<std::string> profile;
        std::optional<std::string> language;
        std::string model;
        SessionRecordStatus status;
    };
    const std::vector<Row> rows = {
        {"Work", "en", "m1", SessionRecordStatus::completed},
        {" Work ", " en", "m1 ", SessionRecordStatus::completed},
        {std::nullopt, "de", "m2", SessionRecordStatus::completed},
        {"  ", std::nullopt, "m2", SessionRecordStatus::completed},
        {"Home", "fr", "m3", SessionRecordStatus::failed}, // not completed: in no ranking
    };
    for (const auto& row : rows) {
        SessionRecord record = makeRecord(noon(1));
        record.profileName = row.profile;
        record.languageCode = row.language;
        record.modelID = row.model;
        record.status = row.status;
        store_.insert(record);
    }
    auto aggregates = store_.dashboardAggregates(HistoryDashboardQuery(DashboardStatisticsRange::sevenDays, calendar_, kMarch10At1500));
    auto sorted = [](std::vector<HistoryValueCount> counts) {
        std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
        return counts;
    };
    using Counts = std::vector<HistoryValueCount>;
    EXPECT_EQ(sorted(aggregates.profileNameCounts), (Counts{{std::nullopt, 2}, {"Work", 2}}));
    EXPECT_EQ(sorted(aggregates.languageCodeCounts), (Counts{{std::nullopt, 1}, {"de", 1}, {"en", 2}}));
    EXPECT_EQ(sorted(aggregates.modelIDCounts), (Counts{{"m1", 2}, {"m2", 2}}));
}

TEST(DashboardRanking, RankedValueCounts) {
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
    struct Case {
        Pairs input;
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"Work", 3}, {"Home", 3}}, {{"Home", 3}, {"Work", 3}}},           // ties by label
        {{{"b", 1}, {"a", 1}, {"C", 1}}, {{"a", 1}, {"b", 1}, {"C", 1}}},   // case ignored in ties
        {{{"English", 2}, {"German", 2}, {"English", 1}}, {{"English", 3}, {"German", 2}}}, // equal labels merge
        {{{"x", 1}, {"y", 5}}, {{"y", 5}, {"x", 1}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rankedValueCounts(cases[i].input), cases[i].expected);
    }
}

TEST(DashboardRanking, InsightSummaries) {
    using Counts = std::vector<HistoryValueCount>;
    using Kind = DashboardInsightSummary::Kind;
    struct Case {
        const char* name;
        Counts profiles, languages, models;
        std::map<std::string, std::string> modelNames;
        std::vector<DashboardInsightSummary> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}, {},
         {{Kind::profile, "No profile yet", "Start a session"},
          {Kind::language, "No language yet", "Start a session"},
          {Kind::model, "No model yet", "Start a session"}}},
        {"absent group ignored, tie to the first label",
         {{"Work", 3}, {"Home", 3}, {std::nullopt, 9}}, {{"en", 1}}, {{"m1", 12}}, {{"m1", "Model One"}},
         {{Kind::profile, "Home", "3 sessions"},
          {Kind::language, "English", "1 session"},
          {Kind::model, "Model One", "12 sessions"}}},
        {"codes with one label merge; remote models merge but the detail is the top identifier",
         {}, {{"en", 2}, {"EN", 1}, {"xx", 2}},
         {{"remote:0F8FAD5B-D9CB-469F-A165-70867728950E", 3}, {"remote:1F8FAD5B-D9CB-469F-A165-70867728950E", 2}, {"local", 4}},
         {},
         {{Kind::profile, "No profile yet", "Start a session"},
          {Kind::language, "English", "3 sessions"},
          {Kind::model, "Remote model", "4 sessions"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryDashboardAggregates aggregates;
        aggregates.profileNameCounts = c.profiles;
        aggregates.languageCodeCounts = c.languages;
        aggregates.modelIDCounts = c.models;
        EXPECT_EQ(DashboardInsightSummary::summaries(aggregates, c.modelNames), c.expected);
    }
}

} // namespace
} // namespace quillmere::testing
