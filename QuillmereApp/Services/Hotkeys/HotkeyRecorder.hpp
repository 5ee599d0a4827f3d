#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Input/KeyCodes.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyCaptureResolver.hpp"

namespace quillmere {

// The shortcut recorder's behaviour, apart from any toolkit: the button feeds it the evdev codes of
// its key presses and releases and its focus changes, and shows `title`. Main thread only.
class HotkeyRecorder {
public:
    static constexpr const char* kRecordingTitle = "Type shortcut...";

    // Called with the captured key code and event flags (masked); recording has ended.
    std::function<void(std::uint16_t keyCode, std::uint64_t flags)> onCapture;
    // A refused combination; recording goes on.
    std::function<void()> beep;
    // The button gives up the keyboard focus (after a capture or Escape).
    std::function<void()> clearFocus;
    // The recording state changed (the host's binding).
    std::function<void(bool recording)> recordingChanged;

    bool isRecording() const { return recording_; }
    // The button was clicked: recording starts and the button takes the focus.
    void beginRecording();
    // The host set its binding.
    void setRecording(bool recording);

    // Returns true when the event was taken by the recorder.
    bool keyPressed(std::uint32_t evdevCode);
    void keyReleased(std::uint32_t evdevCode);
    void focusLost();

    std::string title(const std::string& idleTitle) const { return recording_ ? kRecordingTitle : idleTitle; }

private:
    bool handle(const quill::input::KeyEvent& event);
    void capture(const HotkeyCaptured& captured);

    bool recording_ = false;
    quill::input::HeldModifiers held_;
    HotkeyCaptureResolver resolver_;
};

} // namespace quillmere
