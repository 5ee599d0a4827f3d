#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/zh/numbers.hpp"

namespace textnorm::tn::zh {
namespace {

std::string year_piece(std::string_view digits) { return cjk::join({spell_digits(digits), "nian"}); }
std::string month_piece(std::uint32_t month) { return cjk::join({number_to_words(month), "yue"}); }
std::string day_piece(std::uint32_t day) { return cjk::join({number_to_words(day), "ri"}); }

// A field in ASCII digits within [low, high]: its words; none when it is not digits; rejected when out of range.
struct Field {
    bool rejected = false;
    std::optional<std::uint32_t> value;
};
Field read_field(std::string_view text, std::uint32_t low, std::uint32_t high) {
    const auto digits = text.find_first_not_of("0123456789") == std::string_view::npos;
    if (text.empty() || !digits) return {};
    const auto value = cjk::read_u32(text);
    if (!value || *value < low || *value > high) return {true, std::nullopt};
    return {false, value};
}

// "2024年1月5日", "1月5号": each part that is a number is spoken.
std::optional<std::string> hanzi_date(std::string_view text) {
    constexpr std::string_view kYear = "年", kMonth = "月";
    if (text.find(kYear) == std::string_view::npos && text.find(kMonth) == std::string_view::npos) return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest = text;
    if (const auto at = text.find(kYear); at != std::string_view::npos) {
        const auto year = text.substr(0, at);
        // A year that is no number ("今年") would be dropped, and with it what the text said.
        if (year.empty() || year.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        pieces.push_back(year_piece(year));
        rest = text.substr(at + kYear.size());
    }
    if (text.find(kMonth) != std::string_view::npos) {
        const auto at = rest.find(kMonth);
        if (at == std::string_view::npos) return std::nullopt;
        const auto month = read_field(trim(rest.substr(0, at)), 1, 12);
        if (month.rejected) return std::nullopt;
        if (month.value) pieces.push_back(month_piece(*month.value));
        rest = rest.substr(at + kMonth.size());
    }
    auto day_end = rest.find("日");
    if (day_end == std::string_view::npos) day_end = rest.find("号");
    const auto day = read_field(trim(rest.substr(0, day_end)), 1, 31);
    if (day.rejected) return std::nullopt;
    if (day.value) pieces.push_back(day_piece(*day.value));
    if (pieces.empty()) return std::nullopt;
    return cjk::join(pieces);
}

} // namespace

namespace date {

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (const auto decade = cjk::read_decade(text)) return cjk::join({spell_digits(*decade), "nian dai"});
    if (const auto spoken = hanzi_date(text)) return spoken;
    if (const auto english = cjk::read_english_date(text))
        return cjk::join({english->year ? year_piece(*english->year) : "", month_piece(english->month), day_piece(english->day)});
    const auto numeric = cjk::read_numeric_date(text);
    if (!numeric) return std::nullopt;
    const bool year_first = numeric->first_length == 4;
    const auto year = year_first ? numeric->first : numeric->third;
    const auto day = year_first ? numeric->third : numeric->first;
    if (numeric->second < 1 || numeric->second > 12 || day < 1 || day > 31) return std::nullopt;
    return cjk::join({year_piece(std::to_string(year)), month_piece(numeric->second), day_piece(day)});
}

} // namespace date

namespace time {

std::string time_to_words(std::uint32_t hour, std::uint32_t minute) {
    if (minute == 0) return cjk::join({number_to_words(hour), "dian zheng"});
    return cjk::join({number_to_words(hour), "dian", minute < 10 ? "ling" : "", number_to_words(minute), "fen"});
}

namespace {

std::optional<std::string> clock(std::string_view hour_text, std::string_view minute_text) {
    const auto hour = cjk::read_u32(hour_text);
    const auto minute = minute_text.empty() ? std::optional<std::uint32_t>(0) : cjk::read_u32(minute_text);
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return time_to_words(*hour, *minute);
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    std::string_view mark = "时";
    auto at = text.find(mark);
    if (at == std::string_view::npos) mark = "点", at = text.find(mark);
    if (at != std::string_view::npos && at != 0) {
        auto minutes = text.substr(at + mark.size());
        while (minutes.ends_with("分")) minutes.remove_suffix(std::string_view("分").size());
        if (const auto spoken = clock(text.substr(0, at), trim(minutes))) return spoken;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto minute_text = trim(text.substr(colon + 1));
    if (minute_text.empty()) return std::nullopt;
    return clock(trim(text.substr(0, colon)), minute_text);
}

} // namespace time

} // namespace textnorm::tn::zh
