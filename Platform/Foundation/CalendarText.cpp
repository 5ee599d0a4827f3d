#include "Platform/Foundation/CalendarText.hpp"

#include <memory>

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

std::string skeletonText(const Calendar& calendar, const char* skeleton, double date) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return {};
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
