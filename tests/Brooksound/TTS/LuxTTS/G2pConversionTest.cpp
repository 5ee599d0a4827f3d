#include <gtest/gtest.h>

#include "LuxFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using Item = LuxTtsG2p::Item;
using nlohmann::json;

namespace {

const char* kLexicon =
    "hello\thəlˈoʊ\n"
    "world\twˈɜːld\n"
    "stop\tstˈɑːp\n"
    "go\tɡˈoʊ\t\t\tɡˈoʊw\t\t\tɡˈoʊɹ\n"
    "example\tɪɡzˈæmpəl\n"
    "com\tkˈɑːm\n"
    "wow\twˈaʊ\n"
    "great\tɡɹˈeɪt\n"
    "a\tˈeɪ\t\t\t\tˈeɪP\n"
    "b\tbˈiː\n"
    "what\twˈʌt\n"
    "why\twˈaɪ\n"
    "wait\twˈeɪt\n"
    "so\tsˈoʊ\n"
    "then\tðˈɛn\n"
    "well\twˈɛl\n"
    "known\tnˈoʊn\n"
    "3\tθɹˈiː\n"
    "4\tfˈɔːɹ\n"
    "don't\tdˈoʊnt\n"
    "tis\ttˈɪz\n"
    // every form, for the run conversion
    "end\tˈɛnd\tˈɛndF\t\t\t\tˈɛndS\n"
    "apple\tˈæpəl\n"
    "red\tɹˈɛd\n"
    "also\tɔlsoʊ\n"
    "the\tðˈə\t\tðə\tðˈəɹ\n"
    "got\tɡˈɑt\t\tɡət\tɡˈɑɾ\n"
    "x\tˈɛks\t\t\t\tˈɛksP\n"
    "y\twˈaɪ\t\t\t\twˈaɪP\n"
    "z\tzˈiː\n"
    "and\tˈænd\n"
    "nasa\tnˈæsə\n"
    "dog\tdˈɔɡ\n"
    "cat\tkˈæt\n"
    "bus\tbˈʌs\n"
    "of\tʌv\n"
    "course\tkˈɔːɹs\n"
    "read\tɹˈiːdX\n"
    "won't\twˈoʊnt\n"
    "she's\tʃˈiz\n"
    "we\twˈi\n"
    "i\tˈaɪ\n"
    "parser\tpˈɑːɹsɚ\n"
    "two\ttˈuː\n";

json rules() {
    json r = lux_testing::emptyRules();
    r["letters"] = {{"a", "eɪ"}, {"c", "siː"}, {"f", "ɛf"}, {"n", "ɛn"}, {"s", "ɛs"}, {"q", "kjuː"},
                    {"z", "ziː"}, {"é", "eɪ"}, {"m", "ɛm"}, {"l", "ɛl"}, {"x", "ɛks"}};
    r["phrases"] = {{"of course", {{"mid", "əvkˈɔːɹs"}}}, {"new york", {{"mid", "nuːjˈɔːɹk"}}}};
    r["flag_sets"] = {{"pause", {"and"}}, {"verbf", {"will"}}, {"nounf", {"is"}}};
    r["homographs"] = {{"read", {{"verb", "ɹˈiːd"}, {"past", "ɹˈɛd"}, {"noun", "ɹˈiːdN"}}}};
    return r;
}

class LuxTtsG2pConversion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new quill::testing::TempDir("wt-lux-conv-");
        g2p_ = new LuxTtsG2p(lux_testing::loadG2p(dir_->path(), kLexicon, rules()));
    }
    static void TearDownTestSuite() {
        delete g2p_;
        delete dir_;
    }
    static std::vector<std::string> run(const std::vector<std::string>& words, std::vector<bool> quotes = {}) {
        std::vector<Item> items;
        for (const auto& w : words) items.push_back(Item::word(w));
        quotes.resize(items.size(), false);
        return g2p_->convertRun(items, true, quotes);
    }
    static inline quill::testing::TempDir* dir_ = nullptr;
    static inline LuxTtsG2p* g2p_ = nullptr;
};

