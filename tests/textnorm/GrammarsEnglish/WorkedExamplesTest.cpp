// The worked examples of the grammar path with the English grammars the build embedded, and mixed
// sentences through the whole entry point.
#include <gtest/gtest.h>

#include "Grammars.hpp"
#include "fst/driver.hpp"
#include "fst/engine.hpp"
#include "fst/utf8.hpp"

namespace textnorm_tests::en_grammars {
namespace {

TEST(GrammarsEnglishWorkedExamples, ClassifyTagsACardinalAsWritten) {
    EXPECT_EQ(classify("I have 123 apples."),
              R"(tokens { name: "I" } tokens { name: "have" } tokens { cardinal { integer: "one hundred and twenty three" } } tokens { name: "apples." })");
    EXPECT_EQ(grammar_path("I have 123 apples."), "I have one hundred and twenty three apples.");
}

TEST(GrammarsEnglishWorkedExamples, MoneyAndDateSentence) {
    const std::string input = "It costs $5.50 on Jan 3, 2024.";
    const auto tags = classify(input);
    ASSERT_TRUE(tags);
    const auto chars = textnorm::fst::utf8_chars(*tags);
    std::size_t cursor = 0;
    const auto tokens = textnorm::fst::driver::parse_tags(chars, cursor);
    ASSERT_EQ(tokens.size(), 6u) << *tags;
    const auto name_of = [&](std::size_t i) {
        const auto& fields = tokens[i].value.fields;
        return fields.size() == 1 && fields[0].key == "name" ? fields[0].value.text : std::string("<block>");
    };
    EXPECT_EQ(name_of(0), "It");
    EXPECT_EQ(name_of(1), "costs");
    EXPECT_EQ(name_of(3), "on");
    EXPECT_EQ(name_of(5), ".");
    const auto block_text = [&](std::size_t i) {
        std::string out;
        for (const auto& block : tokens[i].value.fields) {
            out += block.key + ":";
            for (const auto& f : block.value.fields) out += " " + f.key + "=" + (f.value.kind == textnorm::fst::driver::TagValue::Kind::Flag ? "true" : f.value.text);
        }
        return out;
    };
    EXPECT_EQ(block_text(2), "money: integer_part=five currency_maj=dollars fractional_part=fifty currency_min=cents preserve_order=true");
    EXPECT_EQ(block_text(4), "date: month=january day=three year=, twenty twenty four preserve_order=true");
    EXPECT_EQ(grammar_path(input), "It costs five dollars fifty cents on january third, twenty twenty four.");
}

TEST(GrammarsEnglishWorkedExamples, WhiteSpaceAloneGivesEmptyText) {
    EXPECT_EQ(grammar_path(" "), "");
    EXPECT_EQ(grammar_path(""), "");
}

TEST(GrammarsEnglishWorkedExamples, PostprocessOnlyRemovesTheSpaceBeforePunctuation) {
    const auto& post = embedded("en_postprocess.fst");
    EXPECT_EQ(textnorm::fst::engine::run(post, "january third , twenty twenty four ."), "january third, twenty twenty four.");
}

struct Sentence {
    const char* input;
    const char* expected;
};

TEST(GrammarsEnglishSentences, MixedClassesPunctuationAndQuotes) {
    const Sentence sentences[] = {
        {"The meeting is at 9:30 am on May 5, 2020.", "The meeting is at nine thirty AM on may fifth, twenty twenty."},
        {"She ran 5 km in 25 min, then paid $3 each.", "She ran five kilometers in twenty five minutes, then paid three dollars each."},
        {"Call (555) 123-4567 now!", "Call five five five, one two three, four five six seven now!"},
        {"He came 2nd; I was 1st.", "He came second; I was first."},
        {"Add 1/2 cup and 2.5 kg of flour", "Add one half cup and two point five kilograms of flour"},
        {"\"It was 1995,\" he said.", "\"It was nineteen ninety five,\" he said."},
        {"``Only 12345 votes``", "``Only one two three four five votes``"},
        {"(5 pm) -7 or 3.14", "(five PM) minus seven or three point one four"},
        {"On 2020-12-25 it was 14:30 GMT", "On december twenty fifth twenty twenty it was fourteen thirty GMT"},
        {"Prices rose 5% to $2.5 million", "Prices rose five percent to two point five million dollars"},
    };
    for (const auto& s : sentences) EXPECT_EQ(grammar_path(s.input), s.expected) << s.input << "\n" << classify(s.input).value_or("<none>");
}

} // namespace
} // namespace textnorm_tests::en_grammars
