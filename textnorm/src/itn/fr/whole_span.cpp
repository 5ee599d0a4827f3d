// The classes that match a whole span against a table: titles, punctuation names and spelled letters.
#include <algorithm>

#include "itn/fr/common.hpp"
#include "lib/lazy.hpp"

namespace textnorm::itn::fr {

namespace whitelist {

const Lazy<WordTable<std::string_view>> WHITELIST([] {
    return table_from<std::string_view>({{"docteur", "D\u02b3"},
                                         {"docteures", "D\u02b3\u1d49\u02e2"},
                                         {"monsieur", "M."},
                                         {"messieurs", "MM."},
                                         {"madame", "M\u1d50\u1d49"},
                                         {"mesdames", "M\u1d50\u1d49\u02e2"},
                                         {"mademoiselle", "M\u02e1\u02e1\u1d49"},
                                         {"mademoiselles", "M\u02e1\u02e1\u1d49\u02e2"}});
});

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    if (const auto* written = find_word(*WHITELIST, text)) return std::string(*written);
    return std::nullopt;
}

} // namespace whitelist

namespace spoken_punctuation {

const std::pair<std::string_view, std::string_view> SPOKEN_PUNCTUATION[] = {
    {"point d'interrogation", "?"}, {"point dinterrogation", "?"}, {"point d'exclamation", "!"},
    {"point dexclamation", "!"},    {"guillemet ouvrant", "\u00ab"}, {"guillemet fermant", "\u00bb"},
    {"parenth\u00e8se ouvrante", "("}, {"parenth\u00e8se fermante", ")"}, {"crochet ouvrant", "["},
    {"crochet fermant", "]"},       {"accolade ouvrante", "{"},     {"accolade fermante", "}"},
    {"deux points", ":"},           {"point virgule", ";"},         {"trait d'union", "-"},
    {"tiret", "-"},                 {"barre oblique", "/"},         {"slash", "/"},
    {"point", "."},                 {"virgule", ","},               {"arobase", "@"},
    {"di\u00e8se", "#"},            {"pourcent", "%"},              {"plus", "+"},
    {"\u00e9gal", "="},             {"ast\u00e9risque", "*"}};

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    for (const auto& [spoken, written] : SPOKEN_PUNCTUATION)
        if (text == spoken) return std::string(written);
    return std::nullopt;
}

} // namespace spoken_punctuation

namespace letters {

const std::pair<std::string_view, char> LETTER_NAMES[] = {
    {"a", 'A'},      {"b\u00e9", 'B'},  {"c\u00e9", 'C'}, {"d\u00e9", 'D'}, {"e", 'E'},    {"effe", 'F'},
    {"g\u00e9", 'G'}, {"hache", 'H'},   {"i", 'I'},       {"ji", 'J'},      {"ka", 'K'},   {"elle", 'L'},
    {"emme", 'M'},   {"enne", 'N'},     {"o", 'O'},       {"p\u00e9", 'P'}, {"ku", 'Q'},   {"erre", 'R'},
    {"esse", 'S'},   {"t\u00e9", 'T'},  {"u", 'U'},       {"v\u00e9", 'V'}, {"ixe", 'X'},  {"z\u00e8de", 'Z'}};

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    const auto words = split_white_space(text);
    if (words.size() < 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool has_next = i + 1 < words.size();
        if (has_next && words[i] == "double" && words[i + 1] == "v\u00e9") {
            out.push_back('W');
            ++i;
        } else if (has_next && words[i] == "i" && words[i + 1] == "grec") {
            out.push_back('Y');
            ++i;
        } else {
            const auto* row = std::ranges::find(LETTER_NAMES, words[i], [](const auto& r) { return r.first; });
            if (row == std::end(LETTER_NAMES)) return std::nullopt;
            out.push_back(row->second);
        }
    }
    return out;
}

} // namespace letters
} // namespace textnorm::itn::fr
