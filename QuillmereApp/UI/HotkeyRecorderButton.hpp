#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QPalette>
#include <QPushButton>

#include "QuillmereApp/Services/Hotkeys/HotkeyRecorder.hpp"

namespace quillmere {

// The shortcut recorder: click it, press the keys. Its key events (by scan code, so the physical key
// counts, not what the layout makes of it) and its focus loss drive a HotkeyRecorder; the button tracks
// held modifiers from their own presses and releases, because what Qt reports as modifiers on a
// modifier key's own event differs between X11 and Wayland. GUI thread only.
class HotkeyRecorderButton : public QPushButton {
public:
    explicit HotkeyRecorderButton(const QString& title, QWidget* parent = nullptr);

    // The captured key code and event flags (masked); recording has ended.
    std::function<void(std::uint16_t keyCode, std::uint64_t flags)> onCapture;
    // The host's "recording a shortcut now" state follows the button's.
    std::function<void(bool recording)> onRecordingChanged;
    // A refused combination (more than three keys); QApplication::beep unless the host replaces it.
    std::function<void()> beep;

    // The text shown while not recording.
    void setTitle(const QString& title);
    QString title() const { return title_; }
    bool isRecording() const { return recorder_.isRecording(); }
    // The host's binding: starting takes the keyboard focus, so the next keys reach the button.
    void setRecording(bool recording);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Hands a key event to the recorder; whether it was recording when the event came.
    bool feed(const QKeyEvent& event, bool pressed);
    void showState();

    HotkeyRecorder recorder_;
    QString title_;
    QPalette idlePalette_;
};

} // namespace quillmere
