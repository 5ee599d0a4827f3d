#include "QuillmereApp/Services/Hotkeys/HotkeyRecorder.hpp"

namespace quillmere {

using quill::input::KeyEvent;
using quill::input::KeyEventType;

void HotkeyRecorder::beginRecording() { setRecording(true); }

void HotkeyRecorder::setRecording(bool recording) {
    if (recording_ == recording) return;
    recording_ = recording;
    if (recordingChanged) recordingChanged(recording);
}

bool HotkeyRecorder::keyPressed(std::uint32_t evdevCode) {
    const auto code = quill::input::virtualKeyCodeFromEvdev(evdevCode);
    if (!code) return recording_;
    return handle(quill::input::makeKeyEvent(held_, *code, true));
}

void HotkeyRecorder::keyReleased(std::uint32_t evdevCode) {
    const auto code = quill::input::virtualKeyCodeFromEvdev(evdevCode);
    if (code) handle(quill::input::makeKeyEvent(held_, *code, false));
}

void HotkeyRecorder::focusLost() {
    // Releases that happen elsewhere are never seen.
    held_.clear();
    setRecording(false);
}

bool HotkeyRecorder::handle(const KeyEvent& event) {
    switch (event.type) {
    case KeyEventType::keyDown: {
        if (event.keyCode == quill::input::vk::kEscape) {
            setRecording(false);
            if (clearFocus) clearFocus();
            return true;
        }
        if (!recording_) return true;
        const auto outcome = resolver_.resolveKeyDown(event.keyCode, event.modifierFlags);
        if (const auto* captured = std::get_if<HotkeyCaptured>(&outcome)) {
            capture(*captured);
        } else if (std::holds_alternative<HotkeyRejected>(outcome) && beep) {
            beep();
        }
        return true;
    }
    case KeyEventType::flagsChanged: {
        if (!recording_) return false;
        const auto outcome = resolver_.resolveFlagsChanged(event.keyCode, event.modifierFlags);
        if (const auto* captured = std::get_if<HotkeyCaptured>(&outcome)) {
            capture(*captured);
            return true;
        }
        return false;
    }
    case KeyEventType::keyUp:
        return false;
    }
    return false;
}

void HotkeyRecorder::capture(const HotkeyCaptured& captured) {
    if (onCapture) onCapture(captured.keyCode, captured.modifierFlags);
    setRecording(false);
    if (clearFocus) clearFocus();
}

} // namespace quillmere
