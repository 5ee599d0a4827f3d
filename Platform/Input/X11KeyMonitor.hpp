#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Input/KeyEventMonitor.hpp"

namespace quill::input {

// Watches every key press and release of an X display through XInput2 raw events on the root
// window. Raw events are passive: nothing is grabbed or consumed, so other clients (our own
// windows included) still get their keys, and one monitor sees them all exactly once. The
// connection never grabs keys itself: a grabbing connection loses the raw release of its grab.
// Events are read on a thread of the monitor's own and handed to `keyEvent` on the main executor.
class X11KeyMonitor final : public KeyEventMonitor {
public:
    // None when the display cannot be opened or lacks XInput 2.2.
    static std::unique_ptr<X11KeyMonitor> open(const std::string& displayName, KeyEventHandlers handlers);
    ~X11KeyMonitor() override;
    static bool displayReachable(const std::string& displayName);

    const char* backendName() const override { return "x11"; }

private:
    struct Connection;
    X11KeyMonitor(std::unique_ptr<Connection> connection, KeyEventHandlers handlers);
    void run();

    std::unique_ptr<Connection> connection_;
    KeyEventHandlers handlers_;
    std::thread thread_;
};

} // namespace quill::input
