#include "tn/cjk_spelling.hpp"
#include "tn/classes.hpp"

namespace textnorm::tn::zh {
namespace {

const cjk::SpellingWords kWords{"gang", "xie gang", "mao hao", "xia hua xian", "bo lang hao", "dian", "at",
                                "h t t p mao hao xie gang xie gang", "h t t p s mao hao xie gang xie gang", "jia",
                                digits_to_words};

} // namespace

namespace whitelist {
Answer parse(std::string_view span) {
    static const std::vector<cjk::Abbreviation> table{
        {"Dr.", "boshi"}, {"Dr", "boshi"}, {"Mr.", "xiansheng"}, {"Mr", "xiansheng"}, {"Mrs.", "taitai"},
        {"Mrs", "taitai"}, {"Ms.", "nvshi"}, {"Ms", "nvshi"}, {"Prof.", "jiaoshou"}, {"St.", "sheng"},
        {"Jr.", "xiao"}, {"Sr.", "lao"}, {"etc.", "deng deng"}, {"vs.", "dui"}, {"vs", "dui"}, {"No.", "hao"},
        {"Inc.", "gongsi"}, {"Ltd.", "youxian gongsi"}, {"Co.", "gongsi"}};
    return cjk::look_up(span, table);
}
} // namespace whitelist

namespace electronic {
Answer parse(std::string_view span) { return cjk::speak_address(span, kWords); }
} // namespace electronic

namespace telephone {
Answer parse(std::string_view span) { return cjk::speak_phone(span, kWords); }
} // namespace telephone

} // namespace textnorm::tn::zh
