#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/SpanishG2P.hpp"

using namespace brooksound;

namespace {

TEST(SpanishG2P, WordsAndSentences) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"perro", "pˈero"},
        {"pero no", "pˌeɾo nˈo"},
        {"pero", "pˈeɾo"},
        {"de", "dˈe"},
        {"ciudad", "θjuðˈad"},
        {"Madrid", "maðɾˈid"},
        {"un beso", "ˈum bˈeso"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"ciudad antigua", "θjuðˈað antˈiɣwa"},
        {"sí dime", "sˈi ðˈime"},
        {"sí, dime", "sˈi, dˈime"},
        {"Buenos días, señor.", "bwˈenos ðˈias, seɲˈoɾ."},
        {"CD", "θˌeðˈe"},
        {"ONU", "ˈonu"},
        {"y", "i"},
        {"muy", "mˈuj"},
        {"hoy", "ˈoɪ"},
        {"aire", "ˈIɾe"},
        {"ahora", "aˈoɾa"},
        {"centro", "θˈɛntɾo"},
        {"bien", "bjˈen"},
        {"rápidamente", "rˈapiðamˈente"},
        {"¿Qué tal?", "¿kˈe tˈal?"},
        {"abc123def", "ˈaβk ðˈef"},
        {"123 ... 456", "..."},
        {"", ""},
        {"  42  ", ""},
        {"«hola»", "“ˈola”"},
        {"llave", "ʎˈaβe"},
        {"guerra", "ɡˈera"},
        {"chico", "ʧˈiko"},
        {"examen", "eksˈamen"},
        {"pingüino", "piŋɡwˈino"},
        {"Canción", "kanθjˈon"},
        {"el perro", "el pˈero"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SpanishG2P::phonemize(text), expected) << text;
}

TEST(SpanishG2P, LexiconHitsReplaceTheRulesForStressedWords) {
    const SpanishG2P::Lexicon lower{{"hola", "ˈola"}, {"de", "XX"}, {"bueno", "bwˈeno"}};
    const SpanishG2P::Lexicon caseSensitive{{"hola", "ˈɔla"}};
    // The case-sensitive map wins; an unstressed word never looks its entry up.
    EXPECT_EQ(SpanishG2P::phonemize("Hola de nada", lower, caseSensitive), "ˈɔla ðe nˈaða");
    // A lexicon hit has only its first phone changed by context.
    EXPECT_EQ(SpanishG2P::phonemize("muy bueno", lower, {}), "mˈuj βwˈeno");
}

TEST(SpanishG2P, AcronymsAndSteps) {
    EXPECT_TRUE(SpanishG2P::isAcronym("CD"));
    EXPECT_TRUE(SpanishG2P::isAcronym("B"));
    EXPECT_FALSE(SpanishG2P::isAcronym("A"));
    EXPECT_FALSE(SpanishG2P::isAcronym("Y"));
    EXPECT_FALSE(SpanishG2P::isAcronym("ONU"));
    EXPECT_FALSE(SpanishG2P::isAcronym("BCDFGH"));  // longer than five
    EXPECT_FALSE(SpanishG2P::isAcronym("Cd"));
    EXPECT_FALSE(SpanishG2P::isAcronym("123"));
    EXPECT_EQ(SpanishG2P::spellAcronym("PP"), "pˌepˈe");
    EXPECT_EQ(SpanishG2P::normalizeLetters("àçk1"), "ack");
    auto tokens = SpanishG2P::tokenize("¡Hola_mundo 3!");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].text, "¡");
    EXPECT_FALSE(tokens[0].isWord);
    EXPECT_EQ(tokens[1].text, "Hola");
    EXPECT_TRUE(tokens[1].isWord);
    EXPECT_EQ(tokens[2].text, "mundo");
    EXPECT_EQ(tokens[3].text, "!");
    EXPECT_EQ(SpanishG2P::applyAllophony("ˈapto", std::nullopt, false), "ˈapːto");
    EXPECT_EQ(SpanishG2P::joinItems({{false, "("}, {true, "a"}, {false, ")"}, {true, "b"}, {false, "-"}}), "(a) b -");
}

} // namespace
