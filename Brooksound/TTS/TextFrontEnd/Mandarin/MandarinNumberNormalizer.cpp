#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinNumberNormalizer.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unicode/uchar.h>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace {

const std::array<const char*, 10> digitWords{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

std::string digitWord(int d) { return digitWords[size_t(d)]; }

using Groups = std::vector<std::string>;

struct Rule {
    std::unique_ptr<tts::TtsRegex> regex;
    std::function<std::string(const Groups&)> transform;
};

using N = MandarinNumberNormalizer;

const std::vector<Rule>& rules() {
    static const auto* table = [] {
        auto* list = new std::vector<Rule>();
        auto add = [&](const char* pattern, std::function<std::string(const Groups&)> transform) {
            std::unique_ptr<tts::TtsRegex> regex;
            try {
                regex = std::make_unique<tts::TtsRegex>(pattern);
            } catch (const std::exception&) {
                std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %s\n", pattern);
                std::abort();
            }
            list->push_back(Rule{std::move(regex), std::move(transform)});
        };
        auto date = [](const Groups& g) {
            return N::readDigits(g[1]) + "年" + N::readInteger(g[2]) + "月" + N::readInteger(g[3]) + "日";
        };
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date);
        add(R"((\d{4})年(\d{1,2})月)",
            [](const Groups& g) { return N::readDigits(g[1]) + "年" + N::readInteger(g[2]) + "月"; });
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date);
        add(R"((\d{4})年)", [](const Groups& g) { return N::readDigits(g[1]) + "年"; });
        add(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Groups& g) {
            return N::readInteger(g[1]) + "点" + N::readInteger(g[2]) + "分" + N::readInteger(g[3]) + "秒";
        });
        add(R"((\d{1,2}):(\d{2}))",
            [](const Groups& g) { return N::readInteger(g[1]) + "点" + N::readInteger(g[2]) + "分"; });
        add(R"([¥￥](\d+(?:\.\d+)?))", [](const Groups& g) { return N::readDecimal(g[1]) + "元"; });
        add(R"(\$(\d+(?:\.\d+)?))", [](const Groups& g) { return N::readDecimal(g[1]) + "美元"; });
        add(R"(€(\d+(?:\.\d+)?))", [](const Groups& g) { return N::readDecimal(g[1]) + "欧元"; });
        add(R"(£(\d+(?:\.\d+)?))", [](const Groups& g) { return N::readDecimal(g[1]) + "英镑"; });
        add(R"((\d+(?:\.\d+)?)%)", [](const Groups& g) { return "百分之" + N::readDecimal(g[1]); });
        add(R"((\d+)/(\d+))", [](const Groups& g) { return N::readInteger(g[2]) + "分之" + N::readInteger(g[1]); });
        add(R"(\d+\.\d+)", [](const Groups& g) { return N::readDecimal(g[0]); });
        add(R"(\d+)", [](const Groups& g) { return N::readInteger(g[0]); });
        return list;
    }();
    return *table;
}

} // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    std::string current(text);
    for (const Rule& rule : rules()) {
        const auto found = rule.regex->matches(current);
        if (found.empty()) continue;
        // Built front to back, so a long text with many numbers stays linear.
        std::string out;
        out.reserve(current.size() + current.size() / 2);
        size_t copied = 0;
        Groups groups;
        for (const auto& match : found) {
            out.append(current, copied, match.start() - copied);
            groups.clear();
            for (size_t g = 0; g < match.ranges.size(); ++g) groups.push_back(match.group(current, g));
            out += rule.transform(groups);
            copied = match.end();
        }
        out.append(current, copied, std::string::npos);
        current = std::move(out);
    }
    return current;
}

std::string MandarinNumberNormalizer::readDigits(std::string_view text) {
    std::string out;
    for (char32_t c : tts::scalars(text)) {
        if (c == U'-') {
            out += "负";
        } else if (c == U'.') {
            out += "点";
        } else {
            const double value = u_getNumericValue(UChar32(c));
            if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && value == double(int(value)))
                out += digitWord(int(value));
        }
    }
    return out;
}

std::string MandarinNumberNormalizer::readInteger(std::string_view text) {
    if (auto value = tts::parseInteger(text)) return readCardinal(*value);
    return std::string(text);
}

std::string MandarinNumberNormalizer::readGroup(int c, bool leading) {
    if (c <= 0) return {};
    const int a = c / 1000, b = c / 100 % 10, t = c / 10 % 10, o = c % 10;
    auto tail = [&] {
        if (t >= 1) return digitWord(t) + "十" + (o >= 1 ? digitWord(o) : "");
        if (o >= 1) return "零" + digitWord(o);
        return std::string();
    };
    if (c >= 1000) {
        std::string out = digitWord(a) + "千";
        if (b >= 1) return out + digitWord(b) + "百" + tail();
        if (t >= 1) return out + "零" + digitWord(t) + "十" + (o >= 1 ? digitWord(o) : "");
        if (o >= 1) return out + "零" + digitWord(o);
        return out;
    }
    if (c >= 100) return digitWord(b) + "百" + tail();
    if (c >= 10) {
        if (t == 1 && leading) return "十" + (o >= 1 ? digitWord(o) : "");
        return digitWord(t) + "十" + (o >= 1 ? digitWord(o) : "");
    }
    return digitWord(o);
}

std::string MandarinNumberNormalizer::readCardinal(std::int64_t n) {
    if (n == 0) return "零";
    // The magnitude as unsigned, so the smallest 64-bit value has one too.
    const std::uint64_t magnitude = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
    if (n < 0) {
        if (magnitude > std::uint64_t(INT64_MAX)) return "负" + readDigits(std::to_string(magnitude));
        return "负" + readCardinal(std::int64_t(magnitude));
    }
    std::vector<int> groups;
    for (std::uint64_t v = magnitude; v > 0; v /= 10000) groups.push_back(int(v % 10000));
    if (groups.size() >= 5) return readDigits(std::to_string(magnitude));
    static const std::array<const char*, 4> units{"", "万", "亿", "兆"};
    std::string out;
    for (size_t k = groups.size(); k-- > 0;) {
        const int group = groups[k];
        if (group == 0) continue;
        if (!out.empty() && group < 1000) out += "零";
        out += readGroup(group, out.empty());
        out += units[k];
    }
    return out;
}

std::string MandarinNumberNormalizer::readDecimal(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        if (auto value = tts::parseInteger(text)) return readCardinal(*value);
        return readDigits(text);
    }
    const std::string_view integerPart = text.substr(0, dot);
    std::string fraction(text.substr(dot + 1));
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
    auto value = tts::parseInteger(integerPart);
    std::string out = value ? readCardinal(*value) : readDigits(integerPart);
    if (fraction.empty() || fraction == "0") return out;
    return out + "点" + readDigits(fraction);
}

} // namespace brooksound
