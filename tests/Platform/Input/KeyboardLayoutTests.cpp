#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Input/KeyboardLayout.hpp"
#include "Support/TempDir.hpp"

using quill::input::KeyboardLayout;

TEST(KeyboardLayout, CharactersFollowTheLayout) {
    const auto us = KeyboardLayout::fromNames({.layout = "us"});
    const auto de = KeyboardLayout::fromNames({.layout = "de"});
    ASSERT_TRUE(us && de);
    EXPECT_EQ(us->character(44), u'z');
    EXPECT_EQ(de->character(44), u'y');
    EXPECT_EQ(us->character(21), u'y');
    EXPECT_EQ(de->character(21), u'z');
    EXPECT_EQ(de->character(12), u'ß');
    // Keys that type no printable text.
    EXPECT_EQ(us->character(1), std::nullopt);  // Escape
    EXPECT_EQ(us->character(28), std::nullopt); // Return
    EXPECT_EQ(us->character(29), std::nullopt); // Control
    EXPECT_EQ(us->keysymName(57), "space");
    EXPECT_EQ(us->keysymName(66), "F8");
    EXPECT_EQ(us->keysymName(126), "Super_R");
}

TEST(KeyboardLayout, SystemNamesFromEnvironmentThenFile) {
    quill::testing::TempDir dir;
    const auto file = dir / "keyboard";
    std::ofstream(file) << "# comment\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\nXKBVARIANT=\"nodeadkeys\"\nXKBOPTIONS=\"\"\n";
    {
        quill::testing::ScopedEnv unset("XKB_DEFAULT_LAYOUT", nullptr);
        const auto names = KeyboardLayout::systemNames(file.string());
        ASSERT_TRUE(names);
        EXPECT_EQ(names->model, "pc105");
        EXPECT_EQ(names->layout, "de");
        EXPECT_EQ(names->variant, "nodeadkeys");
        EXPECT_EQ(KeyboardLayout::systemNames((dir / "missing").string()), std::nullopt);
    }
    quill::testing::ScopedEnv layout("XKB_DEFAULT_LAYOUT", std::string("fr"));
    const auto names = KeyboardLayout::systemNames(file.string());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->layout, "fr");
    EXPECT_EQ(names->variant, "");
}
