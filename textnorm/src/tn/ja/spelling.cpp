#include "tn/cjk_spelling.hpp"
#include "tn/classes.hpp"

namespace textnorm::tn::ja {
namespace {

const cjk::SpellingWords kWords{"haifen", "surasshu", "koron", "anda baa", "chiruda", "dotto", "atto",
                                "h t t p koron surasshu surasshu", "h t t p s koron surasshu surasshu", "purasu",
                                digits_to_words};

} // namespace

namespace whitelist {
Answer parse(std::string_view span) {
    static const std::vector<cjk::Abbreviation> table{
        {"Dr.", "dokutaa"}, {"Dr", "dokutaa"}, {"Mr.", "misutaa"}, {"Mr", "misutaa"}, {"Mrs.", "misizu"},
        {"Mrs", "misizu"}, {"Ms.", "mizu"}, {"Ms", "mizu"}, {"Prof.", "kyouju"}, {"St.", "seinto"},
        {"Jr.", "junia"}, {"Sr.", "shinia"}, {"etc.", "nado"}, {"vs.", "tai"}, {"vs", "tai"}, {"No.", "bangou"},
        {"Inc.", "kabushiki gaisha"}, {"Ltd.", "yuugen gaisha"}, {"Co.", "gaisha"}};
    return cjk::look_up(span, table);
}
} // namespace whitelist

namespace electronic {
Answer parse(std::string_view span) { return cjk::speak_address(span, kWords); }
} // namespace electronic

namespace telephone {
Answer parse(std::string_view span) { return cjk::speak_phone(span, kWords); }
} // namespace telephone

} // namespace textnorm::tn::ja
