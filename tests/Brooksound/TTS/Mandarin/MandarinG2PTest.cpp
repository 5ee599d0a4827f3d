#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneMandarin.hpp"
#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2P.hpp"
#include "MandarinFixtures.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

const std::string failurePrefix = "KokoroAne input processing failed: ";

// A Mandarin voice bundle's front-end files: the two dictionaries, the three HMM tables and the polyphone
// model folder, whose tiny model picks ㄔㄤˊ (label 1) for 长 at character position 1.
struct Voice {
    quill::testing::TempDir dir{"/tmp/wt-tts-voice-"};
    fs::path assets = dir / "assets";
    fs::path g2pw = dir / "g2pw";

    Voice() {
        const std::vector<std::pair<const char*, std::vector<std::string>>> singles{
            {"你", {"nǐ"}},   {"好", {"hǎo"}},  {"长", {"zhǎng", "cháng"}}, {"用", {"yòng"}},  {"吧", {"ba"}},
            {"我", {"wǒ"}},   {"有", {"yǒu"}},  {"三", {"sān"}},           {"个", {"gè"}},    {"哟", {"yō"}},
            {"银", {"yín"}},  {"行", {"xíng", "háng"}}, {"一", {"yī"}},     {"不", {"bù"}},    {"是", {"shì"}},
            {"花", {"huā"}},  {"儿", {"ér"}},   {"空", {}},
        };
        zhtest::SinglesRecords records;
        for (const auto& [c, readings] : singles) records.push_back({std::uint32_t(tts::firstScalar(c)), readings});
        zhtest::writeFile(assets / "pinyin_single.bin", zhtest::singlesBytes(records));
        zhtest::writeFile(assets / "pinyin_phrases.bin", zhtest::phrasesBytes({{"你好", {"nǐ", "hǎo"}}}));

        // 你 begins and 长 ends a word, so runs holding 你长 are cut as one word.
        const double low = -20.0;
        using V = MandarinJiebaHmmTables::Vector;
        const MandarinJiebaHmmTables tables(
            V{-0.5, low, low, -1.0},
            {V{low, -2.0, -0.2, low}, V{low, -1.0, -0.5, low}, V{-0.5, low, low, -1.0}, V{-0.7, low, low, -0.7}},
            {{"你", V{-0.1, low, -5, -5}}, {"长", V{-5, low, -0.1, -5}}, {"好", V{-5, low, -5, -0.1}}});
        const auto buffers = tables.serialize();
        auto text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
        zhtest::writeFile(assets / "jieba_hmm_start.bin", text(buffers.start));
        zhtest::writeFile(assets / "jieba_hmm_trans.bin", text(buffers.trans));
        zhtest::writeFile(assets / "jieba_hmm_emit.bin", text(buffers.emit));

        zhtest::writeFile(g2pw / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n长\n好\n");
        zhtest::writeFile(g2pw / "POLYPHONIC_CHARS.txt", "长 ㄓㄤˇ\n长 ㄔㄤˊ\n");  // labels ㄓㄤˇ 0, ㄔㄤˊ 1
        writeModel("logits");
    }

    void writeModel(const std::string& outputName) const {
        std::vector<float> table(size_t(512 * 2), 0.0f);
        table[size_t(2 * 2 + 1)] = 5.0f;  // token 2 = character 1: ㄔㄤˊ
        table[size_t(2 * 2 + 0)] = 1.0f;
        fs::remove_all(g2pw / "g2pw.mlmodelc");
        zhtest::writeTinyG2pw(g2pw / "g2pw.mlmodelc", 512, 2, table, "fp32", outputName);
    }

    MandarinG2P frontEnd() const { return KokoroAneMandarin::loadFrontEnd(assets, g2pw); }
    MandarinG2P withoutModel() const {
        MandarinG2P g2p = frontEnd();
        g2p.g2pw = nullptr;
        return g2p;
    }
};

std::string phonemize(const MandarinG2P& g2p, const std::string& text) {
    return quill::runBlocking([&]() { return g2p.phonemize(text); });
}

std::string failure(const MandarinG2P& g2p, const std::string& text) {
    try {
        return "(no error: " + phonemize(g2p, text) + ")";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.what();
    }
}

} // namespace

