#include "itn/de/common.hpp"

namespace textnorm::itn::de::time {
namespace {

constexpr std::string_view DAY_PERIODS[] = {"nachts", "mittags", "morgens", "abends"};
constexpr std::string_view ZONES[] = {"est", "pst", "cst", "mst", "cet", "gmt", "utc"};

struct Split {
    std::string_view text;
    std::string_view extra; // empty when nothing was split off
};

std::string hh_mm(std::int64_t hours, std::int64_t minutes) {
    return concat({two_digits(hours), ":", two_digits(minutes), " Uhr"});
}

std::string with_extras(std::string written, std::initializer_list<std::string_view> extras) {
    for (auto extra : extras)
        if (!extra.empty()) written = concat({written, " ", extra});
    return written;
}

std::optional<std::int64_t> number(std::string_view text) {
    const auto value = cardinal::words_to_number(trim(text));
    if (!value) return std::nullopt;
    return low64(*value);
}

std::int64_t hour_before(std::int64_t hour) { return (hour + 23) % 24; }

} // namespace

std::pair<std::string_view, std::string> split_spelled_suffix(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.size() < 3) return {text, {}};
    std::size_t first = tokens.size();
    while (first > 0 && tokens[first - 1].size() == 1 && tokens[first - 1][0] >= 'a' && tokens[first - 1][0] <= 'z')
        --first;
    if (tokens.size() - first < 2 || first == 0) return {text, {}};
    std::string letters;
    for (std::size_t i = first; i < tokens.size(); ++i) letters += tokens[i];
    const auto cut = static_cast<std::size_t>(tokens[first].data() - text.data());
    return {trim(text.substr(0, cut)), letters};
}

Split split_day_period(std::string_view text) {
    for (auto period : DAY_PERIODS)
        if (const auto before = before_suffix(text, period)) return {*before, period};
    return {text, {}};
}

std::optional<std::int64_t> clock_number(std::string_view text) {
    text = trim(text);
    if (text == "ein" || text == "eine" || text == "eins" || text == "einer") return 1;
    if (text == "null") return 0;
    return number(text);
}

namespace {

Answer hours_minutes_seconds(std::string_view t) {
    if (t.find("minute") == std::string_view::npos || t.find("sekunde") == std::string_view::npos)
        return std::nullopt;
    const auto [s, letters] = split_spelled_suffix(t);
    const auto uhr = s.find(" uhr ");
    if (uhr == std::string_view::npos) return std::nullopt;
    const auto hour = clock_number(s.substr(0, uhr));
    const auto after_uhr = s.substr(uhr + 5);
    auto minute_at = after_uhr.find(" minuten");
    std::string_view minute_word = " minuten ";
    if (minute_at == std::string_view::npos) {
        minute_at = after_uhr.find(" minute");
        minute_word = " minute ";
    }
    if (minute_at == std::string_view::npos || after_uhr.substr(minute_at, minute_word.size()) != minute_word)
        return std::nullopt;
    const auto minute = clock_number(after_uhr.substr(0, minute_at));
    const auto after_minute = after_uhr.substr(minute_at + minute_word.size());
    auto second_at = after_minute.find(" sekunden");
    if (second_at == std::string_view::npos) second_at = after_minute.find(" sekunde");
    const auto second = clock_number(after_minute.substr(0, second_at));
    if (!hour || !minute || !second) return std::nullopt;
    return with_extras(concat({two_digits(*hour), ":", two_digits(*minute), ":", two_digits(*second), " Uhr"}),
                       {letters});
}

Answer quarter_or_half(std::string_view t) {
    if (t.size() >= 5 && t.starts_with("halb ")) {
        const auto v = number(t.substr(5));
        return v ? std::optional(hh_mm(hour_before(*v), 30)) : std::nullopt;
    }
    if (t.size() > 11 && t.starts_with("viertel vor ")) {
        const auto period = split_day_period(t.substr(12));
        const auto v = number(period.text);
        return v ? std::optional(with_extras(hh_mm(hour_before(*v), 45), {period.extra})) : std::nullopt;
    }
    if (t.size() > 12 && t.starts_with("viertel nach ")) {
        const auto period = split_day_period(t.substr(13));
        const auto [rest, letters] = split_spelled_suffix(period.text);
        const auto v = number(rest);
        return v ? std::optional(with_extras(hh_mm(*v, 15), {period.extra, letters})) : std::nullopt;
    }
    return std::nullopt;
}

Answer minutes_to_or_past(std::string_view t) {
    if (const auto vor = t.find(" vor "); vor != std::string_view::npos) {
        const auto m = number(t.substr(0, vor));
        const auto h = number(t.substr(vor + 5));
        // Past an hour's worth of minutes the minute field would turn negative.
        if (!m || !h || *m > 60) return std::nullopt;
        return hh_mm(hour_before(*h), 60 - *m);
    }
    const auto nach = t.find(" nach ");
    if (nach == std::string_view::npos) return std::nullopt;
    const auto [after, letters] = split_spelled_suffix(t.substr(nach + 6));
    const auto m = number(t.substr(0, nach));
    const auto h = number(after);
    if (!m || !h) return std::nullopt;
    return with_extras(hh_mm(*h, *m), {letters});
}

Answer attached_uhr(std::string_view t) {
    const auto [w, letters] = split_spelled_suffix(t);
    const auto uhr = w.find("uhr");
    if (uhr == std::string_view::npos || w.find(" uhr") != std::string_view::npos) return std::nullopt;
    const auto h = number(w.substr(0, uhr));
    if (!h) return std::nullopt;
    const auto after = w.substr(uhr + 3);
    if (after.empty()) return with_extras(concat({std::to_string(*h), " Uhr"}), {letters});
    if (const auto m = number(after); m && *m < 60) return with_extras(hh_mm(*h, *m), {letters});
    for (auto zone : ZONES) {
        if (!after.ends_with(zone)) continue;
        const auto m = number(after.substr(0, after.size() - zone.size()));
        if (m && *m < 60) return with_extras(concat({hh_mm(*h, *m), " ", zone}), {letters});
    }
    return std::nullopt;
}

Answer uhr_form(std::string_view t) {
    const auto [spelled, letters] = split_spelled_suffix(t);
    const auto period = split_day_period(trim(spelled));
    const auto parts = split_first(period.text, " uhr");
    if (!parts) return std::nullopt;
    const auto hour = clock_number(parts->first);
    if (!hour) return std::nullopt;
    if (parts->second.empty())
        return with_extras(concat({std::to_string(*hour), " Uhr"}), {period.extra, letters});
    const auto minute = clock_number(parts->second);
    if (!minute || *minute > 59) return std::nullopt;
    return with_extras(hh_mm(*hour, *minute), {period.extra, letters});
}

} // namespace

Answer parse(std::string_view text) {
    const std::string t = lower(trim(text));
    for (auto form : {hours_minutes_seconds, quarter_or_half})
        if (auto written = form(t)) return written;
    // A failed reading around "vor" skips the "nach" form but not the "uhr" forms.
    if (auto written = minutes_to_or_past(t)) return written;
    for (auto form : {attached_uhr, uhr_form})
        if (auto written = form(t)) return written;
    return std::nullopt;
}

} // namespace textnorm::itn::de::time
