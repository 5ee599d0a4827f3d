#include "tn/cjk_spelling.hpp"

#include <algorithm>

#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"

namespace textnorm::tn::cjk {

std::string spell_chars(std::string_view text, const SpellingWords& words) {
    std::vector<std::string_view> spoken;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            const auto digit = words.digits(text.substr(i, 1));
            spoken.insert(spoken.end(), digit.begin(), digit.end());
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
            spoken.push_back(kLetters.substr((c | 0x20) - 'a', 1));
        } else if (c == '-') spoken.push_back(words.hyphen);
        else if (c == '/') spoken.push_back(words.slash);
        else if (c == ':') spoken.push_back(words.colon);
        else if (c == '_') spoken.push_back(words.underscore);
        else if (c == '~') spoken.push_back(words.tilde);
    }
    return join(spoken);
}

std::string speak_dotted(std::string_view text, const SpellingWords& words) {
    std::string out;
    for (std::size_t start = 0;;) {
        const auto dot = text.find('.', start);
        out += spell_chars(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), words);
        if (dot == std::string_view::npos) return out;
        out.append(" ").append(words.dot).append(" ");
        start = dot + 1;
    }
}

std::optional<std::string> speak_address(std::string_view span, const SpellingWords& words) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        if (at == 0 || at + 1 == text.size()) return std::nullopt;
        return join({speak_dotted(text.substr(0, at), words), words.at, speak_dotted(text.substr(at + 1), words)});
    }
    const auto lowered = lower(text);
    std::string_view prefix, rest = text;
    if (lowered.starts_with("https://")) prefix = words.https, rest = text.substr(8);
    else if (lowered.starts_with("http://")) prefix = words.http, rest = text.substr(7);
    else if (!lowered.starts_with("www.")) return std::nullopt;
    std::string out(prefix);
    if (!prefix.empty() && !rest.empty()) out += ' ';
    return out + speak_dotted(rest, words);
}

std::vector<std::string> split_digit_groups(std::string_view text) {
    std::vector<std::string> groups(1);
    for (const char c : text) {
        if (c >= '0' && c <= '9') groups.back() += c;
        else if (std::string_view(" ()-.").find(c) != std::string_view::npos && !groups.back().empty()) groups.emplace_back();
    }
    if (groups.back().empty()) groups.pop_back();
    return groups;
}

std::optional<std::string> speak_phone(std::string_view span, const SpellingWords& words) {
    auto text = trim(span);
    if (text.empty()) return std::nullopt;
    const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || std::string_view(" ()+-.").find(c) != std::string_view::npos;
    });
    if (digits < 7 || !allowed || text.find_first_of(" ()-.") == std::string_view::npos) return std::nullopt;
    const bool international = text.front() == '+';
    if (international) text = trim(text.substr(1));
    const auto groups = split_digit_groups(text);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += ", ";
        out += join({i == 0 && international ? words.plus : "", join(words.digits(groups[i]))});
    }
    return out;
}

std::optional<std::string> look_up(std::string_view span, const std::vector<Abbreviation>& table) {
    const auto text = trim(span);
    for (const auto& [key, reading] : table)
        if (key == text) return std::string(reading);
    return std::nullopt;
}

} // namespace textnorm::tn::cjk