TEST(MandarinG2P, ReadsTextFromTheVoiceFiles) {
    Voice voice;
    zhtest::LogCapture engineLog("KokoroAne");
    const MandarinG2P g2p = voice.frontEnd();
    ASSERT_TRUE(g2p.jiebaHmm);
    ASSERT_TRUE(g2p.g2pw);
    EXPECT_EQ(g2p.g2pw->maxLength(), 512);
    EXPECT_EQ(g2p.g2pw->model().configuration().computeUnits, quill::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(engineLog.contains("Loaded Mandarin G2P (phrases=1, singles=18, jieba=true, g2pw=true)"));

    const std::vector<std::pair<std::string, std::string>> cases{
        {"你好。", "ㄋㄧ2ㄏㄠ3."},
        {"  你好\n", "ㄋㄧ2ㄏㄠ3"},
        {"。", "."},
        {"「好」", "“ㄏㄠ3”"},
        {"用OK吧", "用4OKㄅㄚ5"},
        {"《好》", "《ㄏㄠ3》"},
        {"a  \n b", "a b"},
        {"我有3个", "我2又3ㄙㄢ1ㄍㄜ4"},
        {"一个，不是！", "ㄧ2ㄍㄜ4,ㄅㄨ2ㄕ十4!"},
        {"花儿", "ㄏ穵ㄦ1"},
        {"空", "空"},  // an empty reading list is no reading
        {"你长好", "ㄋㄧ3ㄔㄤ2ㄏㄠ3"},  // the model's label, and 你 and 好 as runs of their own
        {"长", "ㄓㄤ3"},              // equal scores at character 0: the first candidate
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(phonemize(g2p, text), expected) << text;
}

TEST(MandarinG2P, PolyphonesWithoutAndWithAFailingModel) {
    Voice voice;
    const MandarinG2P plain = voice.withoutModel();
    // The dictionary's first reading, and one run for all three syllables: 3-3-3 becomes 2-2-3.
    EXPECT_EQ(phonemize(plain, "你长好"), "ㄋㄧ2ㄓㄤ2ㄏㄠ3");

    voice.writeModel("scores");
    zhtest::LogCapture log("MandarinG2P");
    const MandarinG2P failing = voice.frontEnd();
    ASSERT_TRUE(failing.g2pw);
    EXPECT_EQ(phonemize(failing, "你长好"), "ㄋㄧ2ㄓㄤ2ㄏㄠ3");
    EXPECT_TRUE(log.contains("g2pW disambiguation failed (g2pW model output 'logits' is missing) — falling back to dict pick"));
}

TEST(MandarinG2P, MissingOptionalFilesDegradeTheFrontEnd) {
    Voice voice;
    fs::remove(voice.g2pw / "vocab.txt");
    fs::remove(voice.assets / "jieba_hmm_trans.bin");
    zhtest::LogCapture log("KokoroAne");
    const MandarinG2P g2p = voice.frontEnd();
    EXPECT_FALSE(g2p.jiebaHmm);
    EXPECT_FALSE(g2p.g2pw);
    bool warned = false;
    for (const auto& m : log.messages())
        warned = warned || (m.starts_with("g2pW load failed (") && m.ends_with(") — Mandarin G2P will run dict-only"));
    EXPECT_TRUE(warned);
    EXPECT_TRUE(log.contains("Loaded Mandarin G2P (phrases=1, singles=18, jieba=false, g2pw=false)"));
    EXPECT_EQ(phonemize(g2p, "你长好"), "ㄋㄧ2ㄓㄤ2ㄏㄠ3");

    // The dictionary itself is required.
    zhtest::writeFile(voice.assets / "pinyin_phrases.bin", std::string(1, '\x05'));
    EXPECT_THROW(voice.frontEnd(), MandarinPinyinDict::LoadError);
}

TEST(MandarinG2P, FailuresAndDroppedSyllables) {
    Voice voice;
    const MandarinG2P g2p = voice.withoutModel();
    EXPECT_EQ(failure(g2p, " \n\t\u3000"), failurePrefix + "(empty input)");
    EXPECT_EQ(failure(g2p, ""), failurePrefix + "(empty input)");

    zhtest::LogCapture log("MandarinG2P");
    EXPECT_EQ(failure(g2p, "哟"), failurePrefix + "Mandarin G2P produced no phonemes for input '哟'");
    EXPECT_TRUE(log.contains("Mandarin G2P dropped untranslatable syllable 'yo1'"));
    EXPECT_EQ(phonemize(g2p, "你哟"), "ㄋㄧ3");
}

TEST(MandarinG2P, UserLexiconWords) {
    Voice voice;
    zhtest::writeFile(voice.dir / "lexicon.txt", "# mine\n\n银行 yin2 hang2\n花儿 @ㄏ穵ㄦ1\n好 hao4\n");
    MandarinG2P g2p = voice.withoutModel();
    EXPECT_EQ(phonemize(g2p, "我银行"), "我3阴2ㄒ应2");
    g2p.customLexicon = MandarinCustomLexicon::load(voice.dir / "lexicon.txt");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"银行", "阴2ㄏㄤ2"},
        {"我银行", "我3阴2ㄏㄤ2"},  // the pending character comes first
        {"花儿好", "ㄏ穵ㄦ1ㄏㄠ4"},
        {"你好", "ㄋㄧ2ㄏㄠ3"},      // the phrase starting at 你 covers 好 before the user's 好 is reached
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(phonemize(g2p, text), expected) << text;
}

TEST(MandarinG2P, ContainsHan) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"", false},      {"hello", false}, {"〇", true},        {"\uF900", true}, {"中", true},
        {"\U00020000", true}, {"\U00030000", true}, {"ㄅㄆ", false}, {"\u3400", true}, {"。，", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinG2P::containsHan(text), expected) << text;
}

namespace {

std::string normalizedLanguage;

char* recordingNormalize(const char* text, const char* lang) {
    normalizedLanguage = lang;
    if (std::strcmp(text, "三") == 0) return strdup("叁");
    return nullptr;
}

void freeText(char* text) { std::free(text); }

} // namespace

TEST(KokoroAneMandarin, NormalizesThenPhonemizesChineseText) {
    Voice voice;
    const MandarinG2P g2p = voice.withoutModel();
    const TtsTextNormEntries saved = setTtsTextNormEntriesForTesting({recordingNormalize, freeText});
    auto phonemes = [&](const std::string& text) {
        return quill::runBlocking([&]() { return KokoroAneMandarin::phonemes(g2p, text); });
    };
    EXPECT_EQ(phonemes("你好。"), std::optional<std::string>("ㄋㄧ2ㄏㄠ3."));
    EXPECT_EQ(normalizedLanguage, "zh");
    EXPECT_EQ(phonemes("hello"), std::nullopt);
    EXPECT_EQ(phonemes("三"), std::optional<std::string>("叁"));  // the grammar's answer reaches the front end
    setTtsTextNormEntriesForTesting(saved);
}
