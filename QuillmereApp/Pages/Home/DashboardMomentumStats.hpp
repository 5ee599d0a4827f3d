#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/History/DashboardStatistics.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Pages/Kit/KitTokens.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// The words of a range on the home page.
std::string_view segmentTitle(DashboardStatisticsRange range); // "7D"
std::string_view tileSuffix(DashboardStatisticsRange range);   // "over 7D"
std::string_view footerPhrase(DashboardStatisticsRange range); // "last 7 days"
inline constexpr DashboardStatisticsRange allDashboardRanges[] = {
    DashboardStatisticsRange::sevenDays, DashboardStatisticsRange::oneMonth, DashboardStatisticsRange::oneYear};

// "999", "1.5K", "12K", "1,000K", "2M" (locale grouping and decimal sign).
std::string compactCount(std::int64_t count);
// "0 min" for nothing, else "0s", "1m 30s", "1h 1m", "25h".
std::string compactDuration(double seconds);
// "999", "1.5k", "12.3k".
std::string compactWordCount(std::int64_t words);

// What the home page shows of the dashboard, rebuilt at each drawing from the history state.
struct DashboardMomentumStats {
    struct DayPoint {
        double id = 0;
        double date = 0;
        std::string weekdayLabel;
        std::string accessibilityDate;
        std::int64_t wordCount = 0;
        std::int64_t sessionCount = 0;
        bool isToday = false;
    };
    struct Insight {
        std::string id;
        std::string title;
        std::string value;
        std::string detail;
        std::string symbolName;
        kit::QMColor tint = kit::QMColor::accentForeground;
    };

    std::int64_t completedSessionCount = 0;
    std::int64_t attemptedSessionCount = 0;
    std::int64_t rangeSessionCount = 0;
    std::int64_t totalProcessedWords = 0;
    std::int64_t rangeProcessedWords = 0;
    double savedTypingSeconds = 0;
    std::int64_t currentStreakDays = 0;
    std::vector<DayPoint> weeklyPoints;
    std::vector<Insight> insights;
    DashboardStatisticsRange range = DashboardStatisticsRange::sevenDays;

    // `models` is the library's available models followed by its installed ones; `now` is the drawing time.
    DashboardMomentumStats(const std::optional<HistoryDashboardQuery>& query,
                           const HistoryDashboardAggregates& aggregates, const std::vector<ModelDescriptor>& models,
                           const std::vector<RemoteTranscriptionModel>& remoteModels, DashboardStatisticsRange range,
                           const quill::Calendar& calendar, double now);
};

} // namespace quillmere
