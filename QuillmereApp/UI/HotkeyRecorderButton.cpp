#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"

#include <optional>

#include <QApplication>
#include <QKeyEvent>

namespace quillmere {

namespace {

// X11 and Wayland both report the xkb keycode, which is the evdev code plus 8.
std::optional<std::uint32_t> evdevCodeOf(const QKeyEvent& event) {
    const auto scanCode = event.nativeScanCode();
    if (scanCode < 8) return std::nullopt;
    return scanCode - 8;
}

} // namespace

HotkeyRecorderButton::HotkeyRecorderButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent), title_(title), idlePalette_(palette()) {
    setFocusPolicy(Qt::StrongFocus);
    beep = [] { QApplication::beep(); };
    recorder_.onCapture = [this](std::uint16_t keyCode, std::uint64_t flags) {
        if (onCapture) onCapture(keyCode, flags);
    };
    recorder_.beep = [this] {
        if (beep) beep();
    };
    recorder_.clearFocus = [this] { clearFocus(); };
    recorder_.recordingChanged = [this](bool recording) {
        showState();
        if (onRecordingChanged) onRecordingChanged(recording);
    };
    QObject::connect(this, &QPushButton::clicked, this, [this] { setRecording(true); });
}

void HotkeyRecorderButton::setTitle(const QString& title) {
    title_ = title;
    showState();
}

void HotkeyRecorderButton::setRecording(bool recording) {
    if (recording) {
        recorder_.beginRecording();
        setFocus(Qt::OtherFocusReason);
    } else {
        recorder_.setRecording(false);
    }
}

void HotkeyRecorderButton::showState() {
    if (recorder_.isRecording()) {
        setText(QString::fromUtf8(HotkeyRecorder::kRecordingTitle));
        QPalette tinted = idlePalette_;
        tinted.setColor(QPalette::ButtonText, idlePalette_.color(QPalette::Highlight));
        setPalette(tinted);
    } else {
        setText(title_);
        setPalette(idlePalette_);
    }
    update();
}

bool HotkeyRecorderButton::feed(const QKeyEvent& event, bool pressed) {
    const bool recording = recorder_.isRecording();
    // A held key repeats; the recorder decides on the first press only.
    if (!event.isAutoRepeat()) {
        if (const auto code = evdevCodeOf(event)) {
            if (pressed) recorder_.keyPressed(*code);
            else recorder_.keyReleased(*code);
        }
    }
    return recording;
}

void HotkeyRecorderButton::keyPressEvent(QKeyEvent* event) {
    // While idle the button works as a button: Space starts recording.
    if (feed(*event, true)) event->accept();
    else QPushButton::keyPressEvent(event);
}

void HotkeyRecorderButton::keyReleaseEvent(QKeyEvent* event) {
    if (feed(*event, false)) event->accept();
    else QPushButton::keyReleaseEvent(event);
}

void HotkeyRecorderButton::focusOutEvent(QFocusEvent* event) {
    recorder_.focusLost();
    QPushButton::focusOutEvent(event);
}

} // namespace quillmere
