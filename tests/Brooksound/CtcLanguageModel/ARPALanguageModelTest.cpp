#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Brooksound/ASR/LanguageModel/ARPALanguageModel.hpp"
#include "../Models/FakeHub.hpp"
#include "Support/TempDir.hpp"

namespace {

using brooksound::ARPAError;
using brooksound::ARPALanguageModel;
using Entry = ARPALanguageModel::Entry;
constexpr float kLn10 = ARPALanguageModel::ln10;

class ARPAFileTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& bytes, const std::string& name = "model.arpa") {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    ARPALanguageModel parseText(const std::string& bytes) { return ARPALanguageModel::parse(write(bytes)); }
    size_t warnings() const { return logs_.lines("ARPALanguageModel").size(); }

    quill::testing::TempDir dir_{"ctclm-arpa-"};
    quill::testing::LogCapture logs_;
};

TEST_F(ARPAFileTest, FullFileReadsCountsSectionsAndScalesToNaturalLog) {
    const auto model = parseText(
        "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1.0\thello\t-0.5\n-2.5\tworld\t0.25\n"
        "\\2-grams:\n-0.3\thello\tworld\n\\end\\\n");
    ASSERT_EQ(model.unigrams().size(), 2u);
    EXPECT_EQ(model.unigrams().at("hello"), (Entry{-1.0f * kLn10, -0.5f * kLn10}));
    EXPECT_EQ(model.unigrams().at("world"), (Entry{-2.5f * kLn10, 0.25f * kLn10}));
    ASSERT_EQ(model.bigrams().size(), 1u);
    ASSERT_EQ(model.bigrams().at("hello").size(), 1u);
    EXPECT_EQ(model.bigrams().at("hello").at("world"), (Entry{-0.3f * kLn10, 0.0f}));
    EXPECT_EQ(model.longestWordBytes(), 5u);
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(ARPAFileTest, BackoffFieldsThatAreMissingOrDoNotParseGiveZero) {
    struct Case {
        const char* line;
        const char* word;
        float prob;
        float backoff;
    };
    const Case cases[] = {
        {"-1.5\tplain", "plain", -1.5f, 0.0f},
        {"-1.5\tword\tabc", "word", -1.5f, 0.0f},
        {"-1.5\tpadded\t -0.5", "padded", -1.5f, 0.0f},      // leading blank: the whole field must be a number
        {"-1.5\tsuffixed\t-0.5x", "suffixed", -1.5f, 0.0f},  // trailing text
        {"-1.5\tempty\t\t-0.5", "empty", -1.5f, 0.0f},        // two tabs: an empty back-off field
        {"-1.5\tgood\t-0.5\textra", "good", -1.5f, -0.5f},    // further fields ignored
        {"1e-2\tsci\t+0.5", "sci", 0.01f, 0.5f},
    };
    std::string text = "\\1-grams:\n";
    for (const auto& c : cases) text += std::string(c.line) + "\n";
    const auto model = parseText(text);
    ASSERT_EQ(model.unigrams().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(model.unigrams().at(c.word), (Entry{c.prob * kLn10, c.backoff * kLn10}));
    }
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(ARPAFileTest, BigramWithSpaceSeparatedWordsIsKeyedOnBothWords) {
    const auto model = parseText("\\2-grams:\n-0.3\thello world\t-0.2\n-0.4\ta\tb\t-0.1\n");
    ASSERT_EQ(model.bigrams().size(), 2u);
    EXPECT_EQ(model.bigrams().at("hello world").at("-0.2"), (Entry{-0.3f * kLn10, 0.0f}));
    EXPECT_EQ(model.bigrams().at("a").at("b"), (Entry{-0.4f * kLn10, -0.1f * kLn10}));
}

TEST_F(ARPAFileTest, HigherOrdersShortLinesAndLinesAfterEndAreIgnoredSilently) {
    const auto model = parseText(
        "-9\torphan\n"                         // before any section
        "\\1-grams:\n-1\ta\n-7\n"              // a unigram line with one field
        "\\2-grams:\n-1\tonly\n-1\ta\tb\n"     // a bigram line with two fields
        "\\3-grams:\n-1\ta\tb\tc\n"
        "\\end\\\n"
        "-2\tlate\n\xFF\xFE\n");               // never read: no entry and no warning
    EXPECT_EQ(model.unigrams().size(), 1u);
    EXPECT_TRUE(model.unigrams().contains("a"));
    ASSERT_EQ(model.bigrams().size(), 1u);
    EXPECT_EQ(model.bigrams().at("a").size(), 1u);
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(ARPAFileTest, CommentLineGivesOneWarningAndNothingElse) {
    const auto model = parseText("# built by hand\n\\data\\\nngram 1=1\n\\1-grams:\n-1\ta\n\\end\\\n");
    EXPECT_EQ(model.unigrams().size(), 1u);
    EXPECT_TRUE(model.bigrams().empty());
    const auto lines = logs_.lines("ARPALanguageModel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Skipping malformed ARPA line: # built by hand");
}

TEST_F(ARPAFileTest, LineEndingsDoNotChangeTheModel) {
    const std::string lf = "\\data\\\nngram 1=2\n\\1-grams:\n-1\ta\t-0.5\n-2\tb\n\\2-grams:\n-0.5\ta\tb\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string noFinalNewline = lf.substr(0, lf.size() - 1);
    const auto reference = parseText(lf);
    ASSERT_EQ(reference.unigrams().size(), 2u);
    ASSERT_EQ(reference.bigrams().size(), 1u);
    for (const auto& variant : {crlf, noFinalNewline}) {
        const auto model = ARPALanguageModel::parse(write(variant, "variant.arpa"));
        EXPECT_EQ(model.unigrams(), reference.unigrams());
        EXPECT_EQ(model.bigrams(), reference.bigrams());
    }
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(ARPAFileTest, LinesAcrossReadBlocksAreWhole) {
    // Far more than one 64 KiB read, with words of varying length so lines straddle block edges.
    std::string text = "\\1-grams:\n";
    const int count = 9000;
    for (int i = 0; i < count; ++i)
        text += "-" + std::to_string(i % 7) + ".5\tw" + std::to_string(i) + std::string(size_t(i % 13), 'x') + "\t-0.25\n";
    text += "-3\tlast";  // no final line feed
    ASSERT_GT(text.size(), 3u * 65536u);
    const auto model = parseText(text);
    ASSERT_EQ(model.unigrams().size(), size_t(count) + 1);
    for (int i : {0, 1234, 4567, count - 1}) {
        const std::string word = "w" + std::to_string(i) + std::string(size_t(i % 13), 'x');
        EXPECT_EQ(model.unigrams().at(word), (Entry{-(float(i % 7) + 0.5f) * kLn10, -0.25f * kLn10})) << word;
    }
    EXPECT_EQ(model.unigrams().at("last").logProb, -3.0f * kLn10);
}

TEST_F(ARPAFileTest, InvalidUtf8StopsReadingKeepsEntriesAndNamesTheLine) {
    const auto model = parseText("\\1-grams:\n-1\ta\n-1\t\xC3\x28\n-1\tb\n");
    EXPECT_EQ(model.unigrams().size(), 1u);
    EXPECT_TRUE(model.unigrams().contains("a"));
    const auto lines = logs_.lines("ARPALanguageModel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not valid UTF-8 at line 3"), std::string::npos) << lines[0];
}

TEST_F(ARPAFileTest, ValidMultibyteWordsAndUnicodeBlanksAroundLines) {
    // U+3000 around the line is trimmed like ASCII blanks; inner text stays as written.
    const auto model = parseText("\\1-grams:\n\xE3\x80\x80-1\t\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x80\n");
    ASSERT_EQ(model.unigrams().size(), 1u);
    EXPECT_TRUE(model.unigrams().contains("\xE4\xBD\xA0\xE5\xA5\xBD"));
}

TEST_F(ARPAFileTest, MissingFileThrowsCannotOpenWithItsPath) {
    const auto path = dir_ / "absent.arpa";
    try {
        ARPALanguageModel::parse(path);
        FAIL() << "expected ARPAError";
    } catch (const ARPAError& e) {
        EXPECT_EQ(e.kind(), ARPAError::Kind::cannotOpen);
        EXPECT_EQ(std::string(e.what()), "Cannot open ARPA file: " + path.string());
    }
}

TEST(ARPAScoreTest, ScoresFollowBigramThenBackoffThenUnknown) {
    ARPALanguageModel::WordMap<ARPALanguageModel::Entry> uni;
    ARPALanguageModel::WordMap<ARPALanguageModel::WordMap<ARPALanguageModel::Entry>> bi;
    uni["the"] = {-1.0f, -0.7f};
    uni["cat"] = {-3.0f, -0.2f};
    bi["the"]["cat"] = {-0.9f, -5.0f};
    const ARPALanguageModel model(uni, bi);
    struct Case {
        const char* word;
        std::optional<std::string_view> previous;
        float expected;
    };
    const Case cases[] = {
        {"cat", "the", -0.9f},                  // known pair: its own log probability, nothing added
        {"the", "cat", -0.2f + -1.0f},          // back-off of the previous word plus the unigram
        {"the", "the", -0.7f + -1.0f},
        {"dog", "the", -0.7f + -23.026f},       // unknown word under a known previous word
        {"dog", "fox", -23.026f},               // unknown both
        {"cat", "fox", -3.0f},                  // unknown previous word: no back-off
        {"cat", std::nullopt, -3.0f},           // start of the utterance
        {"dog", std::nullopt, -23.026f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " after " + std::string(c.previous.value_or("(none)")));
        EXPECT_EQ(model.score(c.word, c.previous), c.expected);
    }
}

} // namespace
