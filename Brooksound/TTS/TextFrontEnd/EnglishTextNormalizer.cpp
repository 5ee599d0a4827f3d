#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"

#include <map>
#include <optional>
#include <vector>

#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/SayAsInterpreter.hpp"

namespace brooksound {

using namespace brooksound::tts;

namespace {

const TtsRegex& pattern(int which) {
    static const TtsRegex p1("(?<!\\p{L})\\(([ivx]{1,7}|[IVX]{1,7})\\)(?![\\p{L}0-9])");
    static const TtsRegex p2("(^[ \\t]*|[;:,.]\\s)([ivx]{1,7}|[IVX]{1,7})(\\)(?![\\p{L}0-9])|\\.(?=\\s))",
                             TtsRegex::Options{.caseInsensitive = false, .multiline = true});
    static const TtsRegex p3("^(X{0,3})(IX|IV|V?I{0,3})$");
    static const TtsRegex r1("(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])");
    static const TtsRegex r2("(?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])");
    static const TtsRegex r3("(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
    static const TtsRegex r4("(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])");
    static const TtsRegex r5("(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
    static const TtsRegex r6("(?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])");
    static const TtsRegex r7("(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
    static const TtsRegex* all[] = {&p1, &p2, &p3, &r1, &r2, &r3, &r4, &r5, &r6, &r7};
    return *all[which];
}
enum { P1, P2, P3, R1, R2, R3, R4, R5, R6, R7 };

// The numeral's value (1...39), absent when it is none.
std::optional<int> numeralValue(const std::string& token) {
    static const std::map<std::string, int> units{{"", 0},   {"I", 1},   {"II", 2},  {"III", 3},   {"IV", 4},
                                                  {"V", 5},  {"VI", 6},  {"VII", 7}, {"VIII", 8}, {"IX", 9}};
    const std::string upper = uppercased(token);
    auto m = pattern(P3).firstMatch(upper);
    if (!m) return std::nullopt;
    auto unit = units.find(m->group(upper, 2));
    if (unit == units.end()) return std::nullopt;
    const int value = unit->second + 10 * int(m->group(upper, 1).size());
    if (value < 1) return std::nullopt;
    return value;
}

bool hasNumberCharacter(const std::string& text) {
    for (char32_t s : scalars(text))
        if (hasNumericType(s)) return true;
    return false;
}

// The interpreter's words with hyphens as spaces; absent when they still hold a number (input handed back).
std::optional<std::string> spokenForm(const std::string& text, const char* kind) {
    std::string words = SayAsInterpreter::interpret(text, kind);
    for (char& c : words)
        if (c == '-') c = ' ';
    if (hasNumberCharacter(words)) return std::nullopt;
    return words;
}

std::optional<std::string> numeralWords(const std::string& token, bool force) {
    if (!force) {
        if (token != lowercased(token)) return std::nullopt;
        bool allX = true;
        for (char c : token) allX = allX && c == 'x';
        const bool likely = token == "i" || (characters(token).size() >= 2 && !allX);
        if (!likely) return std::nullopt;
    }
    auto value = numeralValue(token);
    if (!value) return std::nullopt;
    return spokenForm(std::to_string(*value), "cardinal");
}

std::string pluralizingLastWord(const std::string& words) {
    std::vector<std::string> list = splitDroppingEmpty(words, ' ');
    if (list.empty()) return words;
    std::string& last = list.back();
    if (last.back() == 'y') last = last.substr(0, last.size() - 1) + "ies";
    else last += "s";
    return joined(list, " ");
}

std::string convertRomanNumerals(const std::string& text) {
    int candidates = 0;
    for (const auto& m : pattern(P1).matches(text))
        if (numeralValue(m.group(text, 1))) ++candidates;
    for (const auto& m : pattern(P2).matches(text))
        if (numeralValue(m.group(text, 2))) ++candidates;
    if (candidates == 0) return text;
    const bool force = candidates >= 2;
    std::string out = pattern(P1).replacingMatches(text, [&](const auto& g) -> std::optional<std::string> {
        auto words = numeralWords(g[1], force);
        if (!words) return std::nullopt;
        return "(" + *words + ")";
    });
    return pattern(P2).replacingMatches(out, [&](const auto& g) -> std::optional<std::string> {
        auto words = numeralWords(g[2], force);
        if (!words) return std::nullopt;
        return g[1] + *words + g[3];
    });
}

} // namespace

const std::set<std::string>& EnglishTextNormalizer::letterNameOverrides() {
    static const std::set<std::string> words{"AI", "US"};
    return words;
}

std::string EnglishTextNormalizer::applyRules(const std::string& input) {
    std::string text = pattern(R1).replacingMatches(input, [](const auto& g) -> std::optional<std::string> {
        auto t = spokenForm(g[1] + ":" + g[2], "time");
        if (!t) return std::nullopt;
        return *t + " " + (lowercased(g[3]) == "p" ? "p m" : "a m");
    });
    text = pattern(R2).replacingMatches(text, [](const auto& g) -> std::optional<std::string> {
        const std::string& digits = g[1];
        auto value = parseInteger(digits);
        if (digits.empty() || digits.back() != '0' || !value || *value == 0) return std::nullopt;
        auto words = spokenForm(digits, digits.size() == 4 ? "year" : "cardinal");
        if (!words || words->empty()) return std::nullopt;
        return pluralizingLastWord(*words);
    });
    text = pattern(R3).replacingMatches(text, [](const auto& g) -> std::optional<std::string> {
        auto whole = spokenForm(g[1], "cardinal");
        auto fraction = spokenForm(g[2], "digits");
        if (!whole || !fraction) return std::nullopt;
        return *whole + " point " + *fraction;
    });
    text = pattern(R4).replacingMatches(text, [](const auto& g) -> std::optional<std::string> {
        auto value = parseInteger(g[1]);
        if (!value) return std::nullopt;
        const std::int64_t lastTwo = *value % 100, last = *value % 10;
        std::string expected = "th";
        if (!(lastTwo >= 11 && lastTwo <= 13)) {
            if (last == 1) expected = "st";
            else if (last == 2) expected = "nd";
            else if (last == 3) expected = "rd";
        }
        if (lowercased(g[2]) != expected) return std::nullopt;
        return spokenForm(g[1], "ordinal");
    });
    text = pattern(R5).replacingMatches(text, [](const auto& g) { return spokenForm(g[1], "digits"); });
    text = pattern(R6).replacingMatches(text, [](const auto& g) -> std::optional<std::string> {
        auto value = parseInteger(g[1]);
        if (!value || *value < 1000 || *value > 2099) return std::nullopt;
        return spokenForm(g[1], "year");
    });
    return pattern(R7).replacingMatches(text, [](const auto& g) { return spokenForm(g[1], "cardinal"); });
}

std::string EnglishTextNormalizer::normalize(const std::string& input) {
    const std::string text = convertRomanNumerals(input);
    if (auto answer = ttsWrittenToSpoken(text, "en"); answer && !canonicallyEqual(*answer, text)) return *answer;
    return applyRules(text);
}

} // namespace brooksound
