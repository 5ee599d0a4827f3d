#include "Platform/Foundation/CalendarText.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace quill {
namespace {

std::string format(icu::DateFormat& formatter, const Calendar& calendar, double date) {
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZoneID())));
    icu::UnicodeString text;
    formatter.format(date * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The best pattern for a skeleton in a locale. Building a pattern generator loads the locale's data (a
// few milliseconds), so each locale's patterns are found once; the default locale may change between calls.
std::optional<icu::UnicodeString> bestPattern(const icu::Locale& locale, const char* skeleton) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, icu::UnicodeString> patterns;
    const std::pair<std::string, std::string> key{locale.getName(), skeleton};
    std::lock_guard lock(mutex);
    if (auto found = patterns.find(key); found != patterns.end()) return found->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return std::nullopt;
    patterns.emplace(key, pattern);
    return pattern;
}

std::string skeletonText(const Calendar& calendar, const char* skeleton, double date) {
    UErrorCode status = U_ZERO_ERROR;
    const auto found = bestPattern(icu::Locale::getDefault(), skeleton);
    if (!found) return {};
    const icu::UnicodeString& pattern = *found;
    icu::SimpleDateFormat formatter(pattern, icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return {};
    return format(formatter, calendar, date);
}

} // namespace

std::string abbreviatedWeekdayText(const Calendar& calendar, double date) { return skeletonText(calendar, "EEE", date); }

std::string monthDayYearText(const Calendar& calendar, double date) { return skeletonText(calendar, "yMMMd", date); }

std::string shortTimeText(const Calendar& calendar, double date) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    return formatter ? format(*formatter, calendar, date) : std::string();
}

} // namespace quill
