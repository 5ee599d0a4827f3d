#pragma once
#include <memory>
#include <optional>
#include <string>

namespace quill {

// The Gregorian calendar in one time zone, backed by ICU. Dates are seconds since 1970 (UTC).
// Day arithmetic keeps the wall-clock time, so across a daylight-saving change a day lasts 23 or 25 hours.
class Calendar {
public:
    // The user's calendar: the current locale and the system time zone (TZ or /etc/localtime).
    static Calendar current();
    // A calendar in the named IANA time zone ("Europe/Berlin"); an unknown name gives GMT.
    static Calendar withTimeZone(const std::string& timeZoneID);

    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    ~Calendar();

    std::string timeZoneID() const;

    // The first moment of the day that contains the date.
    std::optional<double> startOfDay(double date) const;
    // The date plus a number of calendar days, at the same wall-clock time where it exists.
    std::optional<double> addingDays(int days, double date) const;
    bool isDateInSameDay(double date, double other) const;

    // "Wednesday, Dec 16" in the current locale's order: full weekday, abbreviated month, day.
    std::string weekdayMonthDayText(double date) const;
    // The locale's short time without date ("1:45 PM" in en_US), in this time zone.
    std::string shortTimeText(double date) const;
    // The date in a fixed ICU pattern ("yyyy-MM-dd-HHmmss") with POSIX digits and names, in this time zone.
    std::string posixFormatted(double date, const std::string& pattern) const;

private:
    struct Impl;
    explicit Calendar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A whole number with the current locale's grouping ("12,345" in en_US).
std::string groupedIntegerText(long long value);

} // namespace quill
