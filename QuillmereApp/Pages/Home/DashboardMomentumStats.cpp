#include "QuillmereApp/Pages/Home/DashboardMomentumStats.hpp"

#include <cmath>
#include <map>

#include "Platform/Foundation/CalendarText.hpp"
#include "Platform/Foundation/NumberFormat.hpp"

namespace quillmere {

std::string_view segmentTitle(DashboardStatisticsRange range) {
    switch (range) {
    case DashboardStatisticsRange::sevenDays: return "7D";
    case DashboardStatisticsRange::oneMonth: return "1M";
    case DashboardStatisticsRange::oneYear: return "1Y";
    }
    return "7D";
}

std::string_view tileSuffix(DashboardStatisticsRange range) {
    switch (range) {
    case DashboardStatisticsRange::sevenDays: return "over 7D";
    case DashboardStatisticsRange::oneMonth: return "over 1M";
    case DashboardStatisticsRange::oneYear: return "over 1Y";
    }
    return "over 7D";
}

std::string_view footerPhrase(DashboardStatisticsRange range) {
    switch (range) {
    case DashboardStatisticsRange::sevenDays: return "last 7 days";
    case DashboardStatisticsRange::oneMonth: return "last month";
    case DashboardStatisticsRange::oneYear: return "last year";
    }
    return "last 7 days";
}

std::string compactCount(std::int64_t count) {
    double x = 0;
    const char* suffix = "";
    if (count >= 1'000'000) {
        x = double(count) / 1'000'000.0;
        suffix = "M";
    } else if (count >= 1'000) {
        x = double(count) / 1'000.0;
        suffix = "K";
    } else {
        return quill::localizedDecimal(double(count), 0);
    }
    // From 10 up the value is a whole number, so 999,999 stays "1,000K" rather than turning into "1M".
    std::string number = x >= 10 ? quill::localizedDecimal(std::round(x), 0) : quill::localizedDecimal(x, 1);
    return number + suffix;
}

std::string compactDuration(double seconds) {
    if (!(seconds > 0)) return "0 min";
    const auto s = static_cast<std::int64_t>(std::llround(seconds));
    if (s >= 3600) {
        const auto h = s / 3600;
        const auto m = (s % 3600) / 60;
        return m >= 1 ? std::to_string(h) + "h " + std::to_string(m) + "m" : std::to_string(h) + "h";
    }
    if (s < 60) return std::to_string(s) + "s";
    const auto m = s / 60;
    const auto r = s % 60;
    return r == 0 ? std::to_string(m) + "m" : std::to_string(m) + "m " + std::to_string(r) + "s";
}

std::string compactWordCount(std::int64_t words) {
    if (words < 1000) return std::to_string(words);
    return quill::localizedDecimal(double(words) / 1000.0, 1) + "k";
}

namespace {

DashboardMomentumStats::Insight makeInsight(const DashboardInsightSummary& summary) {
    DashboardMomentumStats::Insight insight;
    switch (summary.kind) {
    case DashboardInsightSummary::Kind::profile:
        insight = {"profile", "Top Profile", "", "", "person.crop.circle", kit::QMColor::accentForeground};
        break;
    case DashboardInsightSummary::Kind::language:
        insight = {"language", "Top Language", "", "", "globe", kit::QMColor::successForeground};
        break;
    case DashboardInsightSummary::Kind::model:
        insight = {"model", "Top Model", "", "", "cpu", kit::QMColor::warningForeground};
        break;
    }
    insight.value = summary.value;
    insight.detail = summary.detail;
    return insight;
}

} // namespace

DashboardMomentumStats::DashboardMomentumStats(const std::optional<HistoryDashboardQuery>& storedQuery,
                                               const HistoryDashboardAggregates& aggregates,
                                               const std::vector<ModelDescriptor>& models,
                                               const std::vector<RemoteTranscriptionModel>& remoteModels,
                                               DashboardStatisticsRange selectedRange, const quill::Calendar& calendar,
                                               double now)
    : completedSessionCount(aggregates.completedSessionCount),
      attemptedSessionCount(aggregates.attemptedSessionCount),
      rangeSessionCount(aggregates.completedSessionCount),
      totalProcessedWords(aggregates.completedProcessedWordCount),
      rangeProcessedWords(aggregates.completedProcessedWordCount),
      savedTypingSeconds(double(aggregates.completedProcessedWordCount) / 40.0 * 60.0),
      currentStreakDays(aggregates.streakDays),
      range(selectedRange) {
    const HistoryDashboardQuery query = storedQuery ? *storedQuery : HistoryDashboardQuery(selectedRange, calendar, now);
    for (std::size_t i = 0; i < query.weeklyDays.size(); ++i) {
        DayPoint point;
        point.id = point.date = query.weeklyDays[i].start;
        if (i < aggregates.weeklyDays.size()) {
            point.wordCount = aggregates.weeklyDays[i].wordCount;
            point.sessionCount = aggregates.weeklyDays[i].sessionCount;
        }
        point.isToday = calendar.isDateInSameDay(point.date, now);
        point.weekdayLabel = point.isToday ? "Today" : quill::abbreviatedWeekdayText(calendar, point.date);
        point.accessibilityDate = quill::monthDayYearText(calendar, point.date);
        weeklyPoints.push_back(std::move(point));
    }

    // The first name given for a key wins: available models, then installed ones, then remote services.
    std::map<std::string, std::string> names;
    for (const auto& model : models) names.emplace(model.id, model.name);
    for (const auto& remote : remoteModels) names.emplace("remote:" + remote.id.uuidString(), remote.name);
    for (const auto& summary : DashboardInsightSummary::summaries(aggregates, names))
        insights.push_back(makeInsight(summary));
}

} // namespace quillmere
