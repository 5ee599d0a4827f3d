#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Calendar.hpp"

namespace quillmere {

// The period the home dashboard summarizes.
enum class DashboardStatisticsRange { sevenDays, oneMonth, oneYear };

std::string_view rawValue(DashboardStatisticsRange range);
std::optional<DashboardStatisticsRange> dashboardStatisticsRangeFromRawValue(std::string_view text);
// Calendar days from the start of today to the start of the range: -6, -29, -364.
int startDayOffset(DashboardStatisticsRange range);

// A half-open span of time [start, end), seconds since 1970.
struct DateInterval {
    double start = 0;
    double end = 0;
    friend bool operator==(const DateInterval&, const DateInterval&) = default;
};

// The calendar day that begins at dayStart; never negative.
DateInterval historyDayInterval(double dayStart, const quill::Calendar& calendar);

// The day boundaries of one dashboard read.
struct HistoryDashboardQuery {
    DashboardStatisticsRange range = DashboardStatisticsRange::sevenDays;
    double rangeStart = 0;
    std::vector<DateInterval> weeklyDays; // the last seven days, oldest first
    std::vector<DateInterval> streakDays; // today back to the range's first day, newest first

    HistoryDashboardQuery() = default;
    HistoryDashboardQuery(DashboardStatisticsRange range, const quill::Calendar& calendar, double now);
    friend bool operator==(const HistoryDashboardQuery&, const HistoryDashboardQuery&) = default;
};

struct HistoryDayAggregate {
    std::int64_t sessionCount = 0;
    std::int64_t wordCount = 0;
    friend bool operator==(const HistoryDayAggregate&, const HistoryDayAggregate&) = default;
};

struct HistoryValueCount {
    std::optional<std::string> value;
    std::int64_t count = 0;
    friend bool operator==(const HistoryValueCount&, const HistoryValueCount&) = default;
};

struct HistoryDashboardAggregates {
    std::int64_t completedSessionCount = 0;
    std::int64_t attemptedSessionCount = 0;
    std::int64_t completedProcessedWordCount = 0;
    std::vector<HistoryDayAggregate> weeklyDays;
    std::int64_t streakDays = 0;
    std::vector<HistoryValueCount> profileNameCounts;
    std::vector<HistoryValueCount> languageCodeCounts;
    std::vector<HistoryValueCount> modelIDCounts;

    static const HistoryDashboardAggregates& empty();
    friend bool operator==(const HistoryDashboardAggregates&, const HistoryDashboardAggregates&) = default;
};

// Sums equal labels, then orders by count (highest first) and label (locale order, case ignored).
std::vector<std::pair<std::string, std::int64_t>> rankedValueCounts(
    const std::vector<std::pair<std::string, std::int64_t>>& pairs);

struct DashboardInsightSummary {
    enum class Kind { profile, language, model };
    Kind kind = Kind::profile;
    std::string value;
    std::string detail;

    // Profile, language and model, in that order. modelNames maps model identifiers to display names.
    static std::vector<DashboardInsightSummary> summaries(const HistoryDashboardAggregates& aggregates,
                                                          const std::map<std::string, std::string>& modelNames);
    friend bool operator==(const DashboardInsightSummary&, const DashboardInsightSummary&) = default;
};

std::string_view rawValue(DashboardInsightSummary::Kind kind);

} // namespace quillmere
