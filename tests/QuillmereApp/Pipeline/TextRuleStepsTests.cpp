#include <random>

#include <gtest/gtest.h>

#include "PipelineTestSupport.hpp"
#include "QuillmereApp/Pipeline/DictionaryPipelineStep.hpp"
#include "QuillmereApp/Pipeline/FindReplacePipelineStep.hpp"

namespace quillmere {
namespace {

using testing::dictionaryRule;
using testing::findReplaceRule;

TEST(DictionaryStepTest, ReplacementTable) {
    const std::string precomposed = "caf\u00e9";   // é as one code point
    const std::string decomposed = "cafe\u0301";   // e and a combining acute accent
    struct Row {
        const char* name;
        std::string text;
        std::vector<DictionaryRule> rules;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"other capitals and inside words", "Teh tehran", {dictionaryRule("teh", "the")}, "the theran"},
        {"case-sensitive leaves Teh", "Teh tehran", {dictionaryRule("teh", "the", true)}, "Teh theran"},
        {"later rules see earlier output", "A", {dictionaryRule("A", "B", true), dictionaryRule("B", "C", true)}, "C"},
        {"the other order", "A", {dictionaryRule("B", "C", true), dictionaryRule("A", "B", true)}, "B"},
        {"no overlaps, from the left", "aaa", {dictionaryRule("aa", "b")}, "ba"},
        {"inserted text is not searched again", "ab", {dictionaryRule("a", "aa")}, "aab"},
        {"empty from", "some text", {dictionaryRule("", "x")}, "some text"},
        {"to as written", "TEH end", {dictionaryRule("teh", "The")}, "The end"},
        {"full case folding", "STRASSE 5", {dictionaryRule("stra\u00dfe", "road")}, "road 5"},
        {"precomposed text, decomposed rule", "un " + precomposed + " noir", {dictionaryRule(decomposed, "coffee")},
         "un coffee noir"},
        {"decomposed text, precomposed rule", "un " + decomposed + " noir", {dictionaryRule(precomposed, "coffee")},
         "un coffee noir"},
        {"accented capital, case ignored", "CAF\u00c9!", {dictionaryRule(precomposed, "coffee")}, "coffee!"},
        {"accented capital, case kept", "CAF\u00c9!", {dictionaryRule(precomposed, "coffee", true)}, "CAF\u00c9!"},
        {"a plain letter never cuts an accented one", decomposed + " " + precomposed, {dictionaryRule("e", "x")},
         decomposed + " " + precomposed},
        {"a base letter is not an accented one", "cafe " + precomposed, {dictionaryRule("cafe", "tea", true)},
         "tea " + precomposed},
        {"next to emoji and CJK", "我爱\U0001F44D\U0001F3FD北京!", {dictionaryRule("北京", "Beijing")},
         "我爱\U0001F44D\U0001F3FDBeijing!"},
        {"an emoji sequence is one character", "\U0001F44D\U0001F3FD ok \U0001F44D", {dictionaryRule("\U0001F44D", "+1")},
         "\U0001F44D\U0001F3FD ok +1"},
        {"CJK next to Latin", "東京tokyo東京", {dictionaryRule("TOKYO", "Tokyo")}, "東京Tokyo東京"},
    };
    for (const auto& row : rows) {
        PipelineProfile profile;
        profile.dictionaryRules = row.rules;
        DictionaryPipelineStep step;
        EXPECT_EQ(testing::await([&] { return step.apply(row.text, profile, PipelineContext{}); }), row.expected)
            << row.name;
    }
}

TEST(DictionaryStepTest, SkipsWithoutRulesAndStopsOnFailure) {
    DictionaryPipelineStep step;
    PipelineProfile profile;
    EXPECT_EQ(step.skipReason(profile), PipelineStepSkipReason::noRules);
    profile.dictionaryRules = {dictionaryRule("a", "b")};
    EXPECT_EQ(step.skipReason(profile), std::nullopt);
    EXPECT_EQ(step.failurePolicy(profile), PipelineFailurePolicy::stopPipeline);
}

std::string applyFindReplace(FindReplacePipelineStep& step, const std::string& text, std::vector<FindReplaceRule> rules) {
    PipelineProfile profile;
    profile.findReplaceRules = std::move(rules);
    return testing::await([&] { return step.apply(text, profile, PipelineContext{}); });
}

TEST(FindReplaceStepTest, ReplacementTable) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<FindReplaceRule> rules;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"literal template characters", "a x b", {findReplaceRule("x", "$1", false)}, "a $1 b"},
        {"literal backslash", "a x b", {findReplaceRule("x", "\\n", false)}, "a \\n b"},
        {"literal is case-sensitive", "Foo foo", {findReplaceRule("foo", "bar", false)}, "Foo bar"},
        {"literal empty find", "text", {findReplaceRule("", "x", false)}, "text"},
        {"capture group", "at 3 pm and 11 pm", {findReplaceRule(R"((\d+) pm)", "$1 PM", true)}, "at 3 PM and 11 PM"},
        {"escaped dollar", "5 dollars", {findReplaceRule(R"((\d+) dollars)", R"(\$$1)", true)}, "$5"},
        {"whole match", "ab", {findReplaceRule("b", "[$0]", true)}, "a[b]"},
        {"anchors mean the whole text", "one\ntwo", {findReplaceRule("^two", "x", true)}, "one\ntwo"},
        {"dot stops at line breaks", "a\nb", {findReplaceRule("a.b", "x", true)}, "a\nb"},
        {"rules chain", "colour", {findReplaceRule("colour", "color", false), findReplaceRule("col(o)r", "c$1l", true)},
         "col"},
    };
    for (const auto& row : rows) {
        FindReplacePipelineStep step;
        EXPECT_EQ(applyFindReplace(step, row.text, row.rules), row.expected) << row.name;
    }
}

