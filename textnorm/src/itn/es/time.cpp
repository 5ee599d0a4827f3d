#include "itn/es/common.hpp"

namespace textnorm::itn::es::time {
namespace {

std::optional<std::int64_t> number(std::string_view text) {
    const auto value = cardinal::words_to_number(trim(text));
    if (!value) return std::nullopt;
    return low64(static_cast<__int128>(*value));
}

std::optional<std::int64_t> hour_value(std::string_view text) {
    text = trim(text);
    if (text == "un" || text == "una" || text == "uno") return 1;
    if (text == "cero") return 0;
    return number(text);
}

std::optional<std::int64_t> minute_value(std::string_view text) {
    text = trim(text);
    if (text == "media") return 30;
    if (text == "cuarto" || text == "un cuarto") return 15;
    return number(text);
}

std::string format_time(std::string_view article, std::int64_t hour, std::int64_t minute, std::string_view mark,
                        std::string_view zone) {
    std::string out;
    if (minute > 0) out = concat({article, " ", std::to_string(hour), ":", two_digits(minute)});
    else if (!mark.empty()) out = concat({article, " ", std::to_string(hour), ":00"});
    else out = concat({article, " ", std::to_string(hour)});
    if (!mark.empty()) out = concat({out, " ", mark});
    if (!zone.empty()) out = concat({out, " ", zone});
    return out;
}

struct Clock {
    std::int64_t hour, minute;
};

// Counting back from the hour: "las tres menos cuarto" is 2:45, "la una menos cuarto" 0:45.
Clock before_hour(std::int64_t hour, std::int64_t minutes) {
    const std::int64_t total = hour * 60 - minutes;
    const auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const std::int64_t hours = floor_div(total, 60);
    return {((hours % 24) + 24) % 24, total - hours * 60};
}

std::string_view article_for(std::int64_t hour, std::string_view article) { return hour == 1 ? "la" : article; }

Answer read_value(std::string_view v, std::string_view article, std::string_view mark, std::string_view zone) {
    if (const auto parts = split_first(v, " menos ")) {
        const auto hour = hour_value(parts->first);
        const auto minutes = hour ? minute_value(parts->second) : std::nullopt;
        if (!minutes) return std::nullopt;
        const auto clock = before_hour(*hour, *minutes);
        return format_time(clock.hour == 1 ? "la" : "las", clock.hour, clock.minute, mark, zone);
    }
    for (auto [ending, minute] : {std::pair<std::string_view, std::int64_t>{" y cuarto", 15}, {" y media", 30}}) {
        const auto before = before_suffix(v, ending);
        if (!before) continue;
        const auto hour = hour_value(*before);
        if (!hour) return std::nullopt;
        return format_time(article_for(*hour, article), *hour, minute, mark, zone);
    }
    for (std::string_view joint : {" y ", " con "}) {
        const auto parts = split_first(v, joint);
        if (!parts) continue;
        const auto hour = hour_value(parts->first);
        const auto minute = hour ? number(parts->second) : std::nullopt;
        if (minute && *minute < 60) return format_time(article_for(*hour, article), *hour, *minute, mark, zone);
    }
    const auto words = split_white_space(v);
    if (words.empty()) return std::nullopt;
    const auto hour = hour_value(words[0]);
    if (!hour) return std::nullopt;
    if (words.size() == 1) {
        if (mark.empty()) return std::nullopt;
        return format_time(article_for(*hour, article), *hour, 0, mark, zone);
    }
    const auto minute = number(join_words(words, 1, words.size()));
    if (!minute || *minute < 1 || *minute > 59) return std::nullopt;
    return format_time(article_for(*hour, article), *hour, *minute, mark, zone);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string lowered = lower(trim(span));
    const std::string_view text = lowered;
    if (const auto parts = split_first(text, " para las ")) {
        const auto hour = hour_value(parts->second);
        const auto minutes = hour ? minute_value(parts->first) : std::nullopt;
        if (minutes) {
            const auto clock = before_hour(*hour, *minutes);
            return concat({clock.hour == 1 ? "la " : "las ", std::to_string(clock.hour), ":", two_digits(clock.minute)});
        }
    }
    if (text.size() > 11)
        if (const auto before = before_suffix(text, " de la tarde"); before && before->size() > 7)
            if (const auto half = before_suffix(*before, " y media"))
                if (const auto hour = hour_value(*half)) return concat({std::to_string(*hour), ":30 p.m."});
    std::string_view rest = text;
    std::string_view article;
    if (cut_word_prefix(rest, "la")) article = "la";
    else if (cut_word_prefix(rest, "las")) article = "las";
    else return std::nullopt;
    rest = trim(rest);
    std::string zone;
    std::string_view t = rest;
    for (auto [spoken, sign] : {std::pair<std::string_view, std::string_view>{" u t c m\u00e1s ", "UTC+"},
                                {" u t c menos ", "UTC-"}}) {
        const auto parts = split_first(rest, spoken);
        const auto offset = parts ? read(parts->second) : std::nullopt;
        if (!offset) continue;
        zone = concat({sign, *offset});
        t = parts->first;
        break;
    }
    t = trim(t);
    std::string_view mark;
    for (auto [spoken, written] : {std::pair<std::string_view, std::string_view>{" a eme", "a.m."}, {" pe eme", "p.m."}}) {
        if (const auto before = before_suffix(t, spoken); before && t.size() > spoken.size()) {
            mark = written;
            t = *before;
            break;
        }
    }
    for (auto [spoken, written] :
         {std::pair<std::string_view, std::string_view>{" de la tarde", "p.m."}, {" de la ma\u00f1ana", "a.m."}}) {
        if (const auto before = before_suffix(t, spoken); before && t.size() > spoken.size()) {
            if (mark.empty()) mark = written;
            t = *before;
            break;
        }
    }
    return read_value(trim(t), article, mark, zone);
}

} // namespace textnorm::itn::es::time