TEST_F(LuxTtsG2pConversion, DriverPlacesPunctuationAndRuns) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"&&&", ""},
        {"Hello, world.", "həlˈoʊ, wˈɜːld."},
        {"Stop. Go.", "stˈɑːp.ɡˈoʊ."},
        {"example.com", "ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"wow!great", "wˈaʊ ˈɛkskləmˌeɪʃən ɡɹˈeɪt"},
        {"a,b", "ˈeɪ bˈiː"},
        {"what?why", "wˈʌtwˈaɪ"},
        {"wait\u2026 what", "wˈeɪtwˈʌt"},
        {"so\u2014then", "sˈoʊ; ðˈɛn"},
        {"so \u2013 then", "sˈoʊ; ðˈɛn"},
        {"(a) b", "ˈeɪP bˈiː"},  // the closing parenthesis marks b, so a takes its pause form
        {"a b", "ˈeɪ bˈiː"},
        {"well-known", "wˈɛlnˈoʊn"},
        {"well - known", "wˈɛl nˈoʊn"},
        {"3-4", "θɹˈiː fˈɔːɹ"},
        {"don't", "dˈoʊnt"},
        {"'tis", "tˈɪz"},
        {"café", "sˌiːˌeɪˈɛf ˈeɪ"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(g2p_->convert(text), expected) << text;
    EXPECT_EQ(g2p_->phonemize("Hello, world 2."), "həlˈoʊ, wˈɜːld tˈuː.");
}

TEST_F(LuxTtsG2pConversion, TokensCountScalars) {
    auto tokens = LuxTtsG2p::tokenize("caf\u00E9 don't 42!");
    std::vector<std::string> texts;
    for (const auto& t : tokens) texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"caf", "\u00E9", "don't", "42", "!"}));
    EXPECT_EQ(tokens[1].start, 3);
    EXPECT_EQ(tokens[1].end, 4);
    EXPECT_EQ(tokens[2].start, 5);
    EXPECT_EQ(tokens[4].end, 14);
}

TEST_F(LuxTtsG2pConversion, RowFormsFollowTheNextWord) {
    EXPECT_EQ(run({"end"}), (std::vector<std::string>{"ˈɛndF"}));  // first and last: final wins over start
    EXPECT_EQ(run({"end", "z"})[0], "ˈɛndS");
    EXPECT_EQ(run({"go", "apple"})[0], "ɡˈoʊw");
    EXPECT_EQ(run({"go", "red"})[0], "ɡˈoʊɹ");
    EXPECT_EQ(run({"go", "z"})[0], "ɡˈoʊ");
    // Unstressed branch: only when nothing stressed follows.
    EXPECT_EQ(run({"the", "also"})[0], "ðəɹ");
    EXPECT_EQ(run({"got", "also"})[0], "ɡəɾ");
    EXPECT_EQ(run({"the", "z", "also"})[0], "ðˈə");  // a stressed word follows: not unstressed, z is no vowel
    EXPECT_EQ(run({"the", "apple"})[0], "ðˈəɹ");     // stressed vowel-initial word follows: the vowel form
}

TEST_F(LuxTtsG2pConversion, PausePositionsNeedTwoItemsBefore) {
    EXPECT_EQ(run({"x", "y", "and", "z"}), (std::vector<std::string>{"ˈɛks", "wˈaɪP", "ˈænd", "zˈiː"}));
    EXPECT_EQ(run({"x", "and", "z"})[0], "ˈɛks");           // second item
    EXPECT_EQ(run({"and", "x", "y"})[0], "ˈænd");           // first item
    EXPECT_EQ(run({"x", "y", "and"})[1], "wˈaɪ");           // last item
    EXPECT_EQ(run({"x", "y", "z", "and", "x", "and", "z"})[4], "ˈɛks");  // since restarts after a pause
    EXPECT_EQ(run({"z", "x", "y", "and", "z"}, {false, false, true, false, false})[2], "wˈaɪ");  // quote restarts
}

