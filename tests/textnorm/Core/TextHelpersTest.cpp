#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "itn/en/cardinal_reader.hpp"
#include "itn/fr/number_words.hpp"
#include "itn/hi/digits.hpp"
#include "itn/classes.hpp"
#include "itn/word_tables.hpp"
#include "lib/text.hpp"
#include "tn/digits.hpp"

using namespace textnorm;
using Words = std::vector<std::string_view>;

namespace {

TEST(TextTest, LowerCasingAndTrimming) {
    EXPECT_EQ(lower("HeLLo"), "hello");
    EXPECT_EQ(lower("\u00C9COLE \u0130"), "\u00E9cole i\u0307"); // root locale: dotted capital I keeps its dot
    EXPECT_EQ(lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2"); // final sigma
    EXPECT_EQ(trim("\u3000\t a b\u00A0\u2028"), "a b");
    EXPECT_EQ(trim("\u200B x"), "\u200B x"); // zero width space is not white space
    EXPECT_EQ(upper_char(U'\u00E9'), "\u00C9");
    EXPECT_EQ(upper_char(U'\u00DF'), "SS");
    EXPECT_FALSE(is_valid_utf8("\xE9"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")); // a surrogate
    EXPECT_TRUE(is_valid_utf8("\u00E9\U0001F600"));
}

TEST(TextTest, LowerWithOffsetsCutsTheOriginalAtCharacterBounds) {
    // "İ" lower-cases to two characters (i and a combining dot), so offsets shift by one byte.
    const std::string original = "A\u0130STANBUL Dr";
    const auto lowered = lower_with_offsets(original);
    EXPECT_EQ(lowered.text, "ai\u0307stanbul dr");
    const auto at = lowered.text.find("dr");
    EXPECT_EQ(original.substr(lowered.original_start(at)), "Dr");
    // A match that ends inside the expansion ("i" without its dot) takes the whole character.
    const auto i = lowered.text.find('i');
    EXPECT_EQ(original.substr(lowered.original_start(i), lowered.original_end(i + 1) - lowered.original_start(i)),
              "\u0130");
    EXPECT_EQ(lowered.original_end(lowered.text.size()), original.size());
    // Other characters map one to one, also when lower-casing changes their bytes.
    const auto e = lower_with_offsets("x\u00C9y");
    EXPECT_EQ(e.original_start(1), 1u);
    EXPECT_EQ(e.original_end(3), 3u);
    EXPECT_EQ(e.original_start(3), 3u);
}

TEST(TextTest, WordFilters) {
    EXPECT_EQ(split_words_except_a_and("  one hundred and five\ta  thousand "),
              (Words{"one", "hundred", "five", "thousand"}));
    EXPECT_EQ(split_words_except_a_and("And one AND an"), (Words{"And", "one", "AND", "an"}));
    EXPECT_TRUE(split_words_except_a_and("a and a").empty());
    EXPECT_TRUE(split_words_except_a_and(" \u3000").empty());
    EXPECT_EQ(split_words_except_y("treinta y uno ya Y"), (Words{"treinta", "uno", "ya", "Y"}));
    EXPECT_EQ(words_except_y(Words{"y", "dos", "y"}), (Words{"dos"}));
    EXPECT_TRUE(words_except_y(Words{}).empty());
}

TEST(TextTest, DigitAndSeparatorFilters) {
    EXPECT_EQ(collect_without_commas("1,234,567"), "1234567");
    EXPECT_EQ(collect_without_commas("\u0967,\u0968\u0969\u096A\u060C\u3001"), "\u0967\u0968\u0969\u096A\u060C\u3001");
    EXPECT_EQ(collect_without_commas(""), "");
    EXPECT_EQ(collect_ascii_digits("$1,234.50"), "123450");
    EXPECT_EQ(collect_ascii_digits("\u0967\u0968\u0969\uFF11"), "");
    EXPECT_EQ(collect_ascii_digits("abc"), "");
    EXPECT_EQ(collect_digits_and_separators("$1,234.50"), "1,234.50");
    EXPECT_EQ(collect_digits_and_separators("Rs 12/-"), "12");
}

TEST(TextTest, UnsignedFields) {
    using Fields = std::optional<std::vector<std::uint32_t>>;
    EXPECT_EQ(collect_u32_fields(Words{"12", " 05 ", "4294967295"}), (Fields{{12, 5, 4294967295u}}));
    EXPECT_EQ(collect_u32_fields(Words{}), (Fields{std::vector<std::uint32_t>{}}));
    for (Words bad : {Words{"1", ""}, Words{"4294967296"}, Words{"-1"}, Words{"1a"}, Words{"\uFF11"}, Words{" "}})
        EXPECT_EQ(collect_u32_fields(bad), std::nullopt);
}

TEST(TextTest, GroupedDigits) {
    struct Case {
        const char* text;
        DigitGrouping grouping;
        std::optional<std::string> digits;
    };
    const auto T = DigitGrouping::thousands;
    const auto I = DigitGrouping::indian;
    for (const auto& c : std::vector<Case>{{"1,234,567", T, "1234567"},
                                           {"12,345", T, "12345"},
                                           {"123", T, "123"},
                                           {"1234", T, "1234"},
                                           {"1234,567", T, std::nullopt},
                                           {"1,23,456", T, std::nullopt},
                                           {"1,23,456", I, "123456"},
                                           {"12,34,567", I, "1234567"},
                                           {"1,234,567", I, "1234567"},
                                           {"123,45,678", I, std::nullopt},
                                           {"12,34", I, std::nullopt},
                                           {",123", T, std::nullopt},
                                           {"1,", T, std::nullopt},
                                           {"1,,234", T, std::nullopt},
                                           {"", T, std::nullopt},
                                           {"1.234", T, std::nullopt}})
        EXPECT_EQ(read_grouped_digits(c.text, U',', c.grouping), c.digits) << c.text;
    EXPECT_EQ(read_grouped_digits("1.234.567", U'.', DigitGrouping::thousands), "1234567");
    EXPECT_EQ(read_grouped_digits("1\u202F234", U'\u202F', DigitGrouping::thousands), "1234");
}

TEST(TextTest, Decimal128) {
    const __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
    EXPECT_EQ(to_decimal(max), "170141183460469231731687303715884105727");
    EXPECT_EQ(to_decimal(-max - 1), "-170141183460469231731687303715884105728");
    EXPECT_EQ(to_decimal(static_cast<__int128>(0)), "0");
    EXPECT_EQ(parse_decimal_i128("170141183460469231731687303715884105727"), max);
    EXPECT_EQ(parse_decimal_i128("170141183460469231731687303715884105728"), std::nullopt);
    EXPECT_EQ(parse_decimal_i128("007"), 7);
    EXPECT_EQ(parse_decimal_i128(""), std::nullopt);
}

TEST(DigitWordsTest, SevenLanguages) {
    EXPECT_EQ(tn::en::digits_to_words("2024"), (Words{"two", "zero", "two", "four"}));
    EXPECT_EQ(tn::en::telephone_group_to_words("+1 (555) 01-2"), (Words{"one", "five", "five", "five", "zero", "one", "two"}));
    EXPECT_TRUE(tn::en::digits_to_words("abc").empty());
    EXPECT_TRUE(tn::en::digits_to_words("").empty());
    EXPECT_TRUE(tn::hi::digits_to_words("\u0967\u0968\uFF13").empty());
    struct Case {
        tn::DigitWords (*spell)(std::string_view);
        tn::DigitWords (*group)(std::string_view);
        const char* text;
        Words words;
    };
    for (const auto& c : std::vector<Case>{
             {tn::de::digits_to_words, tn::de::telephone_group_to_words, "5", {"fuenf"}},
             {tn::es::digits_to_words, tn::es::telephone_group_to_words, "1", {"uno"}},
             {tn::fr::digits_to_words, tn::fr::telephone_group_to_words, "0", {"zero"}},
             {tn::hi::digits_to_words, tn::hi::telephone_group_to_words, "3", {"teen"}},
             {tn::ja::digits_to_words, tn::ja::telephone_group_to_words, "479", {"yon", "nana", "kyuu"}},
             {tn::zh::digits_to_words, tn::zh::telephone_group_to_words, "0-9", {"ling", "jiu"}},
         }) {
        EXPECT_EQ(c.spell(c.text), c.words) << c.text;
        EXPECT_EQ(c.group(c.text), c.words) << c.text;
    }
    EXPECT_EQ(tn::de::digit_word(U'7'), "sieben");
    EXPECT_EQ(tn::de::digit_word(U'\uFF17'), std::nullopt);
    EXPECT_EQ(tn::de::digit_word(U'x'), std::nullopt);
}

TEST(HindiHelpersTest, SingleDigitValuesAndTrailingMarks) {
    // one, five, twelve: twelve is no single digit and is skipped.
    EXPECT_EQ(itn::hi::single_digit_values(Words{"\u090F\u0915", "\u092A\u093E\u0901\u091A", "\u092C\u093E\u0930\u0939"}),
              (std::vector<std::uint64_t>{1, 5}));
    EXPECT_EQ(itn::hi::single_digit_values(Words{"\u0936\u0942\u0928\u094D\u092F", "x", "\u0938\u094C"}),
              (std::vector<std::uint64_t>{0}));
    const auto peeled = itn::hi::split_trailing_punctuation(Words{".", "...", "\u0915?!", "\u0915\u0964", "", "ab,"});
    ASSERT_EQ(peeled.size(), 6u);
    EXPECT_EQ(peeled[0].text, "");
    EXPECT_EQ(peeled[0].mark, '.');
    EXPECT_EQ(peeled[1].text, "..");
    EXPECT_EQ(peeled[2].text, "\u0915?");
    EXPECT_EQ(peeled[2].mark, '!');
    EXPECT_EQ(peeled[3].text, "\u0915\u0964"); // the danda is no ASCII mark
    EXPECT_EQ(peeled[3].mark, std::nullopt);
    EXPECT_EQ(peeled[4].text, "");
    EXPECT_EQ(peeled[4].mark, std::nullopt);
    EXPECT_EQ(peeled[5].text, "ab");
    EXPECT_EQ(peeled[5].mark, ',');
}

TEST(WordTablesTest, GermanAndFrenchValues) {
    using namespace itn;
    for (const char* one : {"ein", "eine", "einer", "eins"}) EXPECT_EQ(*find_word(*de::cardinal::WORD_VALUES, one), 1u);
    EXPECT_EQ(*find_word(*de::cardinal::TENS_VALUES, "drei\u00DFig"), 30u);
    EXPECT_EQ(*find_word(*de::cardinal::TENS_VALUES, "dreissig"), 30u);
    EXPECT_EQ(de::cardinal::WORD_VALUES->size(), 23u);
    EXPECT_EQ(de::cardinal::TENS_VALUES->size(), 9u);
    EXPECT_EQ(de::cardinal::SCALE_VALUES->size(), 12u);
    EXPECT_TRUE(*find_word(*de::cardinal::SCALE_VALUES, "trillionen") == static_cast<unsigned __int128>(1'000'000'000'000'000'000));
    EXPECT_EQ(find_word(*de::cardinal::SCALE_VALUES, "Hundert"), nullptr);
    EXPECT_EQ(find_word(*de::cardinal::WORD_VALUES, "und"), nullptr);
    EXPECT_EQ(*find_word(*fr::cardinal::WORD_VALUES, "une"), 1u);
    EXPECT_EQ(*find_word(*fr::cardinal::TENS_VALUES, "huitante"), 80u);
    EXPECT_EQ(*find_word(*fr::cardinal::TENS_VALUES, "octante"), 80u);
    for (const char* missing : {"vingt", "dix-sept", "dix sept"}) {
        EXPECT_EQ(find_word(*fr::cardinal::WORD_VALUES, missing), nullptr);
        EXPECT_EQ(find_word(*fr::cardinal::TENS_VALUES, missing), nullptr);
    }
    EXPECT_EQ(fr::cardinal::WORD_VALUES->size(), 18u);
    EXPECT_EQ(fr::cardinal::SCALE_VALUES->size(), 13u);
}

TEST(WordTablesTest, FrenchOrdinalStems) {
    using itn::fr::ordinal::STEM_WORDS;
    using itn::fr::ordinal::stem_to_word;
    EXPECT_EQ(STEM_WORDS.size(), 21u);
    struct Case {
        const char* word;
        std::optional<std::string> result;
    };
    for (const auto& c : std::vector<Case>{{"cinqu", "cinq"},     {"neuv", "neuf"},           {"mill", "mille"},
                                           {"cinquant", "cinquante"}, {"quatre", "quatre"},   {"trente", "trente"},
                                           {"cinquante", "cinquante"}, {"cents", "cent"},     {"millions", "million"},
                                           {"milliards", "milliard"}, {"quatorze", "quatorze"}, {"deux", "deux"},
                                           {"et", "et"},              {"Cinqu", "Cinqu"},     {"", std::nullopt}})
        EXPECT_EQ(stem_to_word(c.word, STEM_WORDS), c.result) << c.word;
}

TEST(WordTablesTest, OrderedListsKeepTheirOrder) {
    using namespace itn;
    EXPECT_EQ(*de::cardinal::DIGIT_WORDS, (WordList{"null", "eins", "ein", "eine", "einer", "zwei", "drei", "vier",
                                                    "f\u00FCnf", "sechs", "sieben", "acht", "neun"}));
    EXPECT_EQ(es::cardinal::DIGIT_WORDS->size(), 11u);
    EXPECT_EQ((*es::cardinal::DIGIT_WORDS)[2], "una");
    EXPECT_EQ(de::whitelist::WHITELIST->size(), 11u);
    EXPECT_EQ(en::whitelist::WHITELIST->size(), 12u);
    EXPECT_EQ(en::whitelist::WHITELIST->front().second, "LGA 1150");
    EXPECT_EQ(en::whitelist::WHITELIST->back(), (std::pair<std::string_view, std::string_view>{"saint", "st."}));
    // "punto y coma" comes before "punto", so the whole name decides.
    const auto& punct = *es::spoken_punctuation::SPOKEN_PUNCTUATION;
    ASSERT_EQ(punct.size(), 7u);
    EXPECT_EQ(punct[3].first, "punto y coma");
    EXPECT_EQ(punct[6].first, "gui\u00F3n");
    EXPECT_TRUE(de::whitelist::is_phrase("das hei\u00DFt"));
    EXPECT_TRUE(en::whitelist::is_phrase("r t x"));
    EXPECT_FALSE(en::whitelist::is_phrase("the doctor"));
    EXPECT_TRUE(en::whitelist::is_whole_text_entry("c u d n n"));
    EXPECT_FALSE(en::whitelist::is_whole_text_entry("doctor"));
}

// Run as its own process by ctest, so this is the table's first use.
TEST(WordTablesTest, RacingFirstUsesBuildOnce) {
    std::latch start(2);
    std::vector<std::size_t> sizes(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            sizes[t] = itn::de::cardinal::DIGIT_WORDS->size();
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{13, 13}));
    EXPECT_EQ(itn::de::cardinal::DIGIT_WORDS.builds(), 1);

    // The same with a table of our own, whose builder counts and sees both threads arrive.
    static std::atomic<int> built{0};
    static const Lazy<WordTable<int>> table([] {
        ++built;
        return table_from<int>({{"a", 1}, {"b", 2}, {"a", 3}});
    });
    std::latch again(4);
    std::vector<std::thread> racers;
    std::atomic<int> complete{0};
    for (int t = 0; t < 4; ++t) {
        racers.emplace_back([&] {
            again.arrive_and_wait();
            if (table->size() == 2 && *find_word(*table, "a") == 3) ++complete;
        });
    }
    for (auto& th : racers) th.join();
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(complete.load(), 4);
}

} // namespace
