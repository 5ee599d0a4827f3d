#include "QuillmereApp/History/DashboardStatistics.hpp"

#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Session/TranscriptionLanguage.hpp"

namespace quillmere {
namespace {

std::string sessionsText(std::int64_t count) {
    return count == 1 ? std::string("1 session") : std::to_string(count) + " sessions";
}

} // namespace

std::string_view rawValue(DashboardStatisticsRange range) {
    switch (range) {
    case DashboardStatisticsRange::sevenDays: return "sevenDays";
    case DashboardStatisticsRange::oneMonth: return "oneMonth";
    case DashboardStatisticsRange::oneYear: return "oneYear";
    }
    return "sevenDays";
}

std::optional<DashboardStatisticsRange> dashboardStatisticsRangeFromRawValue(std::string_view text) {
    for (auto range : {DashboardStatisticsRange::sevenDays, DashboardStatisticsRange::oneMonth,
                       DashboardStatisticsRange::oneYear}) {
        if (rawValue(range) == text) return range;
    }
    return std::nullopt;
}

int startDayOffset(DashboardStatisticsRange range) {
    switch (range) {
    case DashboardStatisticsRange::sevenDays: return -6;
    case DashboardStatisticsRange::oneMonth: return -29;
    case DashboardStatisticsRange::oneYear: return -364;
    }
    return -6;
}

DateInterval historyDayInterval(double dayStart, const quill::Calendar& calendar) {
    double end = calendar.addingDays(1, dayStart).value_or(dayStart);
    return {dayStart, std::max(dayStart, end)};
}

HistoryDashboardQuery::HistoryDashboardQuery(DashboardStatisticsRange range, const quill::Calendar& calendar, double now)
    : range(range) {
    const double today = calendar.startOfDay(now).value_or(now);
    rangeStart = calendar.addingDays(startDayOffset(range), today).value_or(today);
    for (int i = 0; i <= 6; ++i) {
        if (auto day = calendar.addingDays(i - 6, today)) weeklyDays.push_back(historyDayInterval(*day, calendar));
    }
    std::optional<double> day = today;
    while (day && *day >= rangeStart) {
        streakDays.push_back(historyDayInterval(*day, calendar));
        day = calendar.addingDays(-1, *day);
    }
}

const HistoryDashboardAggregates& HistoryDashboardAggregates::empty() {
    static const HistoryDashboardAggregates value;
    return value;
}

std::vector<std::pair<std::string, std::int64_t>> rankedValueCounts(
    const std::vector<std::pair<std::string, std::int64_t>>& pairs) {
    std::vector<std::pair<std::string, std::int64_t>> merged;
    for (const auto& [label, count] : pairs) {
        auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& entry) { return entry.first == label; });
        if (it == merged.end()) {
            merged.emplace_back(label, count);
        } else {
            it->second += count;
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return quill::localizedCaseInsensitiveCompare(a.first, b.first) < 0;
    });
    return merged;
}

std::string_view rawValue(DashboardInsightSummary::Kind kind) {
    switch (kind) {
    case DashboardInsightSummary::Kind::profile: return "profile";
    case DashboardInsightSummary::Kind::language: return "language";
    case DashboardInsightSummary::Kind::model: return "model";
    }
    return "profile";
}

std::vector<DashboardInsightSummary> DashboardInsightSummary::summaries(const HistoryDashboardAggregates& aggregates,
                                                                        const std::map<std::string, std::string>& modelNames) {
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
    auto summary = [](Kind kind, const Pairs& ranked, std::optional<std::int64_t> detailCount, const char* noWinner) {
        if (ranked.empty()) return DashboardInsightSummary{kind, noWinner, "Start a session"};
        return DashboardInsightSummary{kind, ranked.front().first, sessionsText(detailCount.value_or(ranked.front().second))};
    };

    Pairs profiles;
    for (const auto& entry : aggregates.profileNameCounts) {
        if (entry.value) profiles.emplace_back(*entry.value, entry.count);
    }
    Pairs languages;
    for (const auto& entry : aggregates.languageCodeCounts) {
        if (!entry.value) continue;
        languages.emplace_back(TranscriptionLanguage(*entry.value).displayName(), entry.count);
    }
    Pairs modelLabels, modelIDs;
    for (const auto& entry : aggregates.modelIDCounts) {
        if (!entry.value) continue;
        const std::string& id = *entry.value;
        std::string label;
        if (auto it = modelNames.find(id); it != modelNames.end()) {
            label = it->second;
        } else if (id.rfind("remote:", 0) == 0) {
            label = "Remote model";
        } else {
            label = id;
        }
        modelLabels.emplace_back(label, entry.count);
        modelIDs.emplace_back(id, entry.count);
    }
    auto rankedIDs = rankedValueCounts(modelIDs);
    std::optional<std::int64_t> modelDetail;
    if (!rankedIDs.empty()) modelDetail = rankedIDs.front().second;

    return {
        summary(Kind::profile, rankedValueCounts(profiles), std::nullopt, "No profile yet"),
        summary(Kind::language, rankedValueCounts(languages), std::nullopt, "No language yet"),
        summary(Kind::model, rankedValueCounts(modelLabels), modelDetail, "No model yet"),
    };
}

} // namespace quillmere
