#include <array>

#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/ja/numbers.hpp"

namespace textnorm::tn::ja {
namespace {

std::string words(std::uint32_t value) { return number_to_words(value).value_or(""); }

} // namespace

namespace date {

std::string day_to_words(std::uint32_t day) {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13> kDays{{
        {1, "tsuitachi"}, {2, "futsuka"}, {3, "mikka"}, {4, "yokka"}, {5, "itsuka"}, {6, "muika"}, {7, "nanoka"},
        {8, "youka"}, {9, "kokonoka"}, {10, "tooka"}, {14, "juu yokka"}, {20, "hatsuka"}, {24, "ni juu yokka"}}};
    for (const auto& [value, reading] : kDays)
        if (value == day) return std::string(reading);
    return cjk::join({words(day), "nichi"});
}

std::string month_to_words(std::uint32_t month) { return cjk::join({words(month), "gatsu"}); }

namespace {

std::string full_date(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    return cjk::join({words(year), "nen", month_to_words(month), day_to_words(day)});
}

// "2024年1月5日": year, month from 1 to 12 and day from 1 to 31 in ASCII digits.
std::optional<std::string> kanji_date(std::string_view text) {
    const auto year_end = text.find("年");
    if (year_end == std::string_view::npos) return std::nullopt;
    const auto after_year = text.substr(year_end + std::string_view("年").size());
    const auto month_end = after_year.find("月");
    if (month_end == std::string_view::npos) return std::nullopt;
    const auto rest = after_year.substr(month_end + std::string_view("月").size());
    const auto day_end = rest.find("日");
    const auto year = cjk::read_u32(text.substr(0, year_end));
    const auto month = cjk::read_u32(after_year.substr(0, month_end));
    const auto day = cjk::read_u32(day_end == std::string_view::npos ? trim(rest) : rest.substr(0, day_end));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return full_date(*year, *month, *day);
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (const auto decade = cjk::read_decade(text)) return cjk::join({words(*cjk::read_u32(*decade)), "nen dai"});
    if (const auto spoken = kanji_date(text)) return spoken;
    if (const auto english = cjk::read_english_date(text)) {
        if (!english->year) return cjk::join({month_to_words(english->month), day_to_words(english->day)});
        return full_date(*cjk::read_u32(*english->year), english->month, english->day);
    }
    const auto numeric = cjk::read_numeric_date(text);
    if (!numeric || numeric->first < 32 || numeric->second < 1 || numeric->second > 12 || numeric->third < 1 || numeric->third > 31)
        return std::nullopt;
    return full_date(numeric->first, numeric->second, numeric->third);
}

} // namespace date

namespace time {

std::string time_to_words(std::uint32_t hour, std::uint32_t minute) {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 7> kHours{
        {{0, "zero ji"}, {4, "yo ji"}, {7, "shichi ji"}, {9, "ku ji"}, {14, "juu yo ji"}, {17, "juu shichi ji"}, {19, "juu ku ji"}}};
    static constexpr std::array<std::string_view, 11> kMinutes{
        "", "ippun", "ni fun", "sanpun", "yonpun", "go fun", "roppun", "nana fun", "happun", "kyuu fun", "juppun"};
    std::string hours = cjk::join({words(hour), "ji"});
    for (const auto& [value, reading] : kHours)
        if (value == hour) hours = std::string(reading);
    if (minute == 0) return hours;
    std::string minutes;
    if (minute <= 10) minutes = std::string(kMinutes[minute]);
    else if (minute % 10 == 0) minutes = cjk::join({words(minute / 10), "juppun"});
    else if (minute < 20) minutes = cjk::join({"juu", kMinutes[minute % 10]});
    else minutes = cjk::join({words(minute / 10), "juu", kMinutes[minute % 10]});
    return cjk::join({hours, minutes});
}

namespace {

std::optional<std::string> clock(std::optional<std::uint32_t> hour, std::optional<std::uint32_t> minute) {
    if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
    return time_to_words(*hour, *minute);
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        if (const auto spoken = clock(cjk::read_u32(trim(text.substr(0, colon))), cjk::read_u32(trim(text.substr(colon + 1)))))
            return spoken;
    }
    constexpr std::string_view kHour = "時", kMinute = "分";
    const auto mark = text.find(kHour);
    if (mark == std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(mark + kHour.size());
    const auto minute_end = rest.find(kMinute);
    const auto minute_text = minute_end == std::string_view::npos ? trim(rest) : rest.substr(0, minute_end);
    const auto minute = minute_text.empty() ? std::optional<std::uint32_t>(0) : cjk::read_u32(minute_text);
    return clock(cjk::read_u32(text.substr(0, mark)), minute);
}

} // namespace time

} // namespace textnorm::tn::ja
