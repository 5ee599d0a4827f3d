#include <algorithm>

#include "itn/es/common.hpp"
#include "itn/word_tables.hpp"

namespace textnorm::itn::es {

namespace whitelist {
namespace {

// The longer phrase first where one holds another ("doctora", "doctor").
const Lazy<PhraseList> WHITELIST([] {
    return PhraseList{{"estados unidos", "EE. UU."}, {"por ejemplo", "p.ej."},    {"etc\u00e9tera", "etc."},
                      {"doctora", "Dra."},           {"doctor", "Dr."},           {"se\u00f1orita", "Srta."},
                      {"se\u00f1ora", "Sra."},       {"se\u00f1or", "Sr."},       {"ustedes", "Uds."},
                      {"usted", "Ud."}};
});

bool is_boundary(std::string_view text, std::size_t at) {
    return at == text.size() || text[at] == ' ' || text[at] == ',' || text[at] == '.';
}

} // namespace

bool is_phrase(std::string_view lowered) {
    return std::any_of(WHITELIST->begin(), WHITELIST->end(), [lowered](const auto& row) { return row.first == lowered; });
}

Answer parse(std::string_view span) {
    const std::string_view typed = trim(span);
    const LoweredText low = lower_with_offsets(typed);
    const std::string_view text = low.text;
    for (const auto& [phrase, written] : *WHITELIST)
        if (text == phrase) return std::string(written);
    for (const auto& [phrase, written] : *WHITELIST) {
        for (auto at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
            const std::size_t end = at + phrase.size();
            if ((at > 0 && !is_boundary(text, at - 1)) || !is_boundary(text, end)) continue;
            // The words around the phrase keep the letter case they were typed in.
            return concat({typed.substr(0, low.original_start(at)), written, typed.substr(low.original_end(end))});
        }
    }
    return std::nullopt;
}

} // namespace whitelist

namespace spoken_punctuation {

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    for (const auto& [spoken, mark] : *SPOKEN_PUNCTUATION)
        if (text == spoken) return std::string(mark);
    return std::nullopt;
}

} // namespace spoken_punctuation

namespace electronic {
namespace {

using Words = std::vector<std::string_view>;

std::optional<std::string_view> letter_name(std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> LETTERS[] = {
        {"ce", "c"},    {"de", "d"},    {"ge", "g"},     {"te", "t"},    {"pe", "p"},    {"ka", "k"},
        {"cu", "q"},    {"ye", "y"},    {"efe", "f"},    {"ele", "l"},   {"eme", "m"},   {"ene", "n"},
        {"ere", "r"},   {"ese", "s"},   {"hache", "h"},  {"jota", "j"},  {"equis", "x"}, {"zeta", "z"}};
    for (const auto& [name, letter] : LETTERS)
        if (word == name) return letter;
    return std::nullopt;
}

std::optional<std::string_view> symbol(std::string_view word) {
    if (word == "arroba") return "@";
    if (word == "punto") return ".";
    if (word == "barra") return "/";
    if (word == "guion" || word == "gui\u00f3n") return "-";
    return std::nullopt;
}

// A pair or triple of words that stands for one character, and how many words it takes.
std::optional<std::pair<std::string_view, std::size_t>> phrase_at(const Words& words, std::size_t i) {
    const auto next = [&](std::size_t k) { return i + k < words.size() ? words[i + k] : std::string_view(); };
    if (words[i] == "dos" && next(1) == "puntos") return std::pair{std::string_view(":"), 2};
    if (words[i] == "signo" && next(1) == "de" && next(2) == "interrogaci\u00f3n") return std::pair{std::string_view("?"), 3};
    if (words[i] == "signo" && next(1) == "igual") return std::pair{std::string_view("="), 2};
    if (words[i] == "doble" && next(1) == "ve") return std::pair{std::string_view("w"), 2};
    if (words[i] == "i" && next(1) == "griega") return std::pair{std::string_view("y"), 2};
    return std::nullopt;
}

std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    const bool at_sign = text.find("arroba") != std::string::npos;
    if (!at_sign && count_of(text, "punto") + count_of(text, "barra") + count_of(text, "dos puntos") < 2)
        return std::nullopt;
    const Words words = split_white_space(text);
    if (words.size() < 3) return std::nullopt;
    std::string out;
    // Two words copied as they stand need a symbol between them, so a sentence around an address
    // is not glued to it.
    bool word_before = false;
    for (std::size_t i = 0; i < words.size();) {
        const auto word = words[i];
        if (const auto phrase = phrase_at(words, i)) {
            out += phrase->first;
            if (phrase->first != "w" && phrase->first != "y") word_before = false;
            i += phrase->second;
            continue;
        }
        if (const auto mark = symbol(word)) {
            out += *mark;
            word_before = false;
        } else if (const auto letter = letter_name(word)) {
            out += *letter;
        } else if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z') {
            out += word;
        } else if (const auto digit = digit_char(word)) {
            out += *digit;
        } else if (word.size() >= 2) {
            if (word_before) return std::nullopt;
            out += word;
            word_before = true;
        }
        ++i;
    }
    if (out.empty() || out == text) return std::nullopt;
    return out;
}

} // namespace electronic

} // namespace textnorm::itn::es
