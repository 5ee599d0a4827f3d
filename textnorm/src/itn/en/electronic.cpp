#include <algorithm>

#include "itn/en/common.hpp"

namespace textnorm::itn::en::electronic {
namespace {

constexpr std::pair<std::string_view, std::string_view> URL_PREFIXES[] = {
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"}};
constexpr std::string_view WEB_PREFIXES[] = {"w w w dot ", "w w w. ", "w w w . "};
constexpr std::string_view STOP_WORDS[] = {
    "or",   "an",   "is",   "in",   "on",   "at",   "to",    "of",    "by",    "as",     "it",  "be",   "do",
    "and",  "the",  "for",  "but",  "not",  "are",  "was",   "has",   "had",   "did",    "may", "can",  "with",
    "from", "this", "that", "were", "been", "have", "does",  "will",  "would", "could",  "might", "shall", "should"};

bool is_stop_word(std::string_view l) { return std::find(std::begin(STOP_WORDS), std::end(STOP_WORDS), l) != std::end(STOP_WORDS); }

std::optional<char> digit_of(std::string_view l) {
    static constexpr std::string_view names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    if (l == "oh" || l == "zero") return '0';
    for (int d = 0; d < 9; ++d)
        if (l == names[d]) return static_cast<char>('1' + d);
    return std::nullopt;
}

std::optional<std::string_view> address_symbol(std::string_view l) {
    if (l == "dot") return ".";
    if (l == "dash" || l == "hyphen") return "-";
    if (l == "slash") return "/";
    if (l == "colon") return ":";
    return std::nullopt;
}

bool all_ascii_letters(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return is_ascii_letter(c); });
}

// Two ordinary words in a row, with no symbol word between them, are a sentence rather than an
// address ("john smith at ...", "i like alpha dot beta").
class Gaps {
public:
    void ordinary() {
        if (after_word_) mixed_ = true;
        after_word_ = true;
    }
    void symbol() { after_word_ = false; }
    bool mixed() const { return mixed_; }

private:
    bool after_word_ = false;
    bool mixed_ = false;
};

struct Address {
    std::string text;
    std::size_t converted = 0; // bytes of `text` read as address, before any stop word
    bool mixed = false;
};

Address words_to_address(std::string_view typed) {
    const auto words = split_white_space(typed);
    Address a;
    Gaps gaps;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const auto w = words[i];
        const std::string l = lower(w);
        if (w.size() >= 2 && is_stop_word(l)) break;
        if (auto s = address_symbol(l)) {
            a.text += *s;
            gaps.symbol();
            continue;
        }
        const auto digit = digit_of(l);
        if ((w.size() == 1 && (is_ascii_letter(w[0]) || is_ascii_digit(w[0]))) || digit) {
            const char c = digit ? *digit : w[0];
            if (is_ascii_letter(c) && i + 1 < words.size()) {
                const auto next = words[i + 1];
                const std::string nl = lower(next);
                if (next.size() > 1 && all_ascii_letters(next) && !address_symbol(nl)) {
                    a.text.push_back(static_cast<char>(c | 0x20));
                    a.text += next;
                    gaps.ordinary();
                    ++i;
                    continue;
                }
            }
            a.text.push_back(c);
            continue;
        }
        if (w.size() == 1 || !all_ascii_letters(w)) break;
        a.text += w;
        gaps.ordinary();
    }
    a.converted = a.text.size();
    a.mixed = gaps.mixed();
    if (i < words.size()) {
        if (!a.text.empty()) a.text.push_back(' ');
        a.text += join_words(words, i);
    }
    return a;
}

// The user part of an address: the words after the last stop word before "at". Nothing when the
// words do not make one.
std::optional<std::string> user_part(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    bool pending = false;
    Gaps gaps;
    for (std::size_t k = from; k < to; ++k) {
        const auto w = words[k];
        const std::string l = lower(w);
        if (l == "dot") {
            if (k == from) out.append(w).push_back(' ');
            else out.push_back('.');
            pending = false;
            gaps.symbol();
        } else if (l == "dash" || l == "hyphen" || l == "underscore") {
            out.push_back(l == "underscore" ? '_' : '-');
            pending = false;
            gaps.symbol();
        } else if (auto d = l == "o" ? std::optional('0') : digit_of(l)) {
            if (pending) out.push_back(' ');
            out.push_back(*d);
            pending = false;
        } else if (w.size() == 1) {
            if (pending) out.push_back(' ');
            out += w;
            pending = false;
        } else {
            if (pending) out.push_back(' ');
            out += w;
            pending = w.find('.') != std::string_view::npos;
            gaps.ordinary();
        }
    }
    if (out.empty() || gaps.mixed()) return std::nullopt;
    return out;
}

std::optional<std::string> email(std::string_view typed) {
    const auto words = split_white_space(typed);
    std::vector<std::string> lowered;
    for (auto w : words) lowered.push_back(lower(w));
    std::size_t at = 0;
    while (at < words.size() && !(at > 0 && at + 1 < words.size() && lowered[at] == "at")) ++at;
    if (at == words.size()) return std::nullopt;
    bool dotted = false;
    for (std::size_t k = at + 2; k + 1 < words.size(); ++k) dotted = dotted || lowered[k] == "dot";
    if (!dotted) return std::nullopt;
    std::size_t user_from = 0;
    for (std::size_t k = 0; k < at; ++k)
        if (is_stop_word(lowered[k])) user_from = k + 1;
    const auto user = user_part(words, user_from, at);
    if (!user) return std::nullopt;
    const Address domain = words_to_address(join_words(words, at + 1));
    // An address needs a full stop in its domain before any stop word ends it.
    if (domain.mixed || domain.text.substr(0, domain.converted).find('.') == std::string::npos) return std::nullopt;
    const std::string lead = join_words(words, 0, user_from);
    return (lead.empty() ? "" : lead + " ") + *user + "@" + domain.text;
}

std::optional<std::string> address_after(std::string_view written, std::string_view typed) {
    const Address a = words_to_address(typed);
    if (a.mixed) return std::nullopt;
    return std::string(written) + a.text;
}

} // namespace

Answer parse(std::string_view text) {
    // Addresses need a spoken dot, a spoken colon (URL schemes) or "w w w".
    static const AsciiKeywords keywords{"dot", "colon", "w w w"};
    if (!keywords.found_in(text)) return std::nullopt;
    const Span span(text);
    const std::string_view lowered = span.lowered();
    if (auto e = email(span.typed())) return e;
    for (const auto& [spoken, written] : URL_PREFIXES)
        if (lowered.starts_with(spoken)) return address_after(written, span.typed_from(spoken.size()));
    for (std::string_view prefix : WEB_PREFIXES)
        if (lowered.starts_with(prefix)) return address_after("www.", span.typed_from(prefix.size()));
    if (lowered.find(" dot ") == std::string_view::npos) return std::nullopt;
    const Address a = words_to_address(span.typed());
    if (a.mixed || a.text.find('.') == std::string::npos) return std::nullopt;
    return a.text;
}

} // namespace textnorm::itn::en::electronic
