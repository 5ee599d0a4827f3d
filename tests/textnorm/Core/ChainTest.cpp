#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom_rules/custom_rules.hpp"
#include "lib/chain.hpp"
#include "lib/sentence.hpp"

using namespace textnorm;
using namespace textnorm::lib;
using C = ClassId;

namespace {

// Every class declines and records that it was asked; `answering` answers "<class>".
struct Recorder {
    std::vector<ClassId> asked;
    std::optional<ClassId> answering;

    Resolver resolver() {
        return [this](ClassId cls) -> Parser {
            return [this, cls](std::string_view) -> std::optional<std::string> {
                asked.push_back(cls);
                if (answering == cls) return std::string(class_name(cls));
                return std::nullopt;
            };
        };
    }
};

struct Expected {
    ClassId cls;
    std::uint8_t priority;
};

std::vector<ClassId> classesOf(const std::vector<Expected>& table) {
    std::vector<ClassId> out;
    for (auto e : table) out.push_back(e.cls);
    return out;
}

std::vector<std::string> names(const std::vector<ClassId>& classes) {
    std::vector<std::string> out;
    for (auto c : classes) out.emplace_back(class_name(c));
    return out;
}

// The chain asks its classes in the table's order, and each class answers with the table's priority.
void expectChain(const std::string& what, const std::function<Chain(const Resolver&)>& build,
                 const std::vector<Expected>& table, const Window& window, bool checkPriorities = true) {
    Recorder recorder;
    const Chain chain = build(recorder.resolver());
    EXPECT_FALSE(run(chain, window).has_value()) << what;
    EXPECT_EQ(names(recorder.asked), names(classesOf(table))) << what;
    for (const auto& row : table) {
        Recorder one;
        one.answering = row.cls;
        const auto answer = run(build(one.resolver()), window);
        ASSERT_TRUE(answer.has_value()) << what << " " << class_name(row.cls);
        EXPECT_EQ(answer->cls, row.cls) << what;
        EXPECT_EQ(answer->text, class_name(row.cls)) << what;
        if (checkPriorities) {
            EXPECT_EQ(answer->priority, row.priority) << what << " " << class_name(row.cls);
        }
    }
}

const Window kWindow{"one two", 2};

TEST(ChainOrderTest, EnglishSpokenToWrittenExpression) {
    const std::vector<Expected> plain = {{C::user_rules, 110}, {C::whitelist, 100}, {C::spoken_punctuation, 98},
                                         {C::word, 0},          {C::time, 85},       {C::date, 88},
                                         {C::money, 95},        {C::measure, 90},    {C::decimal, 80},
                                         {C::telephone, 0},     {C::electronic, 82}, {C::fraction, 78},
                                         {C::ordinal, 75},      {C::cardinal, 70}};
    expectChain("expression", [](const Resolver& r) { return build_itn_en_expression_chain(false, false, r); }, plain,
                kWindow, false);
    auto early = plain;
    early.insert(early.begin() + 4, Expected{C::early_cardinal, 89});
    expectChain("early expression", [](const Resolver& r) { return build_itn_en_expression_chain(true, false, r); },
                early, kWindow, false);
}

TEST(ChainOrderTest, EnglishSpokenToWrittenSentence) {
    std::vector<Expected> table = {{C::user_rules, 110}, {C::whitelist, 100}, {C::spoken_punctuation, 98},
                                   {C::money, 95},       {C::measure, 90},    {C::date, 88},
                                   {C::time, 85},        {C::electronic, 82}, {C::decimal, 80},
                                   {C::fraction, 78},    {C::ordinal, 75},    {C::cardinal, 70}};
    // The whitelist answers only for a window that is one phrase.
    const Window doctor{"Doctor", 1};
    expectChain("sentence", [](const Resolver& r) { return build_itn_en_sentence_chain(false, false, r); }, table, doctor);
    table.pop_back();
    table.insert(table.begin() + 5, Expected{C::early_cardinal, 89});
    expectChain("early sentence", [](const Resolver& r) { return build_itn_en_sentence_chain(true, false, r); }, table,
                doctor);
}

TEST(ChainOrderTest, GermanSpanishFrenchSpokenToWritten) {
    const std::vector<Expected> deEs = {{C::user_rules, 0}, {C::whitelist, 0}, {C::spoken_punctuation, 0},
                                        {C::time, 0},       {C::date, 0},      {C::money, 0},
                                        {C::measure, 0},    {C::electronic, 0}, {C::ordinal, 0},
                                        {C::fraction, 0},   {C::decimal, 0},   {C::cardinal, 0},
                                        {C::telephone, 0}};
    expectChain("de", [](const Resolver& r) { return build_itn_chain("de", r); }, deEs, Window{"nummer", 1});
    // The Spanish whitelist's phrases come with its grammar; the order is the German one.
    Recorder es;
    EXPECT_FALSE(run(build_itn_chain("es", es.resolver()), kWindow).has_value());
    EXPECT_EQ(names(es.asked), names(classesOf(deEs)));
    const std::vector<Expected> fr = {{C::user_rules, 0}, {C::whitelist, 0}, {C::spoken_punctuation, 0},
                                      {C::word, 0},       {C::time, 0},      {C::date, 0},
                                      {C::money, 0},      {C::measure, 0},   {C::electronic, 0},
                                      {C::fraction, 0},   {C::ordinal, 0},   {C::decimal, 0},
                                      {C::cardinal, 0},   {C::telephone, 0}};
    expectChain("fr", [](const Resolver& r) { return build_itn_chain("fr", r); }, fr, kWindow);
}

TEST(ChainOrderTest, WrittenToSpoken) {
    const std::vector<Expected> sentence = {
        {C::whitelist, 100}, {C::math, 96},       {C::roman_numeral, 94}, {C::money, 95},         {C::measure, 90},
        {C::address, 89},    {C::date, 88},       {C::time, 85},          {C::fraction, 81},      {C::electronic, 82},
        {C::range, 79},      {C::telephone, 78},  {C::ordinal, 75},       {C::scaled_number, 73}, {C::cardinal, 70},
        {C::rate, 65},       {C::symbol, 60}};
    expectChain("tn en sentence", [](const Resolver& r) { return build_tn_en_chain(true, r); }, sentence, kWindow);
    auto expression = sentence;
    std::erase_if(expression, [](Expected e) { return e.cls == C::address || e.cls == C::rate || e.cls == C::symbol; });
    expectChain("tn en expression", [](const Resolver& r) { return build_tn_en_chain(false, r); }, expression, kWindow);
    const std::vector<Expected> others = {{C::whitelist, 100}, {C::money, 95},     {C::measure, 90}, {C::date, 88},
                                          {C::time, 85},       {C::electronic, 82}, {C::telephone, 78},
                                          {C::ordinal, 75},    {C::decimal, 73},   {C::cardinal, 70}};
    for (const char* lang : {"fr", "es", "de", "zh", "hi", "ja"})
        expectChain(lang, [lang](const Resolver& r) { return build_tn_chain(lang, r); }, others, kWindow);
}

TEST(ChainOrderTest, Pipelines) {
    struct Case {
        const char* lang;
        std::vector<ClassId> order;
    };
    for (const auto& c : std::vector<Case>{
             {"hi", {C::whitelist, C::money, C::date, C::time, C::measure, C::fraction, C::ordinal, C::decimal, C::cardinal,
                     C::telephone, C::address}},
             {"ja", {C::fraction, C::decimal, C::date, C::time, C::ordinal, C::cardinal}},
             {"zh", {C::whitelist, C::money, C::fraction, C::time, C::decimal, C::date, C::ordinal, C::cardinal}},
         }) {
        std::vector<ClassId> asked;
        const auto pipeline = build_itn_pipeline(c.lang, [&asked](ClassId cls) -> Pass {
            return [&asked, cls](std::string_view text) {
                asked.push_back(cls);
                return std::string(text) + "+" + class_name(cls);
            };
        });
        // Each pass works on the whole output of the one before.
        std::string expected = "t";
        for (auto cls : c.order) expected += std::string("+") + class_name(cls);
        EXPECT_EQ(run_pipeline(pipeline, "t"), expected) << c.lang;
        EXPECT_EQ(names(asked), names(c.order)) << c.lang;
    }
}

TEST(ChainRulesTest, LoneSecond) {
    struct Case {
        const char* text;
        std::size_t words;
        bool ordinalAsked;
    };
    for (const auto& c : std::vector<Case>{{"second", 1, false},
                                           {"Second", 1, false},
                                           {"SECOND", 1, false},
                                           {"seconds", 1, true},
                                           {"second place", 2, true},
                                           {"s\u00E9cond", 1, true}}) {
        Recorder on;
        run(build_itn_en_sentence_chain(false, true, on.resolver()), Window{c.text, c.words});
        EXPECT_EQ(std::count(on.asked.begin(), on.asked.end(), C::ordinal), c.ordinalAsked ? 1 : 0) << c.text;
        Recorder off;
        run(build_itn_en_sentence_chain(false, false, off.resolver()), Window{c.text, c.words});
        EXPECT_EQ(std::count(off.asked.begin(), off.asked.end(), C::ordinal), 1) << c.text;
    }
    // The expression chain trims first; the cardinal step still runs.
    Recorder expr;
    run_expression(build_itn_en_expression_chain(false, true, expr.resolver()), " second ");
    EXPECT_EQ(std::count(expr.asked.begin(), expr.asked.end(), C::ordinal), 0);
    EXPECT_EQ(expr.asked.back(), C::cardinal);
}

TEST(ChainRulesTest, SentenceCardinalOnlyUpToFourWordsWithoutEarlyCardinal) {
    for (std::size_t words : {4u, 5u}) {
        Recorder r;
        run(build_itn_en_sentence_chain(false, false, r.resolver()), Window{"a b c d e", words});
        EXPECT_EQ(std::count(r.asked.begin(), r.asked.end(), C::cardinal), words <= 4 ? 1 : 0) << words;
    }
    Recorder early;
    run(build_itn_en_sentence_chain(true, false, early.resolver()), Window{"a b c d e f g", 7});
    EXPECT_EQ(std::count(early.asked.begin(), early.asked.end(), C::early_cardinal), 1);
    Recorder expr;
    run_expression(build_itn_en_expression_chain(false, false, expr.resolver()), "a b c d e f g");
    EXPECT_EQ(expr.asked.back(), C::cardinal);
}

TEST(ChainRulesTest, WhitelistAnswersCountOnlyForAWholePhraseWindow) {
    // A whitelist that, like the real ones, also replaces a phrase inside a longer text.
    const Resolver resolve = [](ClassId cls) -> Parser {
        if (cls == C::whitelist) {
            return [](std::string_view w) -> std::optional<std::string> {
                std::string t(w);
                auto at = t.find("doctor");
                if (at == std::string::npos) return std::nullopt;
                return t.replace(at, 6, "dr.");
            };
        }
        if (cls == C::money) {
            return [](std::string_view w) -> std::optional<std::string> {
                if (w == "fifty dollars") return "$50";
                return std::nullopt;
            };
        }
        return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    };
    const Chain chain = build_itn_en_sentence_chain(false, false, resolve);
    EXPECT_EQ(search(tokenize("the doctor charged fifty dollars"), 16, chain), "the dr. charged $50");
    EXPECT_FALSE(run(chain, Window{"the doctor", 2}).has_value());
    // The expression chain keeps the phrase-inside answer: the whole text is one expression.
    EXPECT_EQ(run_expression(build_itn_en_expression_chain(false, false, resolve), " the doctor "), "the dr.");
}

class RealChainTest : public testing::Test {
protected:
    void SetUp() override { custom_rules::clear(); }
    void TearDown() override { custom_rules::clear(); }
};

TEST_F(RealChainTest, UserRulesOnlyInEnglishGermanSpanishFrenchSpokenToWritten) {
    custom_rules::add("twenty five", "25");
    EXPECT_EQ(itn_chain_en(" twenty five ", false), "25");
    EXPECT_EQ(itn_chain_en_with_options("Twenty Five", {std::nullopt, true, true}), "25");
    EXPECT_EQ(itn_chain_de("twenty five"), "25");
    EXPECT_EQ(itn_chain_es("twenty five"), "25");
    EXPECT_EQ(itn_chain_fr("twenty five"), "25");
    EXPECT_EQ(itn_sentence_en("paid twenty five", 16, true, true), "paid 25");
    for (const char* lang : {"hi", "ja", "zh"}) EXPECT_EQ(itn_chain_lang("twenty five", lang), "twenty five") << lang;
    EXPECT_EQ(tn_chain_en("twenty five"), "twenty five");
    EXPECT_EQ(tn_chain_lang("twenty five", "de"), "twenty five");
    EXPECT_FALSE(tn_sentence_chain_en("twenty five").has_value());
}

TEST_F(RealChainTest, ExpressionChainsFallBackToTheTrimmedText) {
    EXPECT_EQ(itn_chain_en("  hello  ", false), "hello");
    EXPECT_EQ(tn_chain_en("\thello\u3000"), "hello");
    for (const char* lang : {"fr", "es", "de", "zh", "hi", "ja", "xx", "", "english"})
        EXPECT_EQ(tn_chain_lang("  hello ", lang), "hello") << lang;
    EXPECT_FALSE(itn_chain_de("hello").has_value());
    EXPECT_FALSE(tn_sentence_chain_en("").has_value());
    EXPECT_EQ(itn_chain_lang("  \u4F60\u597D  ", "zh"), "\u4F60\u597D");
    EXPECT_EQ(itn_chain_ja("  x "), "  x "); // the pipeline alone does not trim
}

TEST_F(RealChainTest, HindiSeesDecomposedNuktaLetters) {
    const std::string precomposed = "\u0958\u0959\u095A\u095B\u095C\u095D\u095E\u095F";
    const std::string decomposed =
        "\u0915\u093C\u0916\u093C\u0917\u093C\u091C\u093C\u0921\u093C\u0922\u093C\u092B\u093C\u092F\u093C";
    EXPECT_EQ(decompose_nukta(precomposed), decomposed);
    EXPECT_EQ(itn_chain_lang(" " + precomposed + " ", "hi"), decomposed);
    EXPECT_EQ(itn_chain_lang("\u0915\u092E \u0905", "hi"), "\u0915\u092E \u0905");
    EXPECT_EQ(itn_sentence_lang("\u0958", "hi", 16), "\u0915\u093C");
}

} // namespace