TEST(FindReplaceStepTest, APatternThatDoesNotCompileFailsTheStep) {
    FindReplacePipelineStep step;
    const auto error = testing::errorOf([&] {
        applyFindReplace(step, "keep me", {findReplaceRule("keep", "changed", false), findReplaceRule("(", "x", true)});
    });
    try {
        std::rethrow_exception(error);
    } catch (const FindReplaceError& failure) {
        EXPECT_EQ(failure.kind(), FindReplaceError::Kind::invalidPattern);
        EXPECT_NE(std::string(failure.what()).find("\"(\""), std::string::npos) << failure.what();
    } catch (...) {
        ADD_FAILURE() << "expected a FindReplaceError: " << testing::messageOf(error);
    }
    EXPECT_EQ(testing::await([&] { return step.compiledPatternCount(); }), 0u);
    PipelineProfile profile;
    EXPECT_EQ(step.failurePolicy(profile), PipelineFailurePolicy::stopPipeline);
    EXPECT_EQ(step.skipReason(profile), PipelineStepSkipReason::noRules);
}

TEST(FindReplaceStepTest, OnePatternTextIsCompiledOnce) {
    FindReplacePipelineStep step;
    const auto rule = findReplaceRule(R"(\s+)", " ", true);
    EXPECT_EQ(applyFindReplace(step, "a   b", {rule, findReplaceRule(R"(\s+)", "_", true)}), "a_b");
    EXPECT_EQ(applyFindReplace(step, "c \t d", {rule}), "c d");
    EXPECT_EQ(testing::await([&] { return step.compiledPatternCount(); }), 1u);
}

TEST(FindReplaceStepTest, CatastrophicBacktrackingFailsWithTheTimeLimitError) {
    FindReplacePipelineStep step; // production limits
    const std::string pattern = "(a+)+$";
    const auto error = testing::errorOf(
        [&] { applyFindReplace(step, std::string(40, 'a') + "b", {findReplaceRule(pattern, "x", true)}); });
    EXPECT_EQ(testing::messageOf(error), "Find-and-replace pattern took too long: " + pattern);
}

TEST(FindReplaceStepTest, ATemplateNamingAMissingGroupFails) {
    FindReplacePipelineStep step;
    const auto error = testing::errorOf([&] { applyFindReplace(step, "abc", {findReplaceRule("b", "$3", true)}); });
    EXPECT_NE(testing::messageOf(error).find("Invalid find-and-replace template"), std::string::npos);
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

// Rules after the first work on a searched form that earlier replacements patched in place; it must
// give what a fresh start from each intermediate text gives.
TEST(DictionaryStepTest, ManyRulesGiveWhatEachRuleGivesAlone) {
    const std::vector<std::string> words{"Teh", "teh", "café", "cafe\u0301", "東京", "👍🏽", "STRASSE", "naïve", "a", "b",
                                         "ab", "é", "x", "\r\n", " ", "Ω", "Zoë"};
    const std::vector<std::string> replacements{"", "the", "é", "X", "ü", "京", "ab", " ", "e\u0301"};
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        for (int i = 0; i < 60; ++i) text += words[random() % words.size()];
        std::vector<DictionaryRule> rules;
        for (int i = 0; i < 12; ++i)
            rules.push_back(dictionaryRule(words[random() % words.size()], replacements[random() % replacements.size()],
                                           random() % 2 == 0));
        std::string oneByOne = text;
        for (const auto& rule : rules) oneByOne = DictionaryPipelineStep::applyRules(oneByOne, {rule});
        EXPECT_EQ(DictionaryPipelineStep::applyRules(text, rules), oneByOne) << "round " << round;
    }
}

} // namespace
} // namespace quillmere
