#include <gtest/gtest.h>

#include "Platform/Desktop/TextOffsets.hpp"

using namespace quill::desktop;

namespace {

// "a", grinning face (two UTF-16 units), "e" + combining acute (two code points), "b".
const std::string kText = "a\U0001F600e\u0301b";

TEST(TextOffsets, Lengths) {
    EXPECT_EQ(utf16Length(kText), 6);
    EXPECT_EQ(codePointLength(kText), 5);
    EXPECT_EQ(utf16Length(""), 0);
}

TEST(TextOffsets, Utf16AndCodePointsBothWays) {
    struct Case {
        int64_t utf16, codePoints;
    } cases[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToCodePoints(kText, c.utf16), c.codePoints) << c.utf16;
        EXPECT_EQ(codePointsToUtf16(kText, c.codePoints), c.utf16) << c.codePoints;
    }
    // Past the end is clamped.
    EXPECT_EQ(utf16ToCodePoints(kText, 99), 5);
    EXPECT_EQ(codePointsToUtf16(kText, 99), 6);
}

TEST(TextOffsets, OffsetInsideASurrogatePairIsWidened) {
    // 2 falls between the two halves of the emoji.
    EXPECT_EQ(utf16ToCodePoints(kText, 2, false), 1);
    EXPECT_EQ(utf16ToCodePoints(kText, 2, true), 2);
    EXPECT_EQ(utf16CharacterBoundary(kText, 2, false), 1);
    EXPECT_EQ(utf16CharacterBoundary(kText, 2, true), 3);
    EXPECT_EQ(utf16CharacterBoundary(kText, 4, true), 4) << "a combining mark is its own code point";
}

TEST(TextOffsets, ToolkitUnits) {
    // Qt counts UTF-16 units: offsets pass unchanged, but never split a pair.
    EXPECT_EQ(toToolkitOffset(kText, 3, OffsetUnit::utf16), 3);
    EXPECT_EQ(toToolkitOffset(kText, 2, OffsetUnit::utf16), 1);
    EXPECT_EQ(fromToolkitOffset(kText, 3, OffsetUnit::utf16), 3);
    // GTK counts code points.
    EXPECT_EQ(toToolkitOffset(kText, 3, OffsetUnit::codePoint), 2);
    EXPECT_EQ(fromToolkitOffset(kText, 2, OffsetUnit::codePoint), 3);
    EXPECT_EQ(fromToolkitOffset(kText, -1, OffsetUnit::codePoint), 0);
}

} // namespace
