#include "itn/word_tables.hpp"

#include "itn/classes.hpp"

namespace textnorm::itn {

namespace de::cardinal {

const Lazy<WordList> DIGIT_WORDS([] {
    return WordList{"null", "eins", "ein", "eine", "einer", "zwei", "drei", "vier", "f\u00fcnf", "sechs", "sieben",
                    "acht", "neun"};
});

const Lazy<WordTable<std::uint64_t>> WORD_VALUES([] {
    return table_from<std::uint64_t>({{"null", 0},          {"eins", 1},          {"ein", 1},
                                      {"eine", 1},          {"einer", 1},         {"zwei", 2},
                                      {"drei", 3},          {"vier", 4},          {"f\u00fcnf", 5},
                                      {"sechs", 6},         {"sieben", 7},        {"acht", 8},
                                      {"neun", 9},          {"zehn", 10},         {"elf", 11},
                                      {"zw\u00f6lf", 12},   {"dreizehn", 13},     {"vierzehn", 14},
                                      {"f\u00fcnfzehn", 15}, {"sechzehn", 16},    {"siebzehn", 17},
                                      {"achtzehn", 18},     {"neunzehn", 19}});
});

const Lazy<WordTable<std::uint64_t>> TENS_VALUES([] {
    return table_from<std::uint64_t>({{"zwanzig", 20},
                                      {"drei\u00dfig", 30},
                                      {"dreissig", 30},
                                      {"vierzig", 40},
                                      {"f\u00fcnfzig", 50},
                                      {"sechzig", 60},
                                      {"siebzig", 70},
                                      {"achtzig", 80},
                                      {"neunzig", 90}});
});

const Lazy<WordTable<unsigned __int128>> SCALE_VALUES([] {
    using u128 = unsigned __int128;
    constexpr u128 e9 = 1'000'000'000;
    return table_from<u128>({{"hundert", 100},
                             {"tausend", 1000},
                             {"million", 1'000'000},
                             {"millionen", 1'000'000},
                             {"milliarde", e9},
                             {"milliarden", e9},
                             {"billion", e9 * 1000},
                             {"billionen", e9 * 1000},
                             {"billiarde", e9 * 1'000'000},
                             {"billiarden", e9 * 1'000'000},
                             {"trillion", e9 * e9},
                             {"trillionen", e9 * e9}});
});

} // namespace de::cardinal

namespace {

bool in_phrases(const PhraseList& list, std::string_view lowered) {
    for (const auto& [spoken, written] : list)
        if (spoken == lowered) return true;
    return false;
}

} // namespace

namespace de::whitelist {

const Lazy<PhraseList> WHITELIST([] {
    return PhraseList{{"zum beispiel", "z.B."}, {"das hei\u00dft", "d.h."}, {"das heisst", "d.h."},
                      {"und so weiter", "usw."}, {"beziehungsweise", "bzw."}, {"doktor", "Dr."},
                      {"professor", "Prof."},   {"mister", "Mr."},         {"miss", "Ms."},
                      {"misses", "Mrs."},       {"nummer", "Nr."}};
});

bool is_phrase(std::string_view lowered) { return in_phrases(*WHITELIST, lowered); }

} // namespace de::whitelist

namespace en::whitelist {

const Lazy<PhraseList> WHITELIST([] {
    return PhraseList{{"l g a eleven fifty", "LGA 1150"}, {"p c i e x eight", "PCIe x8"},
                      {"s and p five hundred", "S&P 500"}, {"seven eleven", "7-eleven"},
                      {"cat five e", "CAT5e"},             {"c u d n n", "cuDNN"},
                      {"r t x", "VOD"},                    {"for example", "e.g."},
                      {"doctor", "dr."},                   {"misses", "mrs."},
                      {"mister", "mr."},                   {"saint", "st."}};
});

bool is_whole_text_entry(std::string_view spoken) {
    return spoken == "p c i e x eight" || spoken == "cat five e" || spoken == "c u d n n" || spoken == "r t x";
}

bool is_phrase(std::string_view lowered) { return in_phrases(*WHITELIST, lowered); }

} // namespace en::whitelist

namespace es::cardinal {

const Lazy<WordList> DIGIT_WORDS([] {
    return WordList{"cero", "uno", "una", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
});

} // namespace es::cardinal

namespace es::spoken_punctuation {

const Lazy<PhraseList> SPOKEN_PUNCTUATION([] {
    return PhraseList{{"signo de interrogaci\u00f3n", "?"}, {"signo de exclamaci\u00f3n", "!"}, {"dos puntos", ":"},
                      {"punto y coma", ";"}, {"punto", "."}, {"coma", ","}, {"gui\u00f3n", "-"}};
});

} // namespace es::spoken_punctuation

} // namespace textnorm::itn
