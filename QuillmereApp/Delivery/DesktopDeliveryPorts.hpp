#pragma once
#include <atomic>
#include <memory>

#include "Platform/Desktop/X11Session.hpp"
#include "QuillmereApp/Delivery/DeliveryPorts.hpp"

// The delivery interfaces on a Linux desktop: AT-SPI 2 for the fields, X11 for the windows and the
// paste shortcut. The clipboard is Qt's (QuillmereApp/UI).
namespace quillmere {

class AtspiAccessibilityPort final : public AccessibilityPort {
public:
    asio::awaitable<ElementRef> systemFocusedElement() override;
    asio::awaitable<std::optional<FocusedApplication>> systemFocusedApplication() override;
    asio::awaitable<ElementRef> focusedElementOfApplication(int32_t pid) override;
    asio::awaitable<int32_t> processIdentifier(ElementRef element) override;
    asio::awaitable<std::optional<std::string>> stringAttribute(ElementRef element, std::string name) override;
    asio::awaitable<std::optional<TextRange>> selectedTextRange(ElementRef element) override;
    asio::awaitable<bool> setSelectedText(ElementRef element, std::string text) override;
    asio::awaitable<bool> setValue(ElementRef element, std::string value) override;
    asio::awaitable<bool> setSelectedTextRange(ElementRef element, TextRange range) override;
};

class X11WorkspacePort final : public WorkspacePort {
public:
    explicit X11WorkspacePort(std::shared_ptr<quill::desktop::X11Session> session) : session_(std::move(session)) {}
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(int32_t pid) override;
    bool activate(int32_t pid, bool ignoringOtherApps) override;

private:
    std::shared_ptr<quill::desktop::X11Session> session_; // null without an X display
};

// targetPID and annotatedTap post through XTest (the first only while the target's window has the
// focus); hidTap would need a uinput keyboard, which this build does not create.
class DesktopKeyPoster final : public KeyPosterPort {
public:
    explicit DesktopKeyPoster(std::shared_ptr<quill::desktop::X11Session> session) : session_(std::move(session)) {}
    asio::awaitable<bool> postPasteShortcut(PasteDispatchMode mode, int32_t pid, bool terminal) override;

private:
    std::shared_ptr<quill::desktop::X11Session> session_;
};

// The AT-SPI bus's "IsEnabled" status as the accessibility permission, read again by refresh().
class AccessibilityBusStatus final : public PermissionsSnapshotSource {
public:
    asio::awaitable<void> refresh();
    PermissionsSnapshot currentSnapshot() override;

private:
    std::atomic<bool> enabled_{false};
};

} // namespace quillmere
