#include <algorithm>

#include "itn/en/common.hpp"

namespace textnorm::itn::en::time {
namespace {

constexpr std::pair<std::string_view, std::string_view> TIME_ZONES[] = {
    {"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"}, {"c s t", "cst"}, {"m s t", "mst"}};
constexpr std::pair<std::string_view, std::string_view> DAY_PERIODS[] = {
    {" a m", "a.m."},           {" am", "a.m."},
    {" p m", "p.m."},           {" pm", "p.m."},
    {" in the morning", "a.m."}, {" in the afternoon", "p.m."},
    {" in the evening", "p.m."}};
constexpr std::string_view HOUR_WORDS[] = {"one", "two",   "three", "four",   "five",  "six",
                                           "seven", "eight", "nine", "ten", "eleven", "twelve"};

std::string padded(std::int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? concat({"0", s}) : s;
}

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view label, std::string_view zone) {
    std::string out = padded(hour) + ":" + padded(minute);
    if (!label.empty()) out.append(" ").append(label);
    if (!zone.empty()) out.append(" ").append(zone);
    return out;
}

std::optional<std::uint64_t> value(std::string_view words) {
    const auto v = read_number(words);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(*v));
}

std::string_view strip_leading(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}
std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

struct Time {
    std::int64_t hour, minute;
    std::string lead; // words written before the time
};

std::int64_t hour_before(std::uint64_t hour) { return hour == 1 ? 12 : static_cast<std::int64_t>(hour - 1); }

std::optional<Time> minutes_to(std::string_view work, const std::vector<std::string_view>& typed, bool marked) {
    const auto pieces = split_at_every(work, " to ");
    if (pieces.size() != 2) return std::nullopt;
    const auto hour = value(pieces[1]);
    if (!hour) return std::nullopt;
    const std::int64_t h = hour_before(*hour);
    std::string_view minutes = pieces[0];
    for (std::string_view unit : {" min", " mins", " minute", " minutes"}) minutes = strip_trailing(minutes, unit);
    if (const auto m = value(minutes)) {
        // More than sixty minutes to an hour is no clock time.
        if (*m > 60) return std::nullopt;
        return Time{h, 60 - static_cast<std::int64_t>(*m), {}};
    }
    if (!marked) return std::nullopt;
    const auto words = split_white_space(minutes);
    if (words.size() < 2) return std::nullopt;
    const auto m = value(words.back());
    if (!m || *m < 1 || *m > 59 || *hour < 1 || *hour > 24) return std::nullopt;
    const std::size_t lead_count = words.size() - 1;
    const auto& source = typed.size() > lead_count ? typed : words;
    return Time{h, 60 - static_cast<std::int64_t>(*m), join_words(source, 0, lead_count)};
}

std::optional<Time> hour_and_minutes(std::string_view work, bool marked) {
    // One to three words: a longer window is ruled out before it is split.
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) next_word(work, i);
    if (!next_word(work, i).empty()) return std::nullopt;
    const auto words = split_white_space(work);
    if (words.size() == 1) {
        if (!marked) return std::nullopt;
        const auto h = value(words[0]);
        if (!h || *h < 1 || *h > 24) return std::nullopt;
        return Time{static_cast<std::int64_t>(*h), 0, {}};
    }
    if (words.empty()) return std::nullopt;
    std::int64_t hour = 0;
    for (std::size_t k = 0; k < std::size(HOUR_WORDS); ++k)
        if (words[0] == HOUR_WORDS[k]) hour = static_cast<std::int64_t>(k) + 1;
    if (hour == 0) return std::nullopt;
    std::optional<std::uint64_t> m;
    if (words.size() == 2) {
        m = value(words[1]);
        if (m && *m >= 60) m.reset();
    } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
        m = value(words[2]);
        if (m && *m >= 10) m.reset();
    } else if (words.size() == 3 && (words[1] == "twenty" || words[1] == "thirty" || words[1] == "forty" ||
                                     words[1] == "fifty")) {
        static constexpr std::string_view units[] = {"one", "two", "three", "four", "five",
                                                     "six", "seven", "eight", "nine"};
        if (std::find(std::begin(units), std::end(units), words[2]) != std::end(units)) {
            m = value(join_words(words, 1));
            if (m && *m > 59) m.reset();
        }
    }
    if (!m) return std::nullopt;
    // "ten thirty" alone is too often no time at all.
    if (!marked && hour > 9 && *m > 9) return std::nullopt;
    return Time{hour, static_cast<std::int64_t>(*m), {}};
}

bool has_lower_case(std::string_view text) {
    for (char c : text)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

} // namespace

Answer parse(std::string_view text) {
    const Span span(text);
    std::string_view work = span.lowered();
    if (loose_filler_at_edge(work)) return std::nullopt;
    std::string zone;
    std::string label;
    for (const auto& [spaced, joined] : TIME_ZONES) {
        std::size_t cut = 0;
        if (work.size() > 4 && work.ends_with(spaced)) cut = spaced.size();
        else if (work.size() >= 3 && work.ends_with(joined)) cut = joined.size();
        if (cut == 0) continue;
        for (char c : span.typed_from(work.size() - cut))
            if (c != ' ') zone.push_back(c);
        work = trim(work.substr(0, work.size() - cut));
        break;
    }
    if (work.size() > 3) {
        for (std::size_t k = 0; k < std::size(DAY_PERIODS); ++k) {
            const auto& [ending, small] = DAY_PERIODS[k];
            if (!work.ends_with(ending)) continue;
            const std::size_t cut = work.size() - ending.size();
            label = small;
            if (k < 4 && !has_lower_case(span.typed_range(cut, work.size())))
                for (char& c : label) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            work = trim(work.substr(0, cut));
            break;
        }
    }
    const bool marked = !label.empty() || !zone.empty();
    auto answer = [&](const Time& t) {
        const std::string time = format_time(t.hour, t.minute, label, zone);
        return t.lead.empty() ? time : t.lead + " " + time;
    };
    std::optional<Time> found;
    bool try_past = true;
    if (work.size() >= 13 && work.starts_with("quarter past ")) {
        try_past = false;
        if (auto h = value(strip_leading(work, "quarter past "))) found = Time{static_cast<std::int64_t>(*h), 15, {}};
    }
    if (!found && try_past && work.size() >= 10 && work.starts_with("half past ")) {
        if (auto h = value(strip_leading(work, "half past "))) found = Time{static_cast<std::int64_t>(*h), 30, {}};
    }
    if (!found && (work.ends_with(" o'clock") || work.ends_with(" oclock"))) {
        if (auto h = value(strip_trailing(strip_trailing(work, " o'clock"), " oclock")))
            found = Time{static_cast<std::int64_t>(*h), 0, {}};
    }
    if (!found) {
        if (work.size() > 10 && work.starts_with("quarter to ")) {
            if (auto h = value(strip_leading(work, "quarter to "))) found = Time{hour_before(*h), 45, {}};
        } else if (work.find(" to ") != std::string_view::npos) {
            found = minutes_to(work, split_white_space(span.typed_to(work.size())), marked);
        }
    }
    if (!found) found = hour_and_minutes(work, marked);
    if (!found) return std::nullopt;
    return answer(*found);
}

} // namespace textnorm::itn::en::time
