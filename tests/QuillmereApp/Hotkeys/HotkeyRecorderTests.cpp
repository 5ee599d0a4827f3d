#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Input/KeyboardLayout.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyDisplayNames.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyRecorder.hpp"

using namespace quillmere;
using namespace quill::input;

namespace {

// evdev codes
constexpr std::uint32_t kCtrlL = 29, kShiftL = 42, kAltL = 56, kSuperR = 126, kK = 37, kEsc = 1, kSpace = 57;

class HotkeyRecorderTest : public ::testing::Test {
protected:
    HotkeyRecorderTest() {
        recorder.onCapture = [this](std::uint16_t code, std::uint64_t flags) { captures.push_back({code, flags}); };
        recorder.beep = [this] { ++beeps; };
        recorder.clearFocus = [this] { ++focusCleared; };
        recorder.beginRecording();
    }

    HotkeyRecorder recorder;
    std::vector<HotkeyCaptured> captures;
    int beeps = 0;
    int focusCleared = 0;
};

} // namespace

TEST_F(HotkeyRecorderTest, ControlShiftKCaptures) {
    EXPECT_EQ(recorder.title("Set"), "Type shortcut...");
    recorder.keyPressed(kCtrlL);
    recorder.keyPressed(kShiftL);
    EXPECT_TRUE(captures.empty());
    EXPECT_TRUE(recorder.keyPressed(kK));
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0], (HotkeyCaptured{40, 0x60000}));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.title("Set"), "Set");
    EXPECT_EQ(focusCleared, 1);
    const auto us = KeyboardLayout::fromNames({.layout = "us"});
    EXPECT_EQ(hotkeyShortcutDisplayText(40, 0x60000, us.get()), "Control+Shift+K");
}

TEST_F(HotkeyRecorderTest, FourKeysBeepAndKeepRecording) {
    recorder.keyPressed(kCtrlL);
    recorder.keyPressed(kAltL);
    recorder.keyPressed(kShiftL);
    recorder.keyPressed(kK);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(captures.empty());
    EXPECT_TRUE(recorder.isRecording());
    recorder.keyReleased(kK);
    recorder.keyReleased(kAltL);
    recorder.keyPressed(kK);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0], (HotkeyCaptured{40, 0x60000}));
}

TEST_F(HotkeyRecorderTest, ModifierAloneCapturesOnRelease) {
    recorder.keyPressed(kSuperR);
    EXPECT_TRUE(captures.empty());
    recorder.keyReleased(kSuperR);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0], (HotkeyCaptured{54, 0x100000}));
    EXPECT_EQ(hotkeyShortcutDisplayText(54, 0x100000), "Right Command");
}

TEST_F(HotkeyRecorderTest, TwoModifiersCaptureTheOneReleasedLast) {
    recorder.keyPressed(kShiftL);
    recorder.keyPressed(kSuperR);
    recorder.keyReleased(kShiftL);
    EXPECT_TRUE(captures.empty());
    recorder.keyReleased(kSuperR);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0], (HotkeyCaptured{54, 0x100000}));

    recorder.beginRecording();
    recorder.keyPressed(kShiftL);
    recorder.keyPressed(kSuperR);
    recorder.keyReleased(kSuperR);
    recorder.keyReleased(kShiftL);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1], (HotkeyCaptured{56, 0x20000}));
}

TEST_F(HotkeyRecorderTest, EscapeAndFocusLossEndWithoutCapture) {
    recorder.keyPressed(kCtrlL);
    recorder.keyPressed(kEsc);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(focusCleared, 1);
    // Not recording: keys are taken and do nothing.
    EXPECT_TRUE(recorder.keyPressed(kSpace));
    recorder.keyReleased(kCtrlL);

    recorder.beginRecording();
    recorder.keyPressed(kShiftL);
    recorder.focusLost();
    EXPECT_FALSE(recorder.isRecording());
    // The Shift release happened elsewhere; a later Space counts alone.
    recorder.beginRecording();
    recorder.keyPressed(kSpace);
    EXPECT_EQ(captures, (std::vector<HotkeyCaptured>{{49, 0}}));
}

TEST(HotkeyCaptureResolver, Rules) {
    const HotkeyCaptureResolver r;
    EXPECT_EQ(r.resolveKeyDown(54, 0x100000), HotkeyCaptureOutcome{HotkeyIgnored{}});
    EXPECT_EQ(r.resolveKeyDown(100, 0x800000 | 0x10000), HotkeyCaptureOutcome(HotkeyCaptured{100, 0x800000}));
    EXPECT_EQ(r.resolveKeyDown(100, 0x800000 | 0x40000 | 0x20000),
              HotkeyCaptureOutcome(HotkeyRejected{"Use 1-3 keys only."}));
    EXPECT_EQ(r.resolveFlagsChanged(56, 0x20000), HotkeyCaptureOutcome{HotkeyIgnored{}});
    EXPECT_EQ(r.resolveFlagsChanged(57, 0x10000), HotkeyCaptureOutcome{HotkeyIgnored{}});
    EXPECT_EQ(r.resolveFlagsChanged(61, 0), HotkeyCaptureOutcome(HotkeyCaptured{61, 0x80000}));
    EXPECT_EQ(HotkeyCaptureResolver::modifierCount(0x9E0000 | 0x10000), 5);
}

TEST(HotkeyDisplayNames, NamesByRule) {
    const auto us = KeyboardLayout::fromNames({.layout = "us"});
    const auto de = KeyboardLayout::fromNames({.layout = "de"});
    ASSERT_TRUE(us && de);
    EXPECT_EQ(hotkeyModifierDisplayNames(0x100000 | 0x40000), (std::vector<std::string>{"Control", "Command"}));
    EXPECT_EQ(hotkeyModifierDisplayNames(0x9E0000),
              (std::vector<std::string>{"Control", "Option", "Shift", "Command", "Fn"}));
    EXPECT_TRUE(hotkeyModifierDisplayNames(0x10000).empty());
    EXPECT_EQ(hotkeyKeyDisplayName(6, us.get()), "Z");
    EXPECT_EQ(hotkeyKeyDisplayName(6, de.get()), "Y");
    EXPECT_EQ(hotkeyKeyDisplayName(16, us.get()), "Y");
    EXPECT_EQ(hotkeyKeyDisplayName(16, de.get()), "Z");
    EXPECT_EQ(hotkeyKeyDisplayName(27, de.get()), "SS"); // ß in upper case
    EXPECT_EQ(hotkeyKeyDisplayName(49, de.get()), "Space");
    EXPECT_EQ(hotkeyKeyDisplayName(100, us.get()), "Key 100"); // F8 types nothing
    EXPECT_EQ(hotkeyKeyDisplayName(63, us.get()), "Fn");
    EXPECT_EQ(hotkeyKeyDisplayName(300, us.get()), "Key 300");

    struct Case { std::uint16_t code; std::uint64_t flags; const char* text; };
    const Case cases[] = {
        {55, 0x100000, "Left Command"},
        {55, 0x100000 | 0x10000, "Left Command"},
        {55, 0x140000, "Control+Command+Left Command"},
        {61, 0x100000, "Command+Right Option"},
        {49, 0, "Space"},
        {100, 0x800000, "Fn+Key 100"},
        {0, 0x80000, "Option+A"},
    };
    for (const auto& c : cases) EXPECT_EQ(hotkeyShortcutDisplayText(c.code, c.flags, us.get()), c.text) << c.text;
}
