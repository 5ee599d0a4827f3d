#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HomeTestSupport.hpp"
#include "QuillmereApp/Pages/Home/DashboardMomentumStats.hpp"

namespace quillmere {
namespace {

TEST(HomeFormats, CompactCountKeepsOneFractionDigitBelowTenAndWholeNumbersAbove) {
    testing::ScopedUSLocale locale;
    struct Case { std::int64_t n; const char* text; };
    for (const auto& c : {Case{0, "0"}, Case{999, "999"}, Case{1'000, "1K"}, Case{1'234, "1.2K"}, Case{1'500, "1.5K"},
                          Case{9'960, "10K"}, Case{12'345, "12K"}, Case{999'999, "1,000K"}, Case{1'000'000, "1M"},
                          Case{2'000'000, "2M"}, Case{1'250'000, "1.2M"}})
        EXPECT_EQ(compactCount(c.n), c.text) << c.n;
}

TEST(HomeFormats, CompactDurationRoundsToWholeSecondsAndSaysZeroMinutesForNothing) {
    struct Case { double seconds; const char* text; };
    for (const auto& c : {Case{0, "0 min"}, Case{-5, "0 min"}, Case{std::numeric_limits<double>::quiet_NaN(), "0 min"},
                          Case{0.4, "0s"}, Case{1.5, "2s"}, Case{59.4, "59s"}, Case{60, "1m"}, Case{90, "1m 30s"},
                          Case{150, "2m 30s"}, Case{3'600, "1h"}, Case{3'659, "1h"}, Case{3'660, "1h 1m"},
                          Case{90'000, "25h"}})
        EXPECT_EQ(compactDuration(c.seconds), c.text) << c.seconds;
}

TEST(HomeFormats, CompactWordCountUsesLowerCaseThousands) {
    testing::ScopedUSLocale locale;
    struct Case { std::int64_t n; const char* text; };
    for (const auto& c : {Case{0, "0"}, Case{999, "999"}, Case{1'000, "1k"}, Case{1'500, "1.5k"}, Case{12'345, "12.3k"},
                          Case{1'000'000, "1,000k"}})
        EXPECT_EQ(compactWordCount(c.n), c.text) << c.n;
}

TEST(HomeFormats, RangeWordsFollowTheRangeTable) {
    struct Case { DashboardStatisticsRange range; const char* title; const char* suffix; const char* phrase; };
    for (const auto& c : {Case{DashboardStatisticsRange::sevenDays, "7D", "over 7D", "last 7 days"},
                          Case{DashboardStatisticsRange::oneMonth, "1M", "over 1M", "last month"},
                          Case{DashboardStatisticsRange::oneYear, "1Y", "over 1Y", "last year"}}) {
        EXPECT_EQ(segmentTitle(c.range), c.title);
        EXPECT_EQ(tileSuffix(c.range), c.suffix);
        EXPECT_EQ(footerPhrase(c.range), c.phrase);
    }
}

} // namespace
} // namespace quillmere
