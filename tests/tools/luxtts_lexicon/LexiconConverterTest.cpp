#include <gtest/gtest.h>

#include <sstream>

#include "Brooksound/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "LexiconConverter.hpp"
#include "Support/TempDir.hpp"

namespace {

// A slice of the dictionary as published: alternates, an article before the letter name, entries with
// digits and punctuation.
const char* kSlice =
    "A  AH0\n"
    "A(1)  EY1\n"
    "A'S  EY1 Z\n"
    "B  B IY1\n"
    "HELLO  HH AH0 L OW1\n"
    "HELLO(1)  HH EH0 L OW1\n"
    "INFORMATION  IH2 N F ER0 M EY1 SH AH0 N\n"
    "N  EH1 N\n"
    "READ  R EH1 D\n"
    "READ(1)  R IY1 D\n"
    "S  EH1 S\n"
    "WORLD  W ER1 L D\n"
    "X  EH1 K S\n"
    "2000  T UW1 TH AW1 Z AH0 N D\n"
    "#SHARP-SIGN  SH AA1 R P S AY1 N\n"
    "CAN'T  K AE1 N T\n";

TEST(LuxTtsLexiconConverter, ArpabetBecomesIpaWithStressBeforeTheVowel) {
    const std::pair<const char*, const char*> cases[] = {
        {"HH AH0 L OW1", "həlˈoʊ"},
        {"W ER1 L D", "wˈɜːld"},
        {"IH2 N F ER0 M EY1 SH AH0 N", "ˌɪnfɚmˈeɪʃən"},
        {"CH JH NG TH DH ZH Y", "tʃdʒŋθðʒj"},
        {"AA1 AE1 AO1 AW1 AY1 EH1 EY1 IH1 IY1 OW1 OY1 UH1 UW1", "ˈɑːˈæˈɔːˈaʊˈaɪˈɛˈeɪˈɪˈiːˈoʊˈɔɪˈʊˈuː"},
    };
    for (const auto& [phones, ipa] : cases) EXPECT_EQ(luxtts_lexicon::arpabetToIpa(phones), ipa) << phones;
    EXPECT_FALSE(luxtts_lexicon::arpabetToIpa("QQ1"));
    EXPECT_FALSE(luxtts_lexicon::arpabetToIpa("B1"));
    EXPECT_FALSE(luxtts_lexicon::arpabetToIpa(""));
}

TEST(LuxTtsLexiconConverter, ASliceLoadsAsThePhonemizersData) {
    std::istringstream in(kSlice);
    const auto converted = luxtts_lexicon::convert(in);
    EXPECT_EQ(converted.skipped, 2u);
    EXPECT_EQ(converted.letters.at("a"), "ˈeɪ");  // the letter's name, not the article
    EXPECT_EQ(converted.letters.at("b"), "bˈiː");
    EXPECT_NE(converted.lexiconText.find("read\tɹˈɛd\n"), std::string::npos);  // first pronunciation only
    EXPECT_EQ(converted.lexiconText.find("ɹˈiːd"), std::string::npos);

    quill::testing::TempDir dir("/tmp/wt-lux-conv-");
    luxtts_lexicon::writeResources(converted, dir.path());
    auto g2p = brooksound::LuxTtsG2p::load(dir / "luxtts_en_us_lexicon.tsv.zz", dir / "luxtts_en_us_g2p_aux.json");
    EXPECT_EQ(g2p.entries.size(), 11u);
    EXPECT_EQ(g2p.entries.at("can't").mid, "kˈænt");
    EXPECT_EQ(g2p.entries.at("a's").mid, "ˈeɪz");
    EXPECT_TRUE(g2p.phrases.empty() && g2p.homographs.empty() && g2p.pauseWords.empty());
    EXPECT_EQ(g2p.phonemize("Hello, world."), "həlˈoʊ, wˈɜːld.");
    EXPECT_EQ(g2p.phonemize("information"), "ˌɪnfɚmˈeɪʃən");
    EXPECT_EQ(g2p.phonemize("sabx"), "ˌɛsˌeɪbˌiːˈɛks");  // unknown: spelled by the letter names
}

} // namespace
