#include <gtest/gtest.h>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/FrenchPhonology.hpp"

using namespace brooksound;
namespace FP = FrenchPhonology;

TEST(FrenchPhonology, Stress) {
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {"pəti", 0, "pətˈi"}, {"pəti", 1, "pətˌi"}, {"pəti", 2, "pəti"}, {"lə", 0, "lˈə"}, {"bɔ̃", 0, "bˈɔ̃"},
        {"pst", 0, "pst"},    {"ˈa", 0, "ˈˈa"},
    };
    for (const auto& [in, mode, out] : cases) EXPECT_EQ(FP::applyStress(in, mode), out) << in << " " << mode;
    EXPECT_EQ(FP::stripStress("ˌaˈb"), "ab");
    const std::vector<std::pair<std::string, int>> vowels{{"ʒys", 1}, {"paʁlə", 1}, {"pst", -1}, {"lə", 1}, {"", -1}};
    for (const auto& [in, index] : vowels) EXPECT_EQ(FP::lastVowelIndex(tts::scalars(in)), index) << in;
}

TEST(FrenchPhonology, VowelOnset) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"ˈami", true}, {"jø", true}, {"wazo", true}, {"ɥit", false}, {"", false}, {"ˈˌ", false}, {"ʃa", false},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(FP::startsWithVowelSound(in), expected) << in;
}

TEST(FrenchPhonology, Liaison) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"les", "le", "lez"},     {"petit", "pəti", "pətit"}, {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"}, {"un", "œ̃", "œ̃n"},
        {"six", "sis", "siz"},    {"neuf", "nœf", "nœv"},     {"trop", "tʁo", "tʁop"},    {"gris", "ɡʁi", "ɡʁi"},
        {"deux", "dø", "døz"},    {"parlent", "paʁl", "paʁlt"}, {"nous", "nu", "nuz"},   {"était", "etɛ", "etɛt"},
        {"chat", "ʃa", "ʃa"},     {"mes", "mez", "mezz"},     {"fils", "fis", "fis"},     {"", "a", "a"},
        {"bon", "bɔ", "bɔ"},      {"beaucoup", "bokˈu", "bokˈup"},
    };
    for (const auto& [word, in, out] : cases) EXPECT_EQ(FP::applyLiaison(word, in), out) << word;
}

TEST(FrenchPhonology, Acronyms) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"SNCF", true}, {"ONU", false}, {"B", true},     {"Y", false},  {"A", false},
        {"ABCDEF", false}, {"Paris", false}, {"42", false}, {"TGV", true}, {"ÉTÉ", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(FP::isAcronym(text), expected) << text;
    EXPECT_EQ(FP::spellAcronym("tv"), "tˌevˈe");
    EXPECT_EQ(FP::spellAcronym("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(FP::spellAcronym("42"), "");
}

TEST(FrenchPhonology, SpellingGuidedCorrections) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"ɥit", "", "yit"},
        {"bel", "belle", "bɛl"},
        {"pti", "petit", "pəti"},
        {"ɔpital", "hopital", "opital"},
        {"sɔmɛj", "sommeil", "sɔmɛj"},
        {"sɔmɛj", "someil", "somɛj"},
        {"ɔm", "homme", "ɔm"},
        {"samədi", "samedi", "samdi"},
        {"mɔ̃taɲ", "", "mɔ̃tanj"},
        {"dʁol", "drôle", "dʁoːl"},
        {"apsɑ̃", "absent", "absɑ̃"},
        {"ʼaʁiko", "haricots", "aʁiko"},
        {"ɡaʁ‿ɔ", "", "ɡaʁɔ"},
        {"gaʁ", "", "ɡaʁ"},
        {"œʁø", "heureux", "øʁø"},
        {"aɲaɲ", "", "anjanj"},
        {"pʁije", "", "pʁie"},
    };
    for (const auto& [in, spelling, out] : cases) EXPECT_EQ(FP::adjustPhonemes(in, spelling), out) << in << " / " << spelling;
}

TEST(FrenchPhonology, EveryPatternCompiles) {
    for (const auto& pattern : FP::patterns()) EXPECT_NO_THROW(tts::TtsRegex{pattern}) << pattern;
    EXPECT_EQ(FP::patterns().size(), 10u);
}

TEST(FrenchPhonology, LookupOrderAndWordConversion) {
    KokoroAneLexicon lexicon;
    lexicon.lower = {{"est", "ɛst"}, {"homme", "ˈɔm"}, {"paris", "paʁi"}, {"haricot", "aʁiko"}};
    lexicon.caseSensitive = {{"Paris", "paʁˈi"}};
    lexicon.hAspireWords = {"haricot"};
    using Kind = FP::LookupResult::Kind;
    EXPECT_EQ(FP::lexiconLookup("est", lexicon).kind, Kind::raw);  // irregular words first
    EXPECT_EQ(FP::lexiconLookup("Paris", lexicon).phonemes, "paʁˈi");
    EXPECT_EQ(FP::lexiconLookup("PARIS", lexicon).phonemes, "paʁi");
    EXPECT_TRUE(FP::lexiconLookup("Haricot", lexicon).hAspire);
    EXPECT_EQ(FP::lexiconLookup("chat", lexicon).kind, Kind::nothing);

    const FP::Lookup lookup = [&](const std::string& w) { return FP::lexiconLookup(w, lexicon); };
    using R = std::pair<std::string, bool>;
    EXPECT_EQ(FP::wordPhonemes("est", 2, lookup), (R{"ɛ", false}));
    EXPECT_EQ(FP::wordPhonemes("est", 0, lookup), (R{"ˈɛ", false}));
    EXPECT_EQ(FP::wordPhonemes("homme", 0, lookup), (R{"ˈɔm", false}));  // already stressed stays
    EXPECT_EQ(FP::wordPhonemes("homme", 1, lookup), (R{"ˌɔm", false}));
    EXPECT_EQ(FP::wordPhonemes("haricot", 0, lookup), (R{"aʁikˈo", true}));
    EXPECT_EQ(FP::wordPhonemes("paris-homme", 0, lookup), (R{"paʁiˈɔm", false}));  // parts unstressed, then one mark
    EXPECT_EQ(FP::wordPhonemes("chat", 0, lookup), (R{"", false}));
    const FP::Lookup raw = [](const std::string&) { return FP::LookupResult::rawEntry("ʼaʁiko"); };
    EXPECT_EQ(FP::wordPhonemes("haricots", 0, raw), (R{"aʁikˈo", true}));
}

TEST(FrenchPhonology, Tokens) {
    using T = FP::Token;
    EXPECT_EQ(FP::tokenize("aujourd'hui c'est-à-dire, l'  12_x!"),
              (std::vector<T>{{"aujourd'hui", true, false}, {"c'est-à-dire", true, true}, {",", false, false},
                              {"l'", true, true}, {"x", true, true}, {"!", false, false}}));
    EXPECT_EQ(FP::tokenize("a-  b'"), (std::vector<T>{{"a", true, false}, {"-", false, false}, {"b'", true, true}}));
}
