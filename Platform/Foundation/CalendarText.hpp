#pragma once
#include <string>

#include "Platform/Foundation/Calendar.hpp"

namespace quill {

// Dates as the user reads them: the current locale, in the calendar's time zone.
// "Wed": the abbreviated weekday.
std::string abbreviatedWeekdayText(const Calendar& calendar, double date);
// "Dec 16, 2026": abbreviated month, day and year in the locale's order.
std::string monthDayYearText(const Calendar& calendar, double date);
// "9:41 AM": the locale's short time of day, no date.
std::string shortTimeText(const Calendar& calendar, double date);

} // namespace quill
