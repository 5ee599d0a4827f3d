// Mixed sentences through the whole grammar path, and the languages' grammars loaded on first use.
#include <gtest/gtest.h>


#include "textnorm/GrammarSets.hpp"
#include "fst/loader.hpp"
#include "fst/mod.hpp"

namespace textnorm_tests::grammar_sets {
namespace {

TEST(GrammarsSentences, MixedClassesAndPunctuation) {
    expect_sentences({
        {"de", "Am 3. Mai 2024 um 14:30 kostet es 1.234,56 \u20ac.",
         "Am dritter mai zweitausendvierundzwanzig um vierzehn uhr dreissig kostet es eintausend "
         "zweihundertvierunddreissig euro und sechsundfuenfzig cent."},
        {"de", "Er lief 5 km in 25 min, dann 1,5 km.", "Er lief fuenf kilometer in fuenfundzwanzig minuten, dann eins komma fuenf kilometer."},
        {"de", "Ruf (030) 123-4567 an oder schreib an info@firma.de!",
         "Ruf null drei null, eins zwei drei, vier fuenf sechs sieben an oder schreib an i n f o at f i r m a punkt d e!"},
        {"de", "Der 21. Platz, -42 Grad und 3,14 (ungefaehr).",
         "Der einundzwanzigste Platz, minus zweiundvierzig Grad und drei komma eins vier (ungefaehr)."},
        {"de", "Am 24.12.2024 um 18 Uhr: 100% und $5.99", "Am vierundzwanzigster dezember zweitausendvierundzwanzig um achtzehn uhr: einhundert prozent und fuenf dollar und neunundneunzig cent"},
        {"es", "El 5 de enero de 2020 a las 8:30 pague \u20ac1.234,56.",
         "El cinco de enero de dos mil veinte a las ocho treinta pague mil doscientos treinta y cuatro euros con cincuenta y seis "
         "centimos."},
        {"es", "Tengo 21 kg, 3 gatos y 1,5 km (aprox.).", "Tengo veintiun kilogramos, tres gatos y uno coma cinco kilometros (aprox.)."},
        {"es", "Llama al (123) 456-7890 o escribe a ab.cd@ef.gh!",
         "Llama al uno dos tres, cuatro cinco seis, siete ocho nueve cero o escribe a a b punto c d arroba e f punto g h!"},
        {"es", "La 3a vez, -42 y 2,5 millones", "La tercera vez, menos cuarenta y dos y dos coma cinco millones"},
        {"fr", "Le 14 juillet 1789 : 71 personnes et 1 234 soldats.",
         "Le quatorze juillet mille sept cent quatre-vingt-neuf : soixante et onze personnes et mille deux cent trente-quatre soldats."},
        {"fr", "Au 21e siecle, 1er mai : 3,14 et -12 (environ).",
         "Au vingt et unieme siecle, premier mai : trois virgule un quatre et moins douze (environ)."},
        {"fr", "La 1re fois, 200 ou 2,5 milliards !", "La premiere fois, deux cents ou deux virgule cinq milliards !"},
    });
}

TEST(GrammarsLoadingDeathTest, FirstCallLoadsOnlyThatLanguagesTwoGrammars) {
    expect_first_call_loads(textnorm::fst::normalize_de, 2);
    expect_first_call_loads(textnorm::fst::normalize_es, 2);
    expect_first_call_loads(textnorm::fst::normalize_fr, 2);
}

} // namespace
} // namespace textnorm_tests::grammar_sets
