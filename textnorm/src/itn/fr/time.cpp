#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::time {
namespace {

// The hour before N; the hour before 1 is 0 (midnight), not 23.
std::int64_t previous_hour(std::int64_t hour) { return hour > 1 ? hour - 1 : 0; }

std::optional<std::int64_t> minutes_of(std::string_view words) {
    const auto minutes = read_number(words);
    if (!minutes || *minutes > 59) return std::nullopt;
    return minutes;
}

std::string clock(std::int64_t hour, std::string_view minutes) { return concat({std::to_string(hour), " h", minutes}); }

std::string remove_all(std::string text, std::string_view phrase) {
    for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at)) text.erase(at, phrase.size());
    return text;
}

Answer noon_or_midnight(std::string_view text) {
    if (text.starts_with("midi")) {
        if (text == "midi") return "12 h";
        if (text == "midi moins le quart") return "11 h 45";
        if (cut_prefix(text, "midi moins "))
            if (const auto m = minutes_of(text)) return clock(11, concat({" ", two_digits(60 - *m)}));
        return std::nullopt;
    }
    if (text == "minuit") return "0 h";
    if (cut_prefix(text, "minuit "))
        if (const auto m = minutes_of(text)) return clock(0, concat({" ", two_digits(*m)}));
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    const std::string_view view = text;
    constexpr std::string_view QUARTER_TO = " heures moins le quart";
    constexpr std::string_view MINUS = " heures moins ";
    if (view.ends_with(QUARTER_TO)) {
        if (const auto hour = read_number(view.substr(0, view.size() - QUARTER_TO.size())))
            return clock(previous_hour(*hour), " 45");
    } else if (const std::size_t at = view.find(MINUS); at != std::string_view::npos) {
        const auto hour = read_number(view.substr(0, at));
        const auto minutes = minutes_of(view.substr(at + MINUS.size()));
        if (hour && minutes) return clock(previous_hour(*hour), concat({" ", two_digits(60 - *minutes)}));
    }
    if (view.starts_with("midi") || view.starts_with("minuit")) return noon_or_midnight(view);

    const bool afternoon = has(view, " du soir") || has(view, " de l'apr\u00e8s-midi");
    std::string clock_text = text;
    for (auto period : {" du matin", " du soir", " de l'apr\u00e8s-midi"}) clock_text = remove_all(std::move(clock_text), period);
    const std::string_view c = clock_text;
    auto hour_before = [&](std::size_t end) -> std::optional<std::int64_t> {
        auto hour = read_number(c.substr(0, end));
        if (hour && afternoon && *hour < 12) *hour += 12;
        if (hour && *hour > 23) return std::nullopt;
        return hour;
    };
    auto ending = [&](std::string_view suffix, std::string_view minutes) -> Answer {
        const auto hour = hour_before(c.size() - suffix.size());
        if (!hour) return std::nullopt;
        return clock(*hour, minutes);
    };
    if (c.ends_with(" heures et demie")) return ending(" heures et demie", " 30");
    if (c.ends_with(" heures et trois quarts")) return ending(" heures et trois quarts", " 45");
    if (const std::size_t at = c.find(" heures "); at != std::string_view::npos) {
        const auto hour = hour_before(at);
        const auto minutes = minutes_of(c.substr(at + 8));
        if (!hour || !minutes) return std::nullopt;
        return clock(*hour, concat({" ", two_digits(*minutes)}));
    }
    if (c.ends_with(" heures")) return ending(" heures", "");
    if (c.ends_with(" heure")) return ending(" heure", "");
    return std::nullopt;
}

} // namespace textnorm::itn::fr::time
