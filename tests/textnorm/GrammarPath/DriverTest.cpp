#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "fst/driver.hpp"
#include "fst/utf8.hpp"
#include "sets/sets.hpp"

namespace textnorm::test {
namespace {

using namespace grammars;
using fst::driver::TagField;
using fst::driver::TagFields;
using fst::driver::TagValue;

TagField text(std::string key, std::string value) { return {std::move(key), {TagValue::Kind::Text, std::move(value), {}}}; }
TagField block(std::string key, TagFields fields) { return {std::move(key), {TagValue::Kind::Fields, {}, std::move(fields)}}; }
TagField flag() { return {"preserve_order", {TagValue::Kind::Flag, {}, {}}}; }

// A compact picture of a parsed list: key=value, key{...}, key! for a flag.
std::string show(const TagFields& fields) {
    std::string out;
    for (const TagField& f : fields) {
        if (!out.empty()) out += " ";
        switch (f.value.kind) {
        case TagValue::Kind::Text: out += f.key + "=" + f.value.text; break;
        case TagValue::Kind::Flag: out += f.key + "!"; break;
        case TagValue::Kind::Fields: out += f.key + "{" + show(f.value.fields) + "}"; break;
        }
    }
    return out;
}

struct ParseCase {
    std::string tags;
    std::string parsed;
    std::size_t cursor;
};

TEST(ParseTags, ReadsTheTagSyntaxAndStopsWhereItMust) {
    const std::vector<ParseCase> cases = {
        {R"(tokens { name: "I" } tokens { name: "have" })", "tokens{name=I} tokens{name=have}", 44},
        {R"(name: ""hi"" )", "name=\"hi\"", 13},
        {R"(tokens { money { integer_part: "five" preserve_order: true } })",
         "tokens{money{integer_part=five preserve_order!}}", 62},
        // A key before "}" is an empty block that takes the brace.
        {"a } b", "a{} b{}", 5},
        {"x } ", "x{}", 4},
        {"tokens { name: \"x\" } %rest", "tokens{name=x}", 21},
        {"key %", "key{}", 4},
        {"%", "", 0},
        {R"(name: "unfinished)", "name=unfinished", 17},
        {R"(name: "a"b" )", "name=a\"b", 12},
        {"", "", 0},
        {"  \xE3\x80\x80 ", "", 4},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.tags);
        const auto chars = fst::utf8_chars(c.tags);
        std::size_t cursor = 0;
        EXPECT_EQ(show(fst::driver::parse_tags(chars, cursor)), c.parsed);
        EXPECT_EQ(cursor, c.cursor);
    }
}

TEST(SerializeToken, WritesTheSpacingVerbalizersRead) {
    const TagFields money = {block("tokens", {block("money", {text("integer_part", "five"), text("currency_maj", "dollars"),
                                                              text("fractional_part", "fifty"),
                                                              text("currency_min", "cents"), flag()})})};
    EXPECT_EQ(fst::driver::serialize_token(money),
              std::vector<std::string>{" tokens {  money { integer_part: \"five\" currency_maj: \"dollars\" "
                                       "fractional_part: \"fifty\" currency_min: \"cents\" preserve_order: true  }  } "});
    EXPECT_EQ(fst::driver::serialize_token({block("tokens", {text("name", "\"hi\"")})}),
              std::vector<std::string>{" tokens { name: \"\"hi\"\"  } "});
}

TEST(FieldOrders, AllOrderingsInPositionOrder) {
    const auto orders = fst::driver::field_orders({text("a", "1"), text("b", "2"), text("c", "3")});
    std::vector<std::string> shown;
    for (const auto& o : orders) shown.push_back(show(o));
    EXPECT_EQ(shown, (std::vector<std::string>{"a=1 b=2 c=3", "a=1 c=3 b=2", "b=2 a=1 c=3", "b=2 c=3 a=1",
                                               "c=3 a=1 b=2", "c=3 b=2 a=1"}));
    EXPECT_EQ(fst::driver::field_orders({text("a", "1")}).size(), 1u);
}

