#include "itn/en/common.hpp"
#include "itn/word_tables.hpp"

namespace textnorm::itn::en::spoken_punctuation {
namespace {

const Lazy<PhraseList> SPOKEN_PUNCTUATION([] {
    return PhraseList{{"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
                      {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
                      {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
                      {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
                      {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
                      {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
                      {"back slash", "\\"},       {"period", "."},            {"dot", "."},
                      {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
                      {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
                      {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
                      {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
                      {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
                      {"pipe", "|"},              {"slash", "/"}};
});

} // namespace

Answer parse(std::string_view text) {
    const Lowered lowered(text);
    const auto key = trim(lowered.view());
    for (const auto& [spoken, symbol] : *SPOKEN_PUNCTUATION)
        if (spoken == key) return std::string(symbol);
    return std::nullopt;
}

} // namespace textnorm::itn::en::spoken_punctuation
