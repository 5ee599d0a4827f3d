#include "Brooksound/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound::LuxTtsEnglishNormalizer {

namespace {

using tts::TtsRegex;

constexpr std::array<const char*, 20> kOnes = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

constexpr std::array<std::pair<const char*, const char*>, 15> kPunctuation = {{
    {"\uFF0C", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"}, {"\uFF1B", ";"},
    {"\uFF1A", ":"}, {"\u3001", ","}, {"\u2018", "'"}, {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2019", "'"}, {"\u22EF", "\u2026"}, {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"}, {"...", "\u2026"},
}};

constexpr std::array<std::pair<const char*, const char*>, 20> kAbbreviations = {{
    {"mrs", "misess"},  {"mr", "mister"},      {"dr", "doctor"},    {"st", "saint"},
    {"co", "company"},  {"jr", "junior"},      {"maj", "major"},    {"gen", "general"},
    {"drs", "doctors"}, {"rev", "reverend"},   {"lt", "lieutenant"}, {"hon", "honorable"},
    {"sgt", "sergeant"}, {"capt", "captain"},  {"esq", "esquire"},  {"ltd", "limited"},
    {"col", "colonel"}, {"ft", "fort"},        {"etc", "et cetera"}, {"btw", "by the way"},
}};

struct Patterns {
    std::vector<std::pair<std::unique_ptr<TtsRegex>, std::string>> abbreviations;
    TtsRegex thousands{"([0-9][0-9\\,]+[0-9])"};
    TtsRegex pounds{"\u00A3([0-9\\,]*[0-9]+)"};
    TtsRegex dollars{"\\$([0-9\\.\\,]*[0-9]+)"};
    TtsRegex fractions{"([0-9]+)/([0-9]+)"};
    TtsRegex decimals{"([0-9]+\\.[0-9]+)"};
    TtsRegex percentages{"([0-9\\.\\,]*[0-9]+%)"};
    TtsRegex ordinals{"[0-9]+(st|nd|rd|th)"};
    TtsRegex numbers{"[0-9]+"};

    Patterns() {
        for (const auto& [abbreviation, expansion] : kAbbreviations) {
            abbreviations.emplace_back(
                std::make_unique<TtsRegex>(std::string("\\b") + abbreviation + "\\b",
                                           TtsRegex::Options{.caseInsensitive = true}),
                expansion);
        }
    }
};

const Patterns& patterns() {
    static const Patterns compiled;  // thread-safe once-only initialization
    return compiled;
}

std::string replacingAll(std::string text, std::string_view find, std::string_view replacement) {
    std::size_t at = 0;
    while ((at = text.find(find, at)) != std::string::npos) {
        text.replace(at, find.size(), replacement);
        at += replacement.size();
    }
    return text;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A digit run that does not fit a signed 64-bit integer is said digit by digit rather than as a wrong number.
std::string digitByDigit(std::string_view digits) {
    std::string out;
    for (char c : digits) {
        if (!out.empty()) out += ' ';
        out += kOnes[std::size_t(c - '0')];
    }
    return out;
}

std::string dollarReading(const std::string& amount) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (;;) {
        std::size_t dot = amount.find('.', begin);
        pieces.push_back(amount.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
        if (dot == std::string::npos) break;
        begin = dot + 1;
    }
    if (pieces.size() > 2) return " " + amount + " dollars ";
    // A count is written as digits and spelled by the last pass; a run too long to parse keeps its digits.
    struct Count {
        std::string digits;
        bool nonZero = false;
        bool one = false;
    };
    auto count = [](const std::string& piece) {
        Count c;
        if (auto value = tts::parseInteger(piece); value && allDigits(piece)) {
            c.digits = std::to_string(*value);
            c.nonZero = *value != 0;
            c.one = *value == 1;
        } else if (allDigits(piece)) {
            c.digits = piece;
            c.nonZero = true;
        } else {
            c.digits = "0";
        }
        return c;
    };
    const Count dollars = count(pieces[0]);
    const Count cents = pieces.size() > 1 ? count(pieces[1]) : Count{"0", false, false};
    const std::string dollarUnit = dollars.one ? "dollar" : "dollars";
    const std::string centUnit = cents.one ? "cent" : "cents";
    if (dollars.nonZero && cents.nonZero) {
        return " " + dollars.digits + " " + dollarUnit + ", " + cents.digits + " " + centUnit + " ";
    }
    if (dollars.nonZero) return " " + dollars.digits + " " + dollarUnit + " ";
    if (cents.nonZero) return " " + cents.digits + " " + centUnit + " ";
    return " zero dollars ";
}

std::optional<std::string> fractionReading(const std::string& numeratorText, const std::string& denominatorText) {
    auto numerator = tts::parseInteger(numeratorText);
    auto denominator = tts::parseInteger(denominatorText);
    // Too long to be a number: the match stays and the last pass reads its digits one by one.
    if (!numerator || !denominator) return std::nullopt;
    if (*numerator == 1 && *denominator == 2) return std::string(" one half ");
    if (*numerator == 1 && *denominator == 4) return std::string(" one quarter ");
    if (*denominator == 2) return " " + cardinalWords(*numerator) + " halves ";
    if (*denominator == 4) return " " + cardinalWords(*numerator) + " quarters ";
    return " " + cardinalWords(*numerator) + " " + ordinalWords(cardinalWords(*denominator)) + " ";
}

std::optional<std::string> ordinalReading(const std::string& match) {
    std::size_t digits = 0;
    while (digits < match.size() && match[digits] >= '0' && match[digits] <= '9') ++digits;
    auto value = tts::parseInteger(match.substr(0, digits));
    if (!value) return std::nullopt;  // left for the last pass
    return " " + ordinalWords(cardinalWords(*value)) + " ";
}

std::string yearOrCardinalReading(const std::string& match) {
    auto parsed = tts::parseInteger(match);
    if (!parsed) return " " + digitByDigit(match) + " ";
    const std::int64_t n = *parsed;
    if (n >= 1001 && n <= 2999) {
        if (n == 2000) return " two thousand ";
        if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
        const std::int64_t h = n / 100, r = n % 100;
        if (r == 0) return " " + cardinalWords(h) + " hundred ";
        if (r < 10) return " " + cardinalWords(h) + " oh " + cardinalWords(r) + " ";
        return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

} // namespace

std::string cardinalWords(std::int64_t n) {
    if (n < 0) return "minus " + cardinalWords(-n);
    if (n < 20) return kOnes[std::size_t(n)];
    if (n < 100) {
        std::string words = kTens[std::size_t(n / 10)];
        if (n % 10 != 0) words += std::string("-") + kOnes[std::size_t(n % 10)];
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(kOnes[std::size_t(n / 100)]) + " hundred";
        if (n % 100 != 0) words += " " + cardinalWords(n % 100);
        return words;
    }
    static constexpr std::array<std::pair<std::int64_t, const char*>, 4> scales = {{
        {1'000'000'000'000, "trillion"}, {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"},
    }};
    std::vector<std::string> parts;
    for (const auto& [scale, name] : scales) {
        if (n >= scale) {
            parts.push_back(cardinalWords(n / scale) + " " + name);
            n %= scale;
        }
    }
    if (n > 0) parts.push_back(cardinalWords(n));
    return tts::joined(parts, ", ");
}

std::string ordinalWords(std::string_view cardinal) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregular = {{
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
    }};
    const std::size_t cut = cardinal.find_last_of(" -");
    const std::string_view prefix = cut == std::string_view::npos ? std::string_view{} : cardinal.substr(0, cut);
    const std::string_view last = cut == std::string_view::npos ? cardinal : cardinal.substr(cut + 1);
    std::string changed;
    for (const auto& [word, ordinal] : irregular) {
        if (word == last) changed = ordinal;
    }
    if (changed.empty()) {
        if (!last.empty() && last.back() == 'y') {
            changed = std::string(last.substr(0, last.size() - 1)) + "ieth";
        } else {
            changed = std::string(last) + "th";
        }
    }
    if (prefix.empty()) return changed;
    return std::string(prefix) + cardinal[cut] + changed;
}

std::string expandNumbers(std::string_view input) {
    const Patterns& p = patterns();
    std::string text(input);
    text = p.thousands.replacingMatches(text, [](const std::vector<std::string>& g) {
        return replacingAll(g[0], ",", "");
    });
    text = p.pounds.replacingMatches(text, [](const std::vector<std::string>& g) { return g[1] + " pounds"; });
    text = p.dollars.replacingMatches(text, [](const std::vector<std::string>& g) { return dollarReading(g[1]); });
    text = p.fractions.replacingMatches(text, [](const std::vector<std::string>& g) {
        return fractionReading(g[1], g[2]);
    });
    text = p.decimals.replacingMatches(text, [](const std::vector<std::string>& g) {
        return replacingAll(g[0], ".", " point ");
    });
    text = p.percentages.replacingMatches(text, [](const std::vector<std::string>& g) {
        return replacingAll(g[0], "%", " percent");
    });
    text = p.ordinals.replacingMatches(text, [](const std::vector<std::string>& g) { return ordinalReading(g[0]); });
    text = p.numbers.replacingMatches(text, [](const std::vector<std::string>& g) {
        return yearOrCardinalReading(g[0]);
    });
    return text;
}

std::string normalize(std::string_view input) {
    std::string text(input);
    for (const auto& [find, replacement] : kPunctuation) text = replacingAll(std::move(text), find, replacement);
    for (const auto& [pattern, expansion] : patterns().abbreviations) {
        text = pattern->replacingMatches(text, [&](const std::vector<std::string>&) { return expansion; });
    }
    return expandNumbers(text);
}

} // namespace brooksound::LuxTtsEnglishNormalizer
