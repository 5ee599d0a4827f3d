#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "fst/driver.hpp"
#include "fst/engine.hpp"
#include "fst/utf8.hpp"

namespace textnorm::test {
namespace {

using namespace grammars;

bool not_quote(unsigned char b) { return b != '"'; }
Fst value() { return closure(any_char(not_quote)); }

// A small English set covering the two sentences, written like a real one.
struct English {
    fst::GrammarPtr classify, verbalize, postprocess;
};

const English& english() {
    static const English set = [] {
        // Written the way the example shows it: a cardinal block without preserve_order.
        Fst cardinal = concat({insert("tokens { cardinal { "),
                               tag_field("integer", string_map({{"123", "one hundred and twenty three"}})), insert("} }")});
        Fst money = tag_class("money", concat({del("$"), tag_field("integer_part", cross("5", "five")),
                                               tag_field("currency_maj", insert("dollars")), del("."),
                                               tag_field("fractional_part", cross("50", "fifty")),
                                               tag_field("currency_min", insert("cents"))}));
        Fst date = concat({tag_class("date", concat({tag_field("month", cross("Jan", "january")), del(" "),
                                                     tag_field("day", cross("3", "three")),
                                                     tag_field("year", cross(", 2024", ", twenty twenty four"))})),
                           optional(concat({insert(" "), tag_name(accept("."))}))});
        Fst classify = classify_skeleton({weight(cardinal, 0.5), weight(money, 0.5), weight(date, 0.5)});

        const auto spaced = [](std::vector<Fst> fields) {
            std::vector<Fst> parts;
            for (auto& f : fields) {
                if (!parts.empty()) parts.push_back(insert(" "));
                parts.push_back(std::move(f));
            }
            return concat(std::move(parts));
        };
        Fst verbalize = verbalizer(
            {read_name(),
             concat({del(" cardinal { "), read_field("integer", value()), del(" } ")}),
             read_class("money", spaced({read_field("integer_part", value()), read_field("currency_maj", value()),
                                         read_field("fractional_part", value()), read_field("currency_min", value())})),
             read_class("date", spaced({read_field("month", value()), read_field("day", cross("three", "third")),
                                        read_field("year", value())}))});
        Fst postprocess = finish(closure(union_of({weight(any_char(), 0.01f), cross(" ,", ","), cross(" .", ".")})));
        return English{grammar(classify), grammar(verbalize), grammar(postprocess)};
    }();
    return set;
}

TEST(WorkedExamples, TagTextOfACardinal) {
    EXPECT_EQ(fst::engine::run(*english().classify, "I have 123 apples."),
              R"(tokens { name: "I" } tokens { name: "have" } tokens { cardinal { integer: "one hundred and twenty three" } } tokens { name: "apples." })");
    EXPECT_EQ(fst::driver::apply_grammars(*english().classify, *english().verbalize, english().postprocess.get(),
                                          "I have 123 apples.", " "),
              "I have one hundred and twenty three apples.");
}

TEST(WorkedExamples, MoneyAndDateThroughTheThreeSteps) {
    const std::string input = "It costs $5.50 on Jan 3, 2024.";
    // Step 1: six top-level tokens.
    const auto tagged = fst::engine::run(*english().classify, input);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(*tagged, R"(tokens { name: "It" } tokens { name: "costs" } )"
                       R"(tokens { money { integer_part: "five" currency_maj: "dollars" fractional_part: "fifty" currency_min: "cents" preserve_order: true } } )"
                       R"(tokens { name: "on" } )"
                       R"(tokens { date { month: "january" day: "three" year: ", twenty twenty four" preserve_order: true } } )"
                       R"(tokens { name: "." })");
    const auto chars = fst::utf8_chars(*tagged);
    std::size_t cursor = 0;
    const auto tokens = fst::driver::parse_tags(chars, cursor);
    ASSERT_EQ(tokens.size(), 6u);

    // Step 2: each token's first candidate verbalizes.
    std::vector<std::string> spoken;
    for (const auto& token : tokens) {
        const auto candidates = fst::driver::serialize_token({token});
        ASSERT_EQ(candidates.size(), 1u);
        const auto text = fst::engine::run(*english().verbalize, candidates.front());
        ASSERT_TRUE(text) << candidates.front();
        spoken.push_back(*text);
    }
    EXPECT_EQ(spoken, (std::vector<std::string>{"It", "costs", "five dollars fifty cents", "on",
                                                "january third , twenty twenty four", "."}));

    // Step 3: joined, then postprocessed; the last steps change nothing.
    const std::string joined = "It costs five dollars fifty cents on january third , twenty twenty four .";
    EXPECT_EQ(fst::engine::run(*english().postprocess, joined),
              "It costs five dollars fifty cents on january third, twenty twenty four.");
    EXPECT_EQ(fst::driver::apply_grammars(*english().classify, *english().verbalize, english().postprocess.get(),
                                          input, " "),
              "It costs five dollars fifty cents on january third, twenty twenty four.");
}

} // namespace
} // namespace textnorm::test
