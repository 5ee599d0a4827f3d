#include <gtest/gtest.h>

#include "Platform/Input/KeyCodes.hpp"

using namespace quill::input;

TEST(KeyCodes, MapsKnownKeysBothWays) {
    struct Case { std::uint16_t vk; std::uint32_t evdev; };
    const Case cases[] = {
        {0, 30} /* A */,         {6, 44} /* Z */,          {16, 21} /* Y */,        {40, 37} /* K */,
        {18, 2} /* 1 */,         {29, 11} /* 0 */,         {50, 41} /* ` */,        {10, 86} /* ISO key */,
        {36, 28} /* Return */,   {48, 15} /* Tab */,       {49, 57} /* Space */,    {51, 14} /* Backspace */,
        {53, 1} /* Escape */,    {117, 111} /* Delete */,  {114, 110} /* Insert */, {115, 102} /* Home */,
        {119, 107} /* End */,    {116, 104} /* PgUp */,    {121, 109} /* PgDn */,   {123, 105} /* Left */,
        {126, 103} /* Up */,     {122, 59} /* F1 */,       {100, 66} /* F8 */,      {111, 88} /* F12 */,
        {105, 183} /* F13 */,    {90, 190} /* F20 */,      {82, 82} /* KP0 */,      {76, 96} /* KP Enter */,
        {57, 58} /* Caps Lock */, {59, 29} /* Control_L */, {62, 97} /* Control_R */, {56, 42} /* Shift_L */,
        {60, 54} /* Shift_R */,  {58, 56} /* Alt_L */,     {61, 100} /* Alt_R */,   {55, 125} /* Super_L */,
        {54, 126} /* Super_R */,
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evdevFromVirtualKeyCode(c.vk), c.evdev) << "vk " << c.vk;
        EXPECT_EQ(virtualKeyCodeFromEvdev(c.evdev), c.vk) << "evdev " << c.evdev;
    }
}

TEST(KeyCodes, TableIsOneToOneAndFnHasNoLinuxKey) {
    for (std::uint32_t vk = 0; vk < 128; ++vk) {
        if (auto evdev = evdevFromVirtualKeyCode(static_cast<std::uint16_t>(vk))) {
            EXPECT_EQ(virtualKeyCodeFromEvdev(*evdev), vk) << vk;
        }
    }
    EXPECT_EQ(evdevFromVirtualKeyCode(vk::kFunction), std::nullopt);
    EXPECT_EQ(virtualKeyCodeFromEvdev(138), 114); // the Help key
    EXPECT_EQ(virtualKeyCodeFromEvdev(240), std::nullopt);
}

TEST(KeyCodes, EventsCarryHeldModifiersAndTheFunctionFlag) {
    HeldModifiers held;
    EXPECT_EQ(makeKeyEvent(held, vk::kLeftControl, true),
              (KeyEvent{KeyEventType::flagsChanged, vk::kLeftControl, kEventFlagControl}));
    EXPECT_EQ(makeKeyEvent(held, vk::kRightShift, true),
              (KeyEvent{KeyEventType::flagsChanged, vk::kRightShift, kEventFlagControl | kEventFlagShift}));
    EXPECT_EQ(makeKeyEvent(held, vk::kSpace, true),
              (KeyEvent{KeyEventType::keyDown, vk::kSpace, kEventFlagControl | kEventFlagShift}));
    EXPECT_EQ(makeKeyEvent(held, vk::kF8, true),
              (KeyEvent{KeyEventType::keyDown, vk::kF8, kEventFlagControl | kEventFlagShift | kEventFlagFunction}));
    // Left and right keys of one family: the flag stays while either is down.
    makeKeyEvent(held, vk::kRightControl, true);
    EXPECT_EQ(makeKeyEvent(held, vk::kLeftControl, false).modifierFlags, kEventFlagControl | kEventFlagShift);
    EXPECT_EQ(makeKeyEvent(held, vk::kRightControl, false).modifierFlags, kEventFlagShift);
    EXPECT_EQ(makeKeyEvent(held, vk::kSpace, false), (KeyEvent{KeyEventType::keyUp, vk::kSpace, kEventFlagShift}));
    EXPECT_EQ(makeKeyEvent(held, vk::kCapsLock, true).type, KeyEventType::flagsChanged);
    EXPECT_EQ(makeKeyEvent(held, vk::kRightShift, false).modifierFlags, 0u);
}
