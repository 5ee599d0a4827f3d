#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinNumberNormalizer.hpp"

using brooksound::MandarinNumberNormalizer;

TEST(MandarinNumberNormalizer, ReadsDatesTimesMoneyAndNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024年12月", "二零二四年十二月"},
        {"1999年", "一九九九年"},
        {"10:05", "十点五分"},
        {"12:00", "十二点零分"},
        {"08:05:09", "八点五分九秒"},
        {"¥12.50", "十二点五元"},
        {"￥3", "三元"},
        {"$0.99", "零点九九美元"},
        {"€5", "五欧元"},
        {"£2.5", "二点五英镑"},
        {"5.00", "五"},
        {"5.01", "五点零一"},
        {"50%", "百分之五十"},
        {"3/4", "四分之三"},
        {"10", "十"},
        {"15", "十五"},
        {"110", "一百一十"},
        {"101", "一百零一"},
        {"1010", "一千零一十"},
        {"1005", "一千零五"},
        {"1500", "一千五百"},
        {"10500", "一万零五百"},
        {"100010", "十万零一十"},
        {"100000001", "一亿零一"},
        {"100001000", "一亿一千"},
        {"20000", "二万"},
        {"0", "零"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"99999999999999999999", "99999999999999999999"},  // beyond 64 bits: left in digits
        {"１２", "１２"},                                    // full-width digits do not parse
        {"１２.５", "一二点五"},                             // but a decimal reads them digit by digit
        {"10：05", "十：五"},
        {"50％", "五十％"},
        {"我有3个苹果", "我有三个苹果"},
        {"没有数字。", "没有数字。"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizer, ReadersOnTheirOwn) {
    EXPECT_EQ(MandarinNumberNormalizer::readDigits("2024"), "二零二四");
    EXPECT_EQ(MandarinNumberNormalizer::readDigits("-1.5x"), "负一点五");
    EXPECT_EQ(MandarinNumberNormalizer::readInteger("-12"), "负十二");
    EXPECT_EQ(MandarinNumberNormalizer::readInteger("abc"), "abc");
    EXPECT_EQ(MandarinNumberNormalizer::readCardinal(INT64_MIN), "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(MandarinNumberNormalizer::readDecimal("3.10"), "三点一");
    EXPECT_EQ(MandarinNumberNormalizer::readDecimal("7."), "七");
    const std::vector<std::tuple<int, bool, std::string>> groups{
        {0, true, ""}, {7, true, "七"}, {12, true, "十二"}, {12, false, "一十二"}, {99, true, "九十九"},
        {100, true, "一百"}, {105, true, "一百零五"}, {150, true, "一百五十"}, {1000, true, "一千"},
        {1050, true, "一千零五十"}, {2222, true, "二千二百二十二"},
    };
    for (const auto& [group, leading, expected] : groups)
        EXPECT_EQ(MandarinNumberNormalizer::readGroup(group, leading), expected) << group << " " << leading;
}
