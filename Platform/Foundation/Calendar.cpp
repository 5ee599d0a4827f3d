#include "Platform/Foundation/Calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace quill {
namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

std::unique_ptr<icu::Calendar> makeCalendar(icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

// The date in the calendar's time zone, in a pattern and locale; empty when ICU refuses the pattern.
std::string formattedDate(const icu::Calendar& calendar, const icu::UnicodeString& pattern, const icu::Locale& locale,
                          double date) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    format.setCalendar(calendar);
    icu::UnicodeString text;
    format.format(date * kMillisecondsPerSecond, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}
} // namespace

struct Calendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
};

Calendar::Calendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Calendar::Calendar(const Calendar& other)
    : impl_(std::make_unique<Impl>(Impl{other.impl_->calendar ? std::unique_ptr<icu::Calendar>(other.impl_->calendar->clone()) : nullptr})) {}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) {
        impl_->calendar.reset(other.impl_->calendar ? other.impl_->calendar->clone() : nullptr);
    }
    return *this;
}

Calendar::~Calendar() = default;

Calendar Calendar::current() {
    return Calendar(std::make_unique<Impl>(Impl{makeCalendar(icu::TimeZone::detectHostTimeZone())}));
}

Calendar Calendar::withTimeZone(const std::string& timeZoneID) {
    return Calendar(std::make_unique<Impl>(
        Impl{makeCalendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)))}));
}

std::string Calendar::timeZoneID() const {
    if (!impl_->calendar) return {};
    icu::UnicodeString id;
    impl_->calendar->getTimeZone().getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::optional<double> Calendar::startOfDay(double date) const {
    if (!impl_->calendar) return std::nullopt;
    std::unique_ptr<icu::Calendar> c(impl_->calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    c->setTime(date * kMillisecondsPerSecond, status);
    int32_t year = c->get(UCAL_YEAR, status);
    int32_t month = c->get(UCAL_MONTH, status);
    int32_t day = c->get(UCAL_DATE, status);
    int32_t era = c->get(UCAL_ERA, status);
    if (U_FAILURE(status)) return std::nullopt;
    c->clear();
    c->set(UCAL_ERA, era);
    c->set(year, month, day, 0, 0, 0);
    // Where midnight does not exist (a zone that springs forward at 0:00) ICU's lenient resolution moves it
    // to the first existing moment of the day.
    UDate start = c->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return start / kMillisecondsPerSecond;
}

std::optional<double> Calendar::addingDays(int days, double date) const {
    if (!impl_->calendar) return std::nullopt;
    std::unique_ptr<icu::Calendar> c(impl_->calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    c->setTime(date * kMillisecondsPerSecond, status);
    c->add(UCAL_DATE, days, status);
    UDate result = c->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return result / kMillisecondsPerSecond;
}

bool Calendar::isDateInSameDay(double date, double other) const {
    auto a = startOfDay(date);
    auto b = startOfDay(other);
    return a && b && *a == *b;
}

std::string Calendar::weekdayMonthDayText(double date) const {
    if (!impl_->calendar) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("EEEEMMMd"), status);
    if (U_FAILURE(status)) return {};
    return formattedDate(*impl_->calendar, pattern, icu::Locale::getDefault(), date);
}

std::string Calendar::shortTimeText(double date) const {
    if (!impl_->calendar) return {};
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    if (!format) return {};
    format->setCalendar(*impl_->calendar);
    icu::UnicodeString text;
    format->format(date * kMillisecondsPerSecond, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string groupedIntegerText(long long value) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                         .grouping(UNUM_GROUPING_AUTO)
                         .formatInt(value, status);
    if (U_FAILURE(status)) return std::to_string(value);
    auto text = formatted.toString(status);
    if (U_FAILURE(status)) return std::to_string(value);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string Calendar::posixFormatted(double date, const std::string& pattern) const {
    if (!impl_->calendar) return {};
    return formattedDate(*impl_->calendar, icu::UnicodeString::fromUTF8(pattern), icu::Locale("en_US_POSIX"), date);
}

} // namespace quill
