#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinBertTokenizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "MandarinFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using Tokenizer = MandarinBertTokenizer;
using Catalog = MandarinPolyphoneCatalog;

namespace {

std::string loadFailure(const std::string& text) {
    quill::testing::TempDir dir("/tmp/wt-tts-bert-");
    zhtest::writeFile(dir / "vocab.txt", text);
    try {
        Tokenizer::load(dir / "vocab.txt");
    } catch (const Tokenizer::LoadError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string catalogFailure(const std::string& text) {
    try {
        Catalog::parse(text);
    } catch (const Catalog::LoadError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(MandarinBertTokenizer, LoadsIdsFromLineNumbers) {
    quill::testing::TempDir dir("/tmp/wt-tts-bert-");
    for (const std::string eol : {"\n", "\r\n"}) {
        zhtest::writeFile(dir / "vocab.txt", "[PAD]" + eol + "[UNK]" + eol + "[CLS]" + eol + "[SEP]" + eol + eol + "行" +
                                                 eol + "a" + eol + "b" + eol + "c" + eol + "行" + eol);
        const Tokenizer t = Tokenizer::load(dir / "vocab.txt");
        EXPECT_EQ(t.padId, 0);
        EXPECT_EQ(t.unkId, 1);
        EXPECT_EQ(t.clsId, 2);
        EXPECT_EQ(t.sepId, 3);
        EXPECT_EQ(t.vocab.at(""), 4);   // an empty line numbers the empty text
        EXPECT_EQ(t.vocab.at("行"), 9);  // lines 5 and 9: the last wins
        EXPECT_EQ(t.vocab.size(), 9u);  // no line after the final line feed
    }
    zhtest::writeFile(dir / "empty.txt", "");
    try {
        Tokenizer::load(dir / "empty.txt");
        ADD_FAILURE() << "no error for an empty file";
    } catch (const Tokenizer::LoadError& e) {
        EXPECT_EQ(std::string(e.what()), "BERT vocab at " + (dir / "empty.txt").string() + " is empty");
    }
    EXPECT_EQ(loadFailure("[PAD]\n[UNK]\n[SEP]\n"), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(loadFailure("[CLS]\n[PAD]\n[UNK]\n"), "BERT vocab is missing required special token '[SEP]'");
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[UNK]"), "BERT vocab is missing required special token '[PAD]'");
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[PAD]\n"), "BERT vocab is missing required special token '[UNK]'");
    EXPECT_EQ(loadFailure("\n\n\n"), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[PAD]\n[UNK]"), "(no error)");
    EXPECT_THROW(Tokenizer::load(dir / "missing.txt"), std::filesystem::filesystem_error);
    zhtest::writeFile(dir / "bad.txt", "[CLS]\n\xC3\n");
    EXPECT_THROW(Tokenizer::load(dir / "bad.txt"), std::runtime_error);
}

TEST(MandarinBertTokenizer, RefusesMoreLinesThanIdsCanNumber) {
    // The real limit is 2^31 lines; the same check with a small limit.
    try {
        Tokenizer::parse("[CLS]\n[SEP]\n[PAD]\n[UNK]\nx\n", "/data/vocab.txt", 4);
        ADD_FAILURE() << "no error";
    } catch (const Tokenizer::LoadError& e) {
        EXPECT_EQ(e.kind(), Tokenizer::LoadError::Kind::tooManyLines);
        EXPECT_EQ(std::string(e.what()), "BERT vocab at /data/vocab.txt has more lines than 32-bit ids can number");
    }
    EXPECT_NO_THROW(Tokenizer::parse("[CLS]\n[SEP]\n[PAD]\n[UNK]\n", "/data/vocab.txt", 4));
    EXPECT_EQ(Tokenizer::maxLineCount, 2147483648u);
}

TEST(MandarinBertTokenizer, EncodesToAFixedLength) {
    const Tokenizer t(std::unordered_map<std::string, std::int32_t>{
        {"[PAD]", 0}, {"[UNK]", 100}, {"[CLS]", 101}, {"[SEP]", 102}, {"你", 7}, {"好", 8}});
    const Tokenizer::Encoded three = t.encode({"你", "好", "吗"}, 8);
    EXPECT_EQ(three.inputIds, (std::vector<std::int32_t>{101, 7, 8, 100, 102, 0, 0, 0}));
    EXPECT_EQ(three.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(three.tokenTypeIds, std::vector<std::int32_t>(8, 0));
    EXPECT_EQ(three.tokenPositionForChar, (std::vector<int>{1, 2, 3}));

    const Tokenizer::Encoded none = t.encode({}, 4);
    EXPECT_EQ(none.inputIds, (std::vector<std::int32_t>{101, 102, 0, 0}));
    EXPECT_TRUE(none.tokenPositionForChar.empty());

    const Tokenizer::Encoded longer = t.encode(std::vector<std::string>(600, "好"), 512);
    EXPECT_EQ(longer.inputIds.size(), 512u);
    EXPECT_EQ(longer.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(longer.tokenPositionForChar.back(), 510);
    EXPECT_EQ(longer.inputIds.back(), 102);
    EXPECT_EQ(longer.inputIds[510], 8);
    EXPECT_EQ(longer.attentionMask, std::vector<std::int32_t>(512, 1));
    EXPECT_THROW(t.encode({"你"}, 1), std::invalid_argument);
}

TEST(MandarinPolyphoneCatalog, ParsesReadingsIntoSortedLabels) {
    const Catalog catalog =
        Catalog::parse("# polyphones\r\n\r\n行\tㄒㄧㄥˊ\r\n行 ㄏㄤˊ\n長 ㄔㄤˊ\n  長  ㄓㄤˇ  \n行 ㄒㄧㄥˊ\r長 ㄏㄤˊ\n");
    EXPECT_EQ(catalog.chars, (std::vector<std::string>{"行", "長"}));
    EXPECT_EQ(catalog.labels, (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{1, 0}));
    EXPECT_EQ(*catalog.candidates("長"), (std::vector<int>{3, 2, 0}));  // a shared reading is one label
    EXPECT_EQ(catalog.charIndex.at("長"), 1);
    EXPECT_EQ(catalog.candidates("你"), nullptr);
    EXPECT_EQ(catalog.label(-1), std::nullopt);
    EXPECT_EQ(catalog.label(4), std::nullopt);
    EXPECT_EQ(catalog.label(2), "ㄓㄤˇ");
    EXPECT_EQ(catalog.numberedLabel(3), "ㄔㄤ2");
    EXPECT_EQ(catalog.numberedLabel(9), std::nullopt);

    const Catalog spaced = Catalog::parse("行 ㄒㄧㄥˊ  x\n");  // further spaces stay inside the reading
    EXPECT_EQ(spaced.labels, std::vector<std::string>{"ㄒㄧㄥˊ  x"});
    const Catalog empty = Catalog::parse("# only comments\n\n   \n");
    EXPECT_TRUE(empty.chars.empty());
    EXPECT_TRUE(empty.labels.empty());
}

TEST(MandarinPolyphoneCatalog, MalformedLinesAndToneDigits) {
    const std::string P = "POLYPHONIC_CHARS.txt parse error: ";
    EXPECT_EQ(catalogFailure("行 ㄒㄧㄥˊ\n行\n"), P + "expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(catalogFailure("行行 ㄒㄧㄥˊ\n"), P + "expected single hanzi in column 1, got '行行'");
    EXPECT_EQ(catalogFailure("行 \t \n"), P + "expected '<hanzi><sep><bopomofo>', got '行'");

    const std::vector<std::pair<std::string, std::string>> digits{
        {"ㄒㄧㄥˊ", "ㄒㄧㄥ2"}, {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄇㄚ˙", "ㄇㄚ5"}, {"ㄏㄠˇ", "ㄏㄠ3"},
        {"ㄕˋ", "ㄕ4"},         {"˙ㄇㄚ", "˙ㄇㄚ1"},  {"", ""},
    };
    for (const auto& [label, expected] : digits) EXPECT_EQ(Catalog::bopomofoToneDigit(label), expected) << label;
}
