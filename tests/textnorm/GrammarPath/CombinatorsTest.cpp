#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "fst/engine.hpp"

namespace textnorm::test {
namespace {

using namespace grammars;

TEST(Combinators, BuildWhatTheyName) {
    const auto chars = [] { return finish(closure(any_char())); };
    const std::vector<GrammarCase> cases = {
        {"string map with shared prefixes, short entry", [] { return string_map({{"ab", "x"}, {"abc", "yz"}, {"b", "w"}}); }, "ab", "x"},
        {"string map, entry with no output next to one with output",
         [] { return concat({string_map({{"a", ""}, {"b", "B"}}), accept("!")}); }, "a!", "!"},
        {"string map misses an unknown key", [] { return string_map({{"ab", "x"}}); }, "a", std::nullopt},
        {"four-byte character", chars, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"overlong encoding refused", chars, "\xC0\xAF", std::nullopt},
        {"surrogate refused", chars, "\xED\xA0\x80", std::nullopt},
        {"above U+10FFFF refused", chars, "\xF4\x90\x80\x80", std::nullopt},
        {"a cut character refused", chars, "\xE2\x82", std::nullopt},
        {"lead filter", [] { return any_char([](unsigned char b) { return b != 'q'; }); }, "q", std::nullopt},
        {"optional takes nothing", [] { return concat({optional(accept("x")), accept("y")}); }, "y", "y"},
        {"plus needs one", [] { return plus(accept("a")); }, "", std::nullopt},
        {"weights choose", [] { return union_of({weight(cross("a", "expensive"), 2), weight(cross("a", "cheap"), 1)}); }, "a", "cheap"},
        {"composition chains", [] { return compose(cross("a", "b"), cross("b", "c")); }, "a", "c"},
        {"tag emitter", [] { return tag_class("cardinal", tag_field("integer", cross("1", "one"))); }, "1",
         R"(tokens { cardinal { integer: "one" preserve_order: true } })"},
        {"verbalizer reads the serialization",
         [] { return verbalizer({read_class("cardinal", read_field("integer", closure(any_char())))}); },
         R"( tokens {  cardinal { integer: "one" preserve_order: true  }  } )", "one"},
        {"skeleton: white space to one space", [] { return classify_skeleton({}); }, "\t a \n\n b ",
         R"( tokens { name: "a" } tokens { name: "b" } )"},
        {"skeleton: a cheaper class wins its span",
         [] { return classify_skeleton({weight(tag_class("cardinal", tag_field("integer", cross("1", "one"))), 0.5)}); },
         "1 x", R"(tokens { cardinal { integer: "one" preserve_order: true } } tokens { name: "x" })"},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = grammar(c.grammar());
        EXPECT_EQ(fst::engine::run(*g, c.text), c.expected);
    }
}

} // namespace
} // namespace textnorm::test
