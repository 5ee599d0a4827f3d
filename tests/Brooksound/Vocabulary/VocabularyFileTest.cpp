#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

class VocabularyFileTest : public ::testing::Test {
protected:
    fs::path write(const std::string& content, const std::string& name = "vocabulary") {
        fs::path p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static void expectDefaults(const CustomVocabularyContext& c) {
        EXPECT_FLOAT_EQ(c.alpha, 0.5f);
        EXPECT_FLOAT_EQ(c.minCtcScore, -12.0f);
        EXPECT_FLOAT_EQ(c.minSimilarity, 0.52f);
        EXPECT_FLOAT_EQ(c.minCombinedConfidence, 0.54f);
        EXPECT_EQ(c.minTermLength, 3);
    }
    static std::vector<std::string> texts(const CustomVocabularyContext& c) {
        std::vector<std::string> out;
        for (const auto& t : c.terms) out.push_back(t.text);
        return out;
    }
    quill::testing::TempDir dir{"wt-vocab-file-"};
};

TEST_F(VocabularyFileTest, FormatIsChosenByTheFirstSignificantByte) {
    // Invalid JSON after a brace is still read as JSON and fails.
    EXPECT_THROW(CustomVocabularyContext::load(write(" \t\r\n{ terms")), nlohmann::json::parse_error);
    // A byte order mark before the brace makes it plain text: the line is one (odd) term.
    auto bom = CustomVocabularyContext::load(write("\xEF\xBB\xBF{\"terms\": []}"));
    ASSERT_EQ(bom.terms.size(), 1u);
    for (const char* empty : {"", " \t\r\n\n"}) {
        auto c = CustomVocabularyContext::load(write(empty));
        EXPECT_TRUE(c.terms.empty());
        expectDefaults(c);
    }
    EXPECT_THROW(CustomVocabularyContext::load(dir.path() / "missing"), std::system_error);
}

TEST_F(VocabularyFileTest, JsonThresholdsAndTermFields) {
    auto c = CustomVocabularyContext::load(write(R"({
        "alpha": 0.7, "minSimilarity": 1.7, "minTermLength": 4, "unknown": true,
        "terms": [
            {"text": "High", "minSimilarity": 1.7, "weight": 2, "tokenIds": [1, 2], "ctcTokenIds": [3]},
            {"text": "Low", "minSimilarity": -0.2, "aliases": []},
            {"text": "Alias", "aliases": ["\t", "a\u0301b"], "weight": null}
        ]})"));
    EXPECT_FLOAT_EQ(c.alpha, 0.7f);
    EXPECT_FLOAT_EQ(c.minSimilarity, 1.7f); // the context's own value is not clamped
    EXPECT_EQ(c.minTermLength, 4);
    EXPECT_FLOAT_EQ(c.minCtcScore, -12.0f);
    ASSERT_EQ(c.terms.size(), 3u);
    EXPECT_EQ(c.terms[0].minSimilarity, 1.0f);
    EXPECT_EQ(c.terms[0].weight, 2.0f);
    EXPECT_EQ(c.terms[0].tokenIds, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(c.terms[0].ctcTokenIds, (std::vector<int64_t>{3}));
    EXPECT_EQ(c.terms[0].textLowercased, "high");
    EXPECT_EQ(c.terms[1].minSimilarity, 0.0f);
    EXPECT_FALSE(c.terms[1].aliases.has_value()); // an empty list is absent
    EXPECT_FALSE(c.terms[2].weight.has_value());
    EXPECT_EQ(c.terms[2].aliases, (std::vector<std::string>{"a\u0301b"}));
}

TEST_F(VocabularyFileTest, JsonShapeErrorsFailTheWholeLoad) {
    for (const char* doc : {R"({"alpha": 1})", R"({"terms": [{"weight": 1}]})", R"({"terms": [{"text": 5}]})",
                            R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})", R"({"terms": [], "minTermLength": 3.0})",
                            R"({"terms": [{"text": "a", "aliases": "b"}]})"}) {
        EXPECT_THROW(CustomVocabularyContext::loadJSON(write(doc)), VocabularyDecodingError) << doc;
    }
}

TEST_F(VocabularyFileTest, JsonTermsAreSanitizedWithWarnings) {
    audiotest::LogCapture logs;
    auto c = CustomVocabularyContext::loadJSON(write(R"({"terms": [
        {"text": "Caf\u00e9"}, {"text": "R2-D2"}, {"text": "\n"}, {"text": " lead"},
        {"text": "x", "aliases": ["\t", "\n"]}]})"));
    EXPECT_EQ(texts(c), (std::vector<std::string>{"Caf\u00e9", "R2-D2", " lead", "x"}));
    EXPECT_EQ(c.terms[2].textLowercased, " lead");
    EXPECT_FALSE(c.terms[3].aliases.has_value());
    std::vector<std::string> expected{
        "Term 'Caf\u00e9': contains diacritics - consider adding ASCII alias",
        "Term 'R2-D2': contains numbers, contains unusual characters",
        "Term '\n': contains control characters",
        "Term '\n' is empty after sanitization, skipping",
    };
    EXPECT_EQ(logs.messages("CustomVocabulary", quill::LogType::error), expected);
}

