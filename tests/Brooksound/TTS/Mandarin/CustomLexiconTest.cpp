#include <gtest/gtest.h>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinCustomLexicon.hpp"
#include "MandarinFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using Lexicon = MandarinCustomLexicon;
using Token = MandarinCustomLexicon::Token;

namespace {

std::string parseFailure(const std::string& text) {
    try {
        Lexicon::parse(text);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.what();
    }
    return "(no error)";
}

std::string rawFailure(const Lexicon::RawEntries& raw) {
    try {
        Lexicon lexicon(raw);
    } catch (const KokoroAneError& e) {
        return e.what();
    }
    return "(no error)";
}

const std::string P = "KokoroAne input processing failed: MandarinCustomLexicon: ";

Token syl(const std::string& base, int tone) { return Token::makeSyllable({base, tone, false}); }

} // namespace

TEST(MandarinCustomLexicon, ParsesAFileWithCommentsAndBlankLines) {
    quill::testing::TempDir dir("/tmp/wt-tts-lexicon-");
    zhtest::writeFile(dir / "lexicon.txt", "# my words\n\n银行 yin2 hang2\n");
    const Lexicon lexicon = Lexicon::load(dir / "lexicon.txt");
    ASSERT_EQ(lexicon.entries().size(), 1u);
    EXPECT_EQ(lexicon.entries().at("银行"), (std::vector<Token>{syl("yin", 2), syl("hang", 2)}));
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_FALSE(lexicon.isEmpty());
    EXPECT_TRUE(Lexicon::empty().isEmpty());
    EXPECT_EQ(Lexicon::empty().maxKeyCharCount(), 0);
}

TEST(MandarinCustomLexicon, ReportsEveryKindOfBadInput) {
    const std::vector<std::pair<std::string, std::string>> fileCases{
        {"# c\n银行 yin2\n\n你好\n", P + "line 4 has no tokens: '你好'"},
        {"  \t你好  \n", P + "line 1 has no tokens: '你好'"},
        {"# c\n你好 ni3 hao3\n\n\n\n\n你好 ni2 hao3\n", P + "duplicate word '你好' on line 7"},
        {"你 @\n", P + "'你' has a bare '@' token"},
        {"你 @abc\n", P + "'你' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"你 zi0\n", P + "'你' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"你 zi6\n", P + "'你' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"你 zi\n", P + "'你' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"你 4\n", P + "'你' has invalid pinyin token '4' (expected base+tone-digit, e.g. 'zi4')"},
        {"哟 yo1\n", P + "'哟' token 'yo1' parsed but MandarinBopomofoMap can't encode it"},
        // Line-level faults are found before any token is checked.
        {"你 zi0\n好\n", P + "line 2 has no tokens: '好'"},
    };
    for (const auto& [text, expected] : fileCases) EXPECT_EQ(parseFailure(text), expected) << text;

    EXPECT_EQ(rawFailure({{"", {"ni3"}}}), P + "empty word");
    EXPECT_EQ(rawFailure({{"你", {}}}), P + "'你' has no tokens");
    EXPECT_EQ(rawFailure({{"你", {"ni3", ""}}}), P + "'你' has an empty token");

    quill::testing::TempDir dir("/tmp/wt-tts-lexicon-");
    zhtest::writeFile(dir / "bad.txt", "你 ni3\n\xFF\xFE\n");
    try {
        Lexicon::load(dir / "bad.txt");
        ADD_FAILURE() << "no error for a file that is not UTF-8";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::string(e.what()), P + "file is not valid UTF-8 at " + (dir / "bad.txt").string());
    }
    EXPECT_THROW(Lexicon::load(dir / "missing.txt"), std::filesystem::filesystem_error);
}

TEST(MandarinCustomLexicon, TokensOfBothKinds) {
    const Lexicon lexicon = Lexicon::parse("字 ZI4\n女 nü3\n绿 lv4 @ㄋㄧ2\n");
    EXPECT_EQ(lexicon.entries().at("字"), std::vector<Token>{syl("zi", 4)});
    EXPECT_EQ(lexicon.entries().at("女"), std::vector<Token>{syl("nv", 3)});
    EXPECT_EQ(lexicon.entries().at("绿"), (std::vector<Token>{syl("lv", 4), Token::makeBopomofo("ㄋㄧ2")}));
    EXPECT_EQ(Lexicon::parse("字 zi4\n"), Lexicon::parse("字 ZI4\n"));
    EXPECT_NE(Token::makeBopomofo("zi4"), syl("zi", 4));
    EXPECT_EQ(Lexicon::vocabularyCharacters().size(), 79u);
}

TEST(MandarinCustomLexicon, LongestMatchAndMerging) {
    const Lexicon lexicon = Lexicon::parse("中华人 zhong1 hua2 ren2\n中华人民共 @ㄓ中1\n中 zhong4\n");
    EXPECT_EQ(lexicon.maxKeyCharCount(), 5);
    const std::vector<std::string> chars{"我", "中", "华", "人", "民", "共", "和"};
    auto match = lexicon.longestMatch(chars, 1);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->first, 5);
    EXPECT_EQ(*match->second, std::vector<Token>{Token::makeBopomofo("ㄓ中1")});
    const std::vector<std::string> shorter{"中", "华", "人", "民"};
    ASSERT_TRUE(lexicon.longestMatch(shorter, 0));
    EXPECT_EQ(lexicon.longestMatch(shorter, 0)->first, 3);
    EXPECT_EQ(lexicon.longestMatch(shorter, 3), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(chars, 0), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(chars, 7), std::nullopt);
    EXPECT_EQ(Lexicon::empty().longestMatch(chars, 1), std::nullopt);

    const Lexicon merged = lexicon.merging(Lexicon::parse("中 zhong1\n国 guo2\n"));
    EXPECT_EQ(merged.entries().size(), 4u);
    EXPECT_EQ(merged.entries().at("中"), std::vector<Token>{syl("zhong", 1)});
    EXPECT_EQ(merged.entries().at("中华人"), lexicon.entries().at("中华人"));
    EXPECT_EQ(merged.maxKeyCharCount(), 5);
    EXPECT_EQ(Lexicon::parse("国 guo2\n").merging(Lexicon::parse("中华 zhong1 hua2\n")).maxKeyCharCount(), 2);
}

TEST(MandarinCustomLexicon, CarriageReturnLineFeedEndsLines) {
    const Lexicon crlf = Lexicon::parse("# comment\r\n银行 yin2 hang2\r\n\r\n你好 ni3 hao3\r\n");
    EXPECT_EQ(crlf, Lexicon::parse("# comment\n银行 yin2 hang2\n\n你好 ni3 hao3\n"));
    EXPECT_EQ(crlf.entries().size(), 2u);
    // Line numbers count the CR LF lines too.
    EXPECT_EQ(parseFailure("# c\r\n你\r\n"), P + "line 2 has no tokens: '你'");
}
