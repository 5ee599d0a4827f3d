#include <map>

#include "lib/text.hpp"
#include "tn/digits.hpp"
#include "tn/hi/numbers.hpp"

namespace textnorm::tn::hi {
namespace {

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += separator;
        out += w;
    }
    return out;
}

} // namespace

namespace whitelist {

Answer parse(std::string_view span) {
    static const std::map<std::string, std::string, std::less<>> WHITELIST = {
        {"Dr.", "daaktor"},      {"Dr", "daaktor"},    {"Mr.", "shri"},      {"Mr", "shri"},
        {"Mrs.", "shreemati"},   {"Mrs", "shreemati"}, {"Ms.", "sushri"},    {"Ms", "sushri"},
        {"Shri", "shri"},        {"Smt.", "shreemati"}, {"Prof.", "pradhyaapak"}, {"St.", "sant"},
        {"Jr.", "kanishth"},     {"Sr.", "varishth"},  {"etc.", "ityaadi"},  {"vs.", "banam"},
        {"vs", "banam"},         {"No.", "sankhya"},   {"Km", "kilometre"},  {"Rs.", "rupaye"},
        {"Rs", "rupaye"}};
    const auto at = WHITELIST.find(trim(span));
    return at == WHITELIST.end() ? std::nullopt : Answer(at->second);
}

} // namespace whitelist

namespace electronic {
namespace {

std::string spell_chars(std::string_view piece) {
    std::vector<std::string> words;
    for (char c : piece) {
        switch (c) {
        case ':': words.emplace_back("colon"); break;
        case '_': words.emplace_back("underscore"); break;
        case '~': words.emplace_back("tilde"); break;
        case '-': words.emplace_back("dash"); break;
        case '/': words.emplace_back("slash"); break;
        default:
            if (c >= '0' && c <= '9') words.emplace_back(spell_digits(std::string_view(&c, 1)));
            else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) words.emplace_back(1, static_cast<char>(c | 0x20));
        }
    }
    return join(words, " ");
}

std::string speak_dotted(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t dot; (dot = text.find('.', from)) != std::string_view::npos; from = dot + 1)
        pieces.push_back(spell_chars(text.substr(from, dot - from)));
    pieces.push_back(spell_chars(text.substr(from)));
    return join(pieces, " dot ");
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        if (at == 0 || at + 1 == text.size()) return std::nullopt;
        return speak_dotted(text.substr(0, at)) + " at " + speak_dotted(text.substr(at + 1));
    }
    const std::string lowered = lower(text);
    std::string out;
    std::string_view rest = text;
    if (lowered.starts_with("https://")) {
        out = "h t t p s colon slash slash";
        rest.remove_prefix(8);
    } else if (lowered.starts_with("http://")) {
        out = "h t t p colon slash slash";
        rest.remove_prefix(7);
    } else if (!lowered.starts_with("www.")) {
        return std::nullopt;
    }
    if (!rest.empty()) {
        if (!out.empty()) out += ' ';
        out += speak_dotted(rest);
    }
    return out;
}

} // namespace electronic

namespace telephone {
namespace {

std::vector<std::string> split_digit_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string run;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            run += c;
        } else if (std::string_view(" ()-.").find(c) != std::string_view::npos && !run.empty()) {
            groups.push_back(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) groups.push_back(run);
    return groups;
}

constexpr std::size_t MIN_DIGITS = 7;

} // namespace

Answer parse(std::string_view span) {
    std::string_view text = trim(span);
    if (text.empty() || text.find_first_not_of("0123456789 ()+-.") != std::string_view::npos) return std::nullopt;
    if (collect_ascii_digits(text).size() < MIN_DIGITS) return std::nullopt;
    if (text.find_first_of(" ()-.") == std::string_view::npos) return std::nullopt;
    const bool plus = text.starts_with('+');
    if (plus) text = trim(text.substr(1));
    std::vector<std::string> spoken;
    for (const auto& group : split_digit_groups(text)) {
        std::vector<std::string> words;
        for (auto w : telephone_group_to_words(group)) words.emplace_back(w);
        spoken.push_back((plus && spoken.empty() ? "plus " : "") + join(words, " "));
    }
    if (spoken.empty()) return std::nullopt;
    return join(spoken, ", ");
}

} // namespace telephone
} // namespace textnorm::tn::hi