TEST(SanitizeTest, Cases) {
    struct Case {
        std::string input;
        std::string output;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases{
        {"Caf\u00e9", "Caf\u00e9", {"contains diacritics - consider adding ASCII alias"}},
        {"R2-D2", "R2-D2", {"contains numbers", "contains unusual characters"}},
        {"abc\tdef", "abcdef", {"contains control characters"}},
        {"ab\ncd", "abcd", {"contains control characters"}},
        {"ab\u00a0cd\u200b", "abcd\u200b", {"contains control characters", "contains unusual characters"}},
        {" lead ", " lead ", {}},
        {"rock'n-roll", "rock'n-roll", {}},
        {"it\u2019s", "it\u2019s", {"contains unusual characters"}},
        {"AT&T", "AT&T", {"contains unusual characters"}},
    };
    for (const auto& c : cases) {
        auto [text, warnings] = CustomVocabularyTerm::sanitize(c.input);
        EXPECT_EQ(text, c.output) << c.input;
        EXPECT_EQ(warnings, c.warnings) << c.input;
    }
}

TEST_F(VocabularyFileTest, PlainTextLinesCommentsAndAliases) {
    auto c = CustomVocabularyContext::load(write("  # comment\r\n"
                                                 "Kubernetes\r"
                                                 "\n\n"
                                                 "PostgreSQL : postgres,  pg sql ,   , psql\v"
                                                 "Tail:\f"
                                                 ":orphan\xC2\x85"
                                                 "  Spaced\tTerm  \xE2\x80\xA8"
                                                 "last"));
    EXPECT_EQ(texts(c), (std::vector<std::string>{"Kubernetes", "PostgreSQL", "Tail", "SpacedTerm", "last"}));
    EXPECT_EQ(c.terms[1].aliases, (std::vector<std::string>{"postgres", "pg sql", "psql"}));
    EXPECT_FALSE(c.terms[2].aliases.has_value());
    for (const auto& t : c.terms) {
        EXPECT_EQ(t.weight, 10.0f);
        EXPECT_FALSE(t.tokenIds || t.ctcTokenIds || t.minSimilarity);
    }
    expectDefaults(c);
    EXPECT_THROW(CustomVocabularyContext::loadText(write("ab\xFF")), VocabularyDecodingError);
}

TEST(TermTest, InitializerClampsAndEncodingLeavesOutAbsentValues) {
    CustomVocabularyTerm t("\u0130stanbul", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3.0f);
    EXPECT_EQ(t.minSimilarity, 1.0f);
    EXPECT_EQ(t.textLowercased, "i\u0307stanbul"); // locale-independent mapping
    nlohmann::json j = t;
    EXPECT_EQ(j.dump(), R"({"minSimilarity":1.0,"text":"İstanbul"})");
    CustomVocabularyConfig config;
    config.terms = {CustomVocabularyTerm("a")};
    EXPECT_EQ(nlohmann::json(config).dump(), R"({"terms":[{"text":"a"}]})");
    // No clamp on a context built in code.
    CustomVocabularyContext context({}, 0.5f, -12.0f, 1.7f, 0.54f, 3);
    EXPECT_FLOAT_EQ(context.minSimilarity, 1.7f);
}

// The switches, read through an environment of the test's own.
ContextBiasingConstants::Environment env(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(SwitchTest, IntegerReader) {
    const std::vector<std::pair<std::string, int64_t>> cases{
        {"+4", 4}, {"-2", -2}, {" 4", 1}, {"4.0", 1}, {"4x", 1}, {"", 1}, {"+", 1}, {"99999999999999999999", 1}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(ContextBiasingConstants::cbwTaperPivotFromEnvironment(env({{"BROOK_CBW_TAPER_PIVOT", value}})),
                  expected)
            << value;
    EXPECT_EQ(ContextBiasingConstants::cbwTaperPivotFromEnvironment(env({})), 1);
}

TEST(SwitchTest, FloatReader) {
    const std::vector<std::pair<std::string, float>> cases{
        {"1.5", 1.5f}, {"1e1", 10.0f}, {"0x1p1", 2.0f}, {" 1.5", 2.0f}, {"1.5 ", 2.0f}, {"", 2.0f}, {"1,5", 2.0f}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(ContextBiasingConstants::cbwTaperExponentFromEnvironment(env({{"BROOK_CBW_TAPER_EXP", value}})),
                  expected)
            << value;
    EXPECT_EQ(ContextBiasingConstants::spotterMinSimilarityFromEnvironment(env({{"BROOK_SPOTTER_MIN_SIM", "0.25"}})),
              0.25f);
    EXPECT_EQ(ContextBiasingConstants::spotterMinSimilarityMultiFromEnvironment(env({})), 0.0f);
}

TEST(SwitchTest, BooleanReader) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"OFF", false}, {"No", false}, {"0", false}, {"false", false}, {"disabled", true}, {"YES", true}, {"", true}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(ContextBiasingConstants::spotterRescueEnabledFromEnvironment(env({{"BROOK_SPOTTER_RESCUE", value}})),
                  expected)
            << value;
}

TEST(SwitchTest, VocabularySizeRule) {
    const std::vector<std::pair<int64_t, float>> cases{{-1, 0.5f}, {0, 0.5f}, {10, 0.5f}, {11, 0.55f},
                                                       {100, 0.55f}, {101, 0.6f}};
    for (const auto& [n, similarity] : cases) {
        auto c = ContextBiasingConstants::vocabSizeConfig(n);
        EXPECT_FLOAT_EQ(c.minSimilarity, similarity) << n;
        EXPECT_FLOAT_EQ(c.cbw, 4.5f) << n;
    }
}

} // namespace
