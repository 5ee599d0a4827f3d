#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include "Brooksound/TTS/TextFrontEnd/SayAsInterpreter.hpp"

using namespace brooksound;

namespace {

struct Case {
    std::string content, kind;
    std::optional<std::string> format;
    std::string expected;
};

TEST(SayAsInterpreter, Table) {
    const std::vector<Case> cases{
        {"0", "cardinal", {}, "zero"},
        {"-42", "cardinal", {}, "minus forty-two"},
        {"abc", "cardinal", {}, "abc"},
        {"12345678901234567890", "cardinal", {}, "12345678901234567890"},
        {" 1,234 ", "number", {}, "one thousand two hundred thirty-four"},
        {"1 234", "cardinal", {}, "one thousand two hundred thirty-four"},
        {"12.5", "cardinal", {}, "one hundred twenty-five"},
        {"1-2", "cardinal", {}, "1-2"},
        {"101", " Cardinal ", {}, "one hundred one"},
        {" 7 ", "cardinals", {}, " 7 "},
        {"21st", "ordinal", {}, "twenty-first"},
        {"112", "ordinal", {}, "one hundred twelfth"},
        {"100", "ordinal", {}, "one hundredth"},
        {"0", "ordinal", {}, "zeroth"},
        {"x", "ordinal", {}, "x"},
        {"20", "ordinal", {}, "twentieth"},
        {"15", "ordinal", {}, "fifteenth"},
        {"34", "ordinal", {}, "thirty-fourth"},
        {"1013", "ordinal", {}, "one thousand thirteenth"},
        {"2000", "year", {}, "two thousand"},
        {"2005", "year", {}, "two thousand five"},
        {"2010", "year", {}, "twenty ten"},
        {"1900", "year", {}, "nineteen hundred"},
        {"1905", "year", {}, "nineteen oh five"},
        {"'84", "year", {}, "eighty-four"},
        {"999", "year", {}, "nine hundred ninety-nine"},
        {"12345", "year", {}, "twelve thousand three hundred forty-five"},
        {" abc ", "year", {}, " abc "},
        {"1984", "year", {}, "nineteen eighty-four"},
        {"ABC", "characters", {}, "A B C"},
        {"a b", "characters", {}, "a   b"},
        {"", "spell-out", {}, ""},
        {"555-0123", "digits", {}, "five five five zero one two three"},
        {"abc", "digits", {}, ""},
        {"none", "telephone", {}, ""},
        {"+1 (555) 0123", "telephone", {}, "one five five five zero one two three"},
        {"13", "date", std::string("m"), "13"},
        {"2024-03-05", "date", std::string("ymd"), "twenty twenty-four March fifth"},
        {"13/01/2024", "date", {}, "13/01/2024"},
        {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
        {"05.03.1999", "date", std::string("DMY"), "fifth March nineteen ninety-nine"},
        {"3/4", "date", std::string("md"), "March fourth"},
        {"3/4", "date", std::string("xyz"), "3/4"},
        {"no date", "date", {}, "no date"},
        {"12:00", "time", {}, "twelve o'clock"},
        {"3", "time", {}, "3"},
        {"1'", "time", {}, "one minute"},
        {"5'30\"", "time", {}, "five minutes thirty seconds"},
        {"1\"", "time", {}, "one second"},
        {"0'", "time", {}, "0'"},
        {"3:05", "time", {}, "three oh five"},
        {"10:30", "time", {}, "ten thirty"},
        {"1/1", "fraction", {}, "one first"},
        {"1 / 2", "fraction", {}, "one half"},
        {"3/0", "fraction", {}, "3/0"},
        {"a/b", "fraction", {}, "a/b"},
        {"1/2/3", "fraction", {}, "1/2/3"},
        {"1 1/2", "fraction", {}, "one and one half"},
        {"1+1/2", "fraction", {}, "one and one half"},
        {"3/4", "fraction", {}, "three quarters"},
        {"2/3", "fraction", {}, "two thirds"},
        {"5/8", "fraction", {}, "five eighths"},
        {"3/100", "fraction", {}, "three one hundredths"},  // ordinal of 100 is "one hundredth"
        {"x", "unknown", {}, "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.kind, c.format), c.expected)
            << c.kind << " of \"" << c.content << "\"";
}

// ICU's own English spell-out, asked directly.
std::string icuSpellOut(int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat formatter(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString out;
    icu::FieldPosition position;
    formatter.format(value, out, position);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

TEST(SayAsInterpreter, CardinalWordsAtTheEdgesOfThe64BitRangeComeFromICU) {
    EXPECT_EQ(SayAsInterpreter::cardinalWords("1000000000000000"), "one quadrillion");
    // Beyond its named magnitudes ICU's rule set writes grouped digits; those are the words.
    EXPECT_EQ(SayAsInterpreter::cardinalWords("9223372036854775807"), icuSpellOut(INT64_MAX));
    EXPECT_EQ(SayAsInterpreter::cardinalWords("9223372036854775807"), "9,223,372,036,854,775,807");
    EXPECT_EQ(SayAsInterpreter::cardinalWords("-9223372036854775807"), icuSpellOut(-INT64_MAX));
    EXPECT_EQ(SayAsInterpreter::cardinalWords("-9223372036854775807"), "minus 9,223,372,036,854,775,807");
    EXPECT_EQ(SayAsInterpreter::cardinalWords("999999999999999999"), icuSpellOut(999999999999999999));
    EXPECT_EQ(SayAsInterpreter::cardinalWords("999999999999999999").rfind("nine hundred ninety-nine quadrillion", 0), 0u);
}

TEST(SayAsInterpreter, IsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (SayAsInterpreter::interpret("1984", "year") != "nineteen eighty-four") ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
