// The shortcut recorder button in a real Qt window on a private Xvfb, keys pressed through XTest, so
// the scan codes are the ones the X server hands to Qt.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "Platform/Input/KeyboardLayout.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyDisplayNames.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "Support/XvfbServer.hpp"

using namespace quillmere;
using quill::testing::XTestKeyboard;
using quill::testing::XvfbEnvironment;

namespace {

[[maybe_unused]] auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// evdev codes
constexpr std::uint32_t kCtrlL = 29, kShiftL = 42, kAltL = 56, kSuperR = 126, kK = 37, kEsc = 1, kSpace = 57;

struct Captured {
    std::uint16_t keyCode;
    std::uint64_t flags;
    friend bool operator==(const Captured&, const Captured&) = default;
};

bool processUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Counts the key events Qt delivers, so a test waits for each XTest key to arrive rather than guessing.
class KeyEventCounter : public QObject {
public:
    int seen = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each key event reaches the window once, whichever widget (if any) has the focus.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType())
            ++seen;
        return false;
    }
};

class HotkeyRecorderButtonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(XvfbEnvironment::server(), nullptr) << "Xvfb did not start";
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "hotkey_recorder_button_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override {
        keyboard = std::make_unique<XTestKeyboard>(XvfbEnvironment::server()->display());
        ASSERT_TRUE(keyboard->ok());
        qApp->installEventFilter(&keys);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        button = new HotkeyRecorderButton("Record Shortcut");
        other = new QLineEdit();
        layout->addWidget(button);
        layout->addWidget(other);
        // A host as the settings pages are: it shows the captured shortcut as the new title.
        button->onCapture = [this](std::uint16_t code, std::uint64_t flags) {
            captures.push_back({code, flags});
            button->setTitle(QString::fromStdString(hotkeyShortcutDisplayText(code, flags, us.get())));
        };
        button->beep = [this] { ++beeps; };
        window->show();
        window->activateWindow();
        ASSERT_TRUE(processUntil([this] {
            if (!window->isActiveWindow()) window->activateWindow();
            return window->isActiveWindow();
        })) << "the window never became active";
    }

    void TearDown() override {
        // Nothing stays held for the next test.
        for (auto code : {kCtrlL, kShiftL, kAltL, kSuperR, kK}) keyboard->release(code);
        window.reset();
        QCoreApplication::processEvents();
        qApp->removeEventFilter(&keys);
    }

    void startRecording() {
        button->click();
        ASSERT_TRUE(processUntil([this] { return button->hasFocus(); }));
        ASSERT_TRUE(button->isRecording());
    }
    // XTest's events are in the server once XSync returns; Qt reads them on a later turn.
    void press(std::uint32_t code) {
        const int before = keys.seen;
        keyboard->press(code);
        ASSERT_TRUE(processUntil([&] { return keys.seen > before; })) << "key " << code << " never arrived";
    }
    void release(std::uint32_t code) {
        const int before = keys.seen;
        keyboard->release(code);
        ASSERT_TRUE(processUntil([&] { return keys.seen > before; })) << "key " << code << " never arrived";
    }

    std::shared_ptr<const quill::input::KeyboardLayout> us = quill::input::KeyboardLayout::fromNames({.layout = "us"});
    KeyEventCounter keys;
    std::unique_ptr<XTestKeyboard> keyboard;
    std::unique_ptr<QWidget> window;
    HotkeyRecorderButton* button = nullptr;
    QLineEdit* other = nullptr;
    std::vector<Captured> captures;
    int beeps = 0;
};

} // namespace

TEST_F(HotkeyRecorderButtonTest, ControlShiftKCapturesAndShowsTheShortcut) {
    EXPECT_EQ(button->text(), "Record Shortcut");
    startRecording();
    EXPECT_EQ(button->text(), "Type shortcut...");
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), button->palette().color(QPalette::Highlight));
    press(kCtrlL);
    press(kShiftL);
    EXPECT_TRUE(captures.empty());
    press(kK);
    ASSERT_TRUE(processUntil([this] { return !captures.empty(); }));
    EXPECT_EQ(captures, (std::vector<Captured>{{40, 0x60000}}));
    EXPECT_FALSE(button->isRecording());
    EXPECT_FALSE(button->hasFocus());
    EXPECT_EQ(button->text(), "Control+Shift+K");
    EXPECT_NE(button->palette().color(QPalette::ButtonText), button->palette().color(QPalette::Highlight));
}

TEST_F(HotkeyRecorderButtonTest, FourKeysBeepAndRecordingGoesOn) {
    startRecording();
    press(kCtrlL);
    press(kAltL);
    press(kShiftL);
    press(kK);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(captures.empty());
    EXPECT_TRUE(button->isRecording());
    EXPECT_EQ(button->text(), "Type shortcut...");
    release(kK);
    release(kAltL);
    press(kK);
    EXPECT_EQ(captures, (std::vector<Captured>{{40, 0x60000}}));
}

TEST_F(HotkeyRecorderButtonTest, RightSuperAloneCapturesOnRelease) {
    startRecording();
    press(kSuperR);
    EXPECT_TRUE(captures.empty());
    release(kSuperR);
    EXPECT_EQ(captures, (std::vector<Captured>{{54, 0x100000}}));
    EXPECT_EQ(button->text(), "Right Command");
}

TEST_F(HotkeyRecorderButtonTest, ShiftAndRightSuperCaptureTheKeyReleasedLast) {
    startRecording();
    press(kShiftL);
    press(kSuperR);
    release(kSuperR);
    EXPECT_TRUE(captures.empty());
    release(kShiftL);
    EXPECT_EQ(captures, (std::vector<Captured>{{56, 0x20000}}));
    EXPECT_EQ(button->text(), "Left Shift");
}

TEST_F(HotkeyRecorderButtonTest, EscapeEndsRecordingWithoutCapture) {
    std::vector<bool> states;
    button->onRecordingChanged = [&states](bool recording) { states.push_back(recording); };
    startRecording();
    press(kEsc);
    release(kEsc);
    EXPECT_FALSE(button->isRecording());
    EXPECT_FALSE(button->hasFocus());
    EXPECT_EQ(button->text(), "Record Shortcut");
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(HotkeyRecorderButtonTest, FocusLossEndsRecordingAndForgetsHeldKeys) {
    startRecording();
    press(kShiftL);
    other->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(processUntil([this] { return other->hasFocus(); }));
    EXPECT_FALSE(button->isRecording());
    EXPECT_EQ(button->text(), "Record Shortcut");
    // Shift is released while another widget has the keys; the next recording never saw it held.
    release(kShiftL);
    startRecording();
    press(kSpace);
    EXPECT_EQ(captures, (std::vector<Captured>{{49, 0}}));
    EXPECT_EQ(button->text(), "Space");
}

TEST_F(HotkeyRecorderButtonTest, SpaceOnTheIdleButtonStartsRecording) {
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processUntil([this] { return button->hasFocus(); }));
    press(kSpace);
    release(kSpace);
    EXPECT_TRUE(button->isRecording());
    EXPECT_TRUE(captures.empty());
}