TEST_F(LuxTtsG2pConversion, FallbacksSpellSplitAndPluralize) {
    EXPECT_EQ(run({"NASA", "z"})[0], "ˌɛnˌeɪˌɛsˈeɪ");
    EXPECT_EQ(g2p_->pronounceFallback("dogs'"), "dˈɔɡz");
    EXPECT_EQ(g2p_->pronounceFallback("cat's"), "kˈæts");
    EXPECT_EQ(run({"bus's"})[0], "bˈʌsɪz");
    EXPECT_EQ(run({"zzq"})[0], "zˌiːzˌiːkjˈuː");
    EXPECT_EQ(g2p_->pronounceFallback("XMLParser"), "ˌɛksˌɛmˈɛl pˈɑːɹsɚ");
    EXPECT_EQ(g2p_->spellLetters("a-1"), "ˈeɪ");
    EXPECT_EQ(g2p_->spellLetters("123"), "");

    json caps = rules();
    caps["flag_sets"]["allcaps"] = {"nasa"};
    quill::testing::TempDir dir("wt-lux-caps-");
    auto withCaps = lux_testing::loadG2p(dir.path(), kLexicon, caps);
    EXPECT_EQ(withCaps.convertRun({Item::word("NASA"), Item::word("z")}, true, {false, false})[0], "nˈæsə");
}

TEST_F(LuxTtsG2pConversion, PhrasesStayInsideQuotesAndWords) {
    EXPECT_EQ(run({"of", "course", "z"}), (std::vector<std::string>{"əvkˈɔːɹs", "zˈiː"}));
    EXPECT_EQ(run({"of", "course", "z"}, {false, true, false}), (std::vector<std::string>{"ʌv", "kˈɔːɹs", "zˈiː"}));
    auto mixed = g2p_->convertRun({Item::word("new"), Item::hyph({"york", "z"})}, true, {false, false});
    EXPECT_EQ(mixed.size(), 2u);
}

TEST_F(LuxTtsG2pConversion, ContractionsSetTheContext) {
    EXPECT_EQ(run({"won't", "read", "z"})[1], "ɹˈiːd");   // "won't" counts as "will", a verb setter
    EXPECT_EQ(run({"she's", "read", "z"})[1], "ɹˈiːdN");  // "she's" counts as "is", a noun setter here
    EXPECT_EQ(run({"we", "read", "z"})[1], "ɹˈiːdX");
}

TEST(LuxTtsG2pHelpers, StressPluralAndCaseSplits) {
    EXPECT_EQ(LuxTtsG2p::placeStress("hˈɛloʊ", "ˌ"), "hˌɛloʊ");
    EXPECT_EQ(LuxTtsG2p::placeStress("ʃʃ", "ˈ"), "ˈʃʃ");
    EXPECT_EQ(LuxTtsG2p::placeStress("", "ˈ"), "ˈ");
    EXPECT_EQ(LuxTtsG2p::appendPluralS("bʌs"), "bʌsɪz");
    EXPECT_EQ(LuxTtsG2p::appendPluralS("kæt"), "kæts");
    EXPECT_EQ(LuxTtsG2p::appendPluralS("dɔɡ"), "dɔɡz");
    EXPECT_EQ(LuxTtsG2p::appendPluralS(""), "");
    EXPECT_EQ(LuxTtsG2p::firstNonStressCharacter("ˈˌa"), "a");
    EXPECT_FALSE(LuxTtsG2p::firstNonStressCharacter("ˈ"));
    const std::pair<const char*, std::vector<std::string>> splits[] = {
        {"XMLParser", {"XML", "Parser"}}, {"iPhone", {"i", "Phone"}}, {"McDonald", {"Mc", "Donald"}},
        {"abc123", {"abc", "1", "2", "3"}}, {"NASA", {"NASA"}}, {"O'Neil", {"O'", "Neil"}},
    };
    for (const auto& [word, parts] : splits) EXPECT_EQ(LuxTtsG2p::splitAtCaseChanges(word), parts) << word;
}

} // namespace
