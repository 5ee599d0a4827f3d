#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "fst/engine.hpp"

namespace textnorm::test {
namespace {

using namespace grammars;

const std::vector<GrammarCase>& engine_cases() {
    static const std::vector<GrammarCase> cases = {
        {"empty text takes the cheapest input-free path",
         [] { return union_of({weight(insert("far"), 2), weight(insert("near"), 1), accept("a")}); }, "", "near"},
        {"empty text without an input-free path", [] { return accept("a"); }, "", std::nullopt},
        {"a byte the grammar never accepts", [] { return closure(accept("ab")); }, "abac", std::nullopt},
        {"a plain mapping", [] { return string_map({{"ab", "x"}, {"abc", "yz"}}); }, "abc", "yz"},
        // Ties into one state go to the first relaxation: the arc order of the searched result
        // decides, never the labels, so swapping the grammar's arcs swaps the winner.
        {"equal cost into one state: the first relaxation wins",
         [] { return by_hand({{0, 'a', 'x', 0, 1}, {0, 'a', 'y', 0, 1}}, {1}); }, "a", "y"},
        {"equal cost into one state, arcs the other way round",
         [] { return by_hand({{0, 'a', 'y', 0, 1}, {0, 'a', 'x', 0, 1}}, {1}); }, "a", "x"},
        {"equal totals: the lowest-numbered final state wins",
         [] { return by_hand({{0, 'a', 'x', 0, 1}, {0, 'a', 'y', 0, 2}}, {1, 2}); }, "a", "x"},
        {"negative weights count like any other",
         [] { return by_hand({{0, 'a', 'p', 0, 1}, {0, 'a', 'q', -3, 1}, {0, 'a', 'r', -5, 1}}, {1}); }, "a", "r"},
        {"a negative arc early outweighs a cheaper start",
         [] { return by_hand({{0, 'a', 'p', 1, 1}, {1, 'b', 'q', -5, 3}, {0, 'a', 'r', 0, 2}, {2, 'b', 's', -3, 3}}, {3}); },
         "ab", "pq"},
        {"a zero-weight input-free cycle: the read-back ends",
         [] { return by_hand({{0, 'a', 'x', 0, 1}, {1, 0, 'y', 0, 1}}, {1}); }, "a", "x"},
        {"a negative input-free cycle yields nothing instead of looping",
         [] { return by_hand({{0, 'a', 'x', 0, 1}, {1, 0, 'y', -1, 1}}, {1}); }, "a", std::nullopt},
        {"output splitting a multi-byte character", [] { return cross("ab", "\xC3" "b"); }, "ab", "\xEF\xBF\xBD" "b"},
        {"multi-byte input and output", [] { return cross("\xC3\xA9", "\xE2\x82\xAC"); }, "\xC3\xA9", "\xE2\x82\xAC"},
        {"a best path writing nothing", [] { return union_of({del("a"), weight(accept("a"), 1)}); }, "a", std::nullopt},
        {"an operand with the error property",
         [] {
             Fst fst = accept("a");
             fst.SetProperties(::fst::kError, ::fst::kError);
             return fst;
         },
         "a", std::nullopt},
    };
    return cases;
}

class EngineTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EngineTable, CheapestPathOutput) {
    const GrammarCase& c = engine_cases()[GetParam()];
    SCOPED_TRACE(c.what);
    const auto g = grammar(c.grammar());
    EXPECT_EQ(fst::engine::run(*g, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTable, ::testing::Range<std::size_t>(0, engine_cases().size()));

TEST(Engine, LeavesTheSharedGrammarUntouched) {
    const auto g = grammar(string_map({{"a", "b"}}));
    const auto before = g->fst.Properties(::fst::kFstProperties, false);
    EXPECT_EQ(fst::engine::run(*g, "a"), "b");
    EXPECT_EQ(fst::engine::run(*g, "a"), "b");
    EXPECT_EQ(g->fst.Properties(::fst::kFstProperties, false), before);
}

TEST(BuildStep, RefusesWhatTheCarriedFormatRules) {
    EXPECT_EQ(unfit_for_embedding(string_map({{"a", "b"}})), "");
    EXPECT_EQ(unfit_for_embedding(by_hand({{0, 'a', 'b', -3, 1}}, {1})), "negative arc weight at state 0");
    EXPECT_EQ(unfit_for_embedding(by_hand({{0, 'a', 256, 0, 1}}, {1})), "label outside one byte at state 0");
    Fst negative_final = accept("a");
    negative_final.SetFinal(1, -1.0f);
    EXPECT_EQ(unfit_for_embedding(negative_final), "negative final weight at state 1");
}

} // namespace
} // namespace textnorm::test
