#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

// The small interfaces the delivery service works through: the accessibility tree, the running
// applications, the clipboard and the paste shortcut. The desktop supplies the real ones; tests fakes.
namespace quillmere {

// A reference to one accessible object of another application. Two references are the same element
// when `isSameElement` says so (same bus name and object path on AT-SPI).
class AccessibilityElement {
public:
    virtual ~AccessibilityElement() = default;
    virtual bool isSameElement(const AccessibilityElement& other) const = 0;
};
using ElementRef = std::shared_ptr<const AccessibilityElement>;

bool sameElement(const ElementRef& a, const ElementRef& b);

// Offsets and lengths in UTF-16 units, as the field's text is counted here.
struct TextRange {
    int64_t location = 0;
    int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Every call may block on another process; implementations keep callers off their own threads.
class AccessibilityPort {
public:
    virtual ~AccessibilityPort() = default;

    struct FocusedApplication {
        int32_t pid = 0; // 0 when unknown
        ElementRef focusedElement;
    };

    // The element that has the keyboard focus system-wide, or null.
    virtual asio::awaitable<ElementRef> systemFocusedElement() = 0;
    // The application that has the focus, with its focused element (null when unreadable).
    virtual asio::awaitable<std::optional<FocusedApplication>> systemFocusedApplication() = 0;
    // The focused element inside the application of a process, or null.
    virtual asio::awaitable<ElementRef> focusedElementOfApplication(int32_t pid) = 0;

    // The process id the element reports, 0 when none.
    virtual asio::awaitable<int32_t> processIdentifier(ElementRef element) = 0;
    // "AXRole", "AXSubrole", "AXIdentifier", "AXValue", "AXTitle", "AXDescription"; none when missing.
    virtual asio::awaitable<std::optional<std::string>> stringAttribute(ElementRef element, std::string name) = 0;
    virtual asio::awaitable<std::optional<TextRange>> selectedTextRange(ElementRef element) = 0;

    // Writes; true when the object accepted them.
    virtual asio::awaitable<bool> setSelectedText(ElementRef element, std::string text) = 0;
    virtual asio::awaitable<bool> setValue(ElementRef element, std::string value) = 0;
    virtual asio::awaitable<bool> setSelectedTextRange(ElementRef element, TextRange range) = 0;
};

struct RunningApplication {
    int32_t pid = 0;
    std::optional<std::string> bundleIdentifier; // desktop-entry id, else the lower-cased WM_CLASS class
    std::optional<std::string> localizedName;
    // The window's class where the desktop has one (X11 WM_CLASS, lower-cased): a terminal's class
    // names it even when its desktop entry has a distribution's id ("debian-xterm").
    std::optional<std::string> windowClass;
};

// The running applications and which one is in front. Called on the main thread.
class WorkspacePort {
public:
    virtual ~WorkspacePort() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::optional<RunningApplication> runningApplication(int32_t pid) = 0;
    // Brings the application's window to the front; false when it has none.
    virtual bool activate(int32_t pid, bool ignoringOtherApps) = 0;
};

// One clipboard entry: each offered format with its data, in the owner's order.
using PasteboardItem = std::vector<std::pair<std::string, std::string>>;

class PasteboardPort {
public:
    virtual ~PasteboardPort() = default;
    virtual asio::awaitable<std::vector<PasteboardItem>> snapshot() = 0;
    // Clears the clipboard and puts plain text on it; false when we do not own it afterwards.
    virtual asio::awaitable<bool> writeString(std::string text) = 0;
    // Raised by every write, ours or another owner's.
    virtual asio::awaitable<int64_t> changeCount() = 0;
    // Clears the clipboard, then writes the items back (nothing when empty).
    virtual asio::awaitable<void> replaceContents(std::vector<PasteboardItem> items) = 0;
};

enum class PasteDispatchMode { targetPID, annotatedTap, hidTap };
const char* pasteDispatchModeName(PasteDispatchMode mode);

class KeyPosterPort {
public:
    virtual ~KeyPosterPort() = default;
    // Posts the paste shortcut (Ctrl+V, Ctrl+Shift+V for terminals) by one path. False when the path
    // does not exist here or its events cannot be created; nothing was posted then.
    virtual asio::awaitable<bool> postPasteShortcut(PasteDispatchMode mode, int32_t pid, bool terminal) = 0;
};

// The permissions manager's current answers; read on the main thread.
class PermissionsSnapshotSource {
public:
    virtual ~PermissionsSnapshotSource() = default;
    virtual PermissionsSnapshot currentSnapshot() = 0;
};

} // namespace quillmere
