#include "Brooksound/TTS/TextFrontEnd/SayAsInterpreter.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <unicode/rbnf.h>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Platform/Text/ICUString.hpp"

namespace brooksound {

using namespace brooksound::tts;

namespace {

const char* const smallOrdinals[] = {"",          "first",      "second",     "third",       "fourth",
                                     "fifth",     "sixth",      "seventh",    "eighth",      "ninth",
                                     "tenth",     "eleventh",   "twelfth",    "thirteenth",  "fourteenth",
                                     "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};
const char* const monthNames[] = {"",     "January", "February", "March",     "April",   "May",     "June",
                                  "July", "August",  "September", "October", "November", "December"};
const char* const digitNames[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

struct SpellOut {
    std::mutex mutex;  // ICU formatters are not promised to be safe for concurrent use
    std::unique_ptr<icu::RuleBasedNumberFormat> formatter;
};

SpellOut& spellOutFormatter() {
    static SpellOut* shared = [] {
        auto* s = new SpellOut;
        UErrorCode status = U_ZERO_ERROR;
        s->formatter = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) {
            s->formatter.reset();
        } else {
            s->formatter->setMaximumFractionDigits(0);
            s->formatter->setRoundingMode(icu::NumberFormat::kRoundDown);
        }
        return s;
    }();
    return *shared;
}

const TtsRegex& digitsPattern() {
    static const TtsRegex p("\\d+");
    return p;
}
const TtsRegex& minutesPattern() {
    static const TtsRegex p("(\\d+)'");
    return p;
}
const TtsRegex& secondsPattern() {
    static const TtsRegex p("(\\d+)\"");
    return p;
}

bool isNumberCharacter(const std::string& character) { return hasNumericType(firstScalar(character)); }

std::string numberCharacters(const std::string& text) {
    std::string out;
    for (const auto& c : characters(text))
        if (isNumberCharacter(c)) out += c;
    return out;
}

std::string cardinal(std::int64_t value) { return SayAsInterpreter::cardinalWords(std::to_string(value)); }

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct SimpleFraction {
    std::int64_t numerator, denominator;
};

std::optional<SimpleFraction> simpleFraction(const std::string& text) {
    auto pieces = splitDroppingEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    auto a = parseInteger(trimmingHorizontalWhitespace(pieces[0]));
    auto b = parseInteger(trimmingHorizontalWhitespace(pieces[1]));
    if (!a || !b || *b < 1) return std::nullopt;
    return SimpleFraction{*a, *b};
}

std::string fractionText(const SimpleFraction& f) {
    if (f.denominator == 2) return f.numerator == 1 ? "one half" : cardinal(f.numerator) + " halves";
    if (f.denominator == 4) return f.numerator == 1 ? "one quarter" : cardinal(f.numerator) + " quarters";
    return cardinal(f.numerator) + " " + SayAsInterpreter::ordinalWords(f.denominator) + (f.numerator != 1 ? "s" : "");
}

} // namespace

std::optional<std::string> SayAsInterpreter::spellOut(std::int64_t value) {
    SpellOut& s = spellOutFormatter();
    std::lock_guard lock(s.mutex);
    if (!s.formatter) return std::nullopt;
    icu::UnicodeString out;
    icu::FieldPosition position;
    s.formatter->format(value, out, position);
    if (out.isEmpty()) return std::nullopt;
    return quill::toUTF8(out);
}

std::string SayAsInterpreter::cardinalWords(const std::string& text) {
    std::string kept;
    for (const auto& c : characters(text))
        if (c == "-" || isNumberCharacter(c)) kept += c;
    auto value = parseInteger(kept);
    if (!value) return text;
    return spellOut(*value).value_or(text);
}

std::string SayAsInterpreter::ordinalWords(std::int64_t n) {
    if (n >= 1 && n <= 19) return smallOrdinals[n];
    auto spelled = spellOut(n);
    if (!spelled) return std::to_string(n) + "th";
    std::string words = *spelled;
    const std::int64_t lastTwo = n % 100, last = n % 10;
    auto replaceEnding = [&](const std::string& ending, const std::string& by) {
        if (endsWith(words, ending)) return words.substr(0, words.size() - ending.size()) + by;
        return words + "th";
    };
    if (lastTwo == 11) return replaceEnding("eleven", "eleventh");
    if (lastTwo == 12) return replaceEnding("twelve", "twelfth");
    if (lastTwo == 13) return replaceEnding("thirteen", "thirteenth");
    switch (last) {
    case 0: return replaceEnding("y", "ieth");
    case 1: return replaceEnding("one", "first");
    case 2: return replaceEnding("two", "second");
    case 3: return replaceEnding("three", "third");
    case 5: return replaceEnding("five", "fifth");
    case 8: return replaceEnding("eight", "eighth");
    case 9: return replaceEnding("nine", "ninth");
    default: return words + "th";
    }
}

std::string SayAsInterpreter::yearWords(std::int64_t n) {
    if (n < 1000 || n > 9999) return cardinal(n);
    const std::int64_t hi = n / 100, lo = n % 100;
    if (lo == 0) return n == 2000 ? "two thousand" : cardinal(hi) + " hundred";
    if (n >= 2001 && n <= 2009) return "two thousand " + cardinal(lo);
    if (lo >= 10) return cardinal(hi) + " " + cardinal(lo);
    return cardinal(hi) + " oh " + cardinal(lo);
}

std::string SayAsInterpreter::digitWords(const std::string& text) {
    std::vector<std::string> words;
    for (const auto& c : characters(text))
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') words.push_back(digitNames[c[0] - '0']);
    return joined(words, " ");
}

std::string SayAsInterpreter::dateWords(const std::string& text, const std::optional<std::string>& format) {
    std::vector<std::int64_t> numbers;
    for (const auto& m : digitsPattern().matches(text))
        if (auto v = parseInteger(m.group(text, 0))) numbers.push_back(*v);
    if (numbers.empty()) return text;
    std::string order = format ? lowercased(*format) : "mdy";
    static const char* const known[] = {"mdy", "dmy", "ymd", "md", "dm", "y", "m", "d"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || order == k;
    if (!isKnown) order = "mdy";
    if (numbers.size() < order.size()) return text;
    std::vector<std::string> words;
    for (size_t i = 0; i < order.size(); ++i) {
        const std::int64_t v = numbers[i];
        switch (order[i]) {
        case 'm':
            if (v < 1 || v > 12) return text;
            words.push_back(monthNames[v]);
            break;
        case 'd': words.push_back(ordinalWords(v)); break;
        default: words.push_back(yearWords(v)); break;
        }
    }
    const std::string out = joined(words, " ");
    return out.empty() ? text : out;
}

std::string SayAsInterpreter::timeWords(const std::string& text) {
    if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos) {
        auto firstNumber = [&](const TtsRegex& pattern) -> std::int64_t {
            auto m = pattern.firstMatch(text);
            if (!m) return 0;
            return parseInteger(m->group(text, 1)).value_or(0);
        };
        const std::int64_t minutes = firstNumber(minutesPattern());
        const std::int64_t seconds = firstNumber(secondsPattern());
        std::vector<std::string> parts;
        if (minutes >= 1) parts.push_back(cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
        if (seconds >= 1) parts.push_back(cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
        if (parts.empty()) return text;
        return joined(parts, " ");
    }
    if (text.find(':') != std::string::npos) {
        std::vector<std::int64_t> numbers;
        for (const auto& piece : splitDroppingEmpty(text, ':'))
            if (auto v = parseInteger(trimmingHorizontalWhitespace(piece))) numbers.push_back(*v);
        if (numbers.size() < 2) return text;
        const std::int64_t hour = numbers[0], minute = numbers[1];
        if (minute == 0) return cardinal(hour) + " o'clock";
        if (minute >= 1 && minute <= 9) return cardinal(hour) + " oh " + cardinal(minute);
        return cardinal(hour) + " " + cardinal(minute);
    }
    return text;
}

std::string SayAsInterpreter::fractionWords(const std::string& text) {
    std::string spaced = text;
    for (char& c : spaced)
        if (c == '+') c = ' ';
    auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        auto whole = parseInteger(pieces[0]);
        auto fraction = simpleFraction(pieces[1]);
        if (whole && fraction) return cardinal(*whole) + " and " + fractionText(*fraction);
    }
    if (auto fraction = simpleFraction(text)) return fractionText(*fraction);
    return text;
}

std::string SayAsInterpreter::interpret(const std::string& content, const std::string& interpretAs,
                                        const std::optional<std::string>& format) {
    const std::string kind = trimmingHorizontalWhitespace(lowercased(interpretAs));
    const std::string text = trimmingHorizontalWhitespace(content);
    if (kind == "characters" || kind == "spell-out") {
        return joined(characters(text), " ");
    }
    if (kind == "cardinal" || kind == "number") return cardinalWords(text);
    if (kind == "ordinal") {
        auto value = parseInteger(numberCharacters(text));
        return value ? ordinalWords(*value) : text;
    }
    if (kind == "year") {
        const std::string digits = numberCharacters(text);
        auto value = digits.empty() ? std::nullopt : parseInteger(digits);
        return value ? yearWords(*value) : content;
    }
    if (kind == "digits") return digitWords(text);
    if (kind == "date") return dateWords(text, format);
    if (kind == "time") return timeWords(text);
    if (kind == "telephone") return digitWords(numberCharacters(text));
    if (kind == "fraction") return fractionWords(text);
    return content;
}

} // namespace brooksound