TEST(SerializeToken, PreserveOrderFixesItsLevelOnly) {
    const TagFields fixed_outer = {block("tokens", {block("date", {block("inner", {text("x", "1"), text("y", "2")}),
                                                                   text("z", "3"), flag()})})};
    EXPECT_EQ(fst::driver::serialize_token(fixed_outer),
              (std::vector<std::string>{" tokens {  date {  inner { x: \"1\" y: \"2\"  } z: \"3\" preserve_order: true  }  } ",
                                        " tokens {  date {  inner { y: \"2\" x: \"1\"  } z: \"3\" preserve_order: true  }  } "}));
    const TagFields free = {block("tokens", {block("time", {text("h", "1"), text("m", "2"), text("s", "3")})})};
    const auto candidates = fst::driver::serialize_token(free);
    ASSERT_EQ(candidates.size(), 6u);
    EXPECT_EQ(candidates.front(), " tokens {  time { h: \"1\" m: \"2\" s: \"3\"  }  } ");
    EXPECT_EQ(candidates.back(), " tokens {  time { s: \"3\" m: \"2\" h: \"1\"  }  } ");
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i;
    return out;
}

TEST(RestorePunctuationSpacing, FollowsTheInput) {
    struct Case {
        std::string input, output, expected;
    };
    const std::vector<Case> cases = {
        {"a,b", "a , b", "a,b"},
        {"a , b", "a,b", "a , b"},
        // Two full stops in, one out: only the one whose neighbours match is adjusted.
        {"see 5.5 ok.Then", "see five five ok. Then", "see five five ok.Then"},
        {"pay 5.50 now .", "pay five fifty now.", "pay five fifty now."},
        {"Say ``hi''", "Say \" hi''", "Say \"hi''"},
        {"no marks", "stays  as is", "stays  as is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(joined(fst::driver::restore_punctuation_spacing(c.input, c.output)), c.expected);
    }
}

// Grammar sets built in the test with the same combinators as the built-in ones.
struct Set {
    fst::GrammarPtr classify, verbalize, postprocess;
};

Set passthrough() {
    return {grammar(passthrough_classify()), grammar(passthrough_verbalize()), nullptr};
}

std::string apply(const Set& set, std::string_view text, std::string_view joiner = " ") {
    return fst::driver::apply_grammars(*set.classify, *set.verbalize, set.postprocess.get(), text, joiner);
}

TEST(ApplyGrammars, PassThroughAndFailureCases) {
    const Set set = passthrough();
    struct Case {
        const char* what;
        std::string text, joiner, expected;
    };
    const std::vector<Case> cases = {
        {"empty text", "", " ", ""},
        {"white space only gives no token", " \t ", " ", ""},
        {"odd spacing collapses and trims", "\tHello,  world  !  ", " ", "Hello, world !"},
        // Only U+0020 counts as a space around marks: a tab after the comma is "no space".
        {"a tab is not a space", "Hello,\tworld", " ", "Hello,world"},
        {"ja and zh join with nothing", "\xE4\xBB\x8A\xE6\x97\xA5 \xE3\x81\xAF", "", "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF"},
        {"ill-formed input has no classify path and comes back as is", " a\xFF b ", " ", " a\xFF b "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply(set, c.text, c.joiner), c.expected);
    }
}

TEST(ApplyGrammars, EmptyClassifyResultReturnsTheInput) {
    const Set set{grammar(closure(del("a"))), grammar(passthrough_verbalize()), nullptr};
    EXPECT_EQ(apply(set, "aaa"), "aaa");
}

TEST(ApplyGrammars, TokenNoCandidateVerbalizesLeavesNoDoubleSpace) {
    // The verbalizer knows the name "keep" only.
    const Set set{grammar(passthrough_classify()), grammar(finish(compose(passthrough_verbalize(), accept("keep")))),
                  nullptr};
    EXPECT_EQ(apply(set, "keep skip keep"), "keep keep");
}

TEST(ApplyGrammars, PostprocessResultAndItsAbsence) {
    Set set = passthrough();
    // No postprocess path (it accepts only "x"): the joined text goes on.
    set.postprocess = grammar(accept("x"));
    EXPECT_EQ(apply(set, "a  b"), "a b");
    // A leading space written by the postprocess grammar stays.
    set.postprocess = grammar(concat({insert(" "), closure(any_char())}));
    EXPECT_EQ(apply(set, "a  b"), " a b");
    // Its spaces before the six marks go, and no double space survives.
    set.postprocess = grammar(concat({closure(any_char()), insert(" ;  ok")}));
    EXPECT_EQ(apply(set, "a"), "a; ok");
}

} // namespace
} // namespace textnorm::test
