#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseCutlet.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "MecabDictionaryWriter.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace ttstest;
namespace fs = std::filesystem;

namespace {

struct Assets {
    quill::testing::TempDir dir{"/tmp/wt-multiling-ja-"};
    Assets() { JapaneseFixture().write(dir.path()); }
};

std::string phonemize(JapaneseG2P& g2p, const std::string& text) {
    return quill::runBlocking([&]() { return g2p.phonemize(text); });
}

std::string failure(JapaneseG2P& g2p, const std::string& text) {
    try {
        phonemize(g2p, text);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.errorDescription();
    }
    return "no error";
}

} // namespace

TEST(JapaneseG2P, PhonemizesASentenceFromFilesOnDisk) {
    Assets assets;
    EXPECT_TRUE(JapaneseMecabDictionary::load(assets.dir.path())->system().data().isMapped());
    JapaneseG2P g2p(assets.dir.path());
    // Dictionary words (東京 and 都 joined by the word list), a number read as kana, an unknown hiragana run
    // and a full stop.
    EXPECT_EQ(phonemize(g2p, "東京都に住む猫が3いる。"), "toːkʲoːto ɲi sɨmɯ neko ɡa saɴiɾɯ.");
    EXPECT_EQ(phonemize(g2p, "「猫」が2019年"), "“neko” ɡa ɲi seɲʥɨɯkʲɨɯ neɴ");
    EXPECT_EQ(phonemize(g2p, " 猫 "), "neko");
    EXPECT_EQ(phonemize(g2p, "猫（猫）"), "neko «neko»");
    // Width folding as the engine applies it first.
    EXPECT_EQ(phonemize(g2p, JapaneseCutlet::normalizeWidth("ﾈｺ")), "neko");
}

TEST(JapaneseG2P, ErrorsQuoteTheTextAsPassed) {
    Assets assets;
    JapaneseG2P g2p(assets.dir.path());
    EXPECT_EQ(failure(g2p, "  \n"), "KokoroAne input processing failed: Japanese G2P received empty text.");
    EXPECT_EQ(failure(g2p, " ☃ "), "KokoroAne input processing failed: Japanese G2P produced no phonemes for ' ☃ '.");
    EXPECT_EQ(failure(g2p, "漢"), "KokoroAne input processing failed: Japanese G2P produced no phonemes for '漢'.");
    // Still usable afterwards.
    EXPECT_EQ(phonemize(g2p, "猫"), "neko");
}

TEST(JapaneseG2P, WordListFile) {
    Assets assets;
    fs::remove(assets.dir.path() / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{assets.dir.path()}, fs::filesystem_error);

    std::ofstream(assets.dir.path() / "ja_words.txt") << "  東京都 \n\n\t猫\r\n   \n人\u2028年";
    JapaneseG2P g2p(assets.dir.path());
    EXPECT_EQ(g2p.dictionaryWords(), (std::set<std::string>{"東京都", "猫", "", "人", "年"}));

    std::ofstream(assets.dir.path() / "ja_words.txt", std::ios::trunc) << "\xff\xfe";
    EXPECT_THROW(JapaneseG2P{assets.dir.path()}, KokoroAneError);
}
