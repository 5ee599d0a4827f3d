#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace quill::dbus {
class Connection;
}

namespace quill::desktop {

// Keystrokes on Wayland, where no client may inject keys into another: the desktop's RemoteDesktop
// portal with a keyboard-only session. Starting the session may ask the user, so it is started ahead
// of time (prepare) and kept; with portal version 2 it is persistent and its restore token spares the
// next start the question.
class RemoteDesktopKeyboard {
public:
    static constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
    static constexpr std::uint32_t kKeyboardDevice = 1;
    static constexpr std::uint32_t kPersistUntilRevoked = 2;

    // Where the restore token lives between runs. The token lets a program start the session without
    // asking, so it is kept with the user's secrets.
    struct TokenStore {
        std::function<std::optional<std::string>()> load;
        std::function<void(const std::string&)> save;
    };
    // The Secret Service item "remote-desktop-restore-token" of "com.larkwell.quillmere.portal";
    // an unreachable store keeps nothing.
    static TokenStore secretServiceTokenStore();

    RemoteDesktopKeyboard(std::shared_ptr<dbus::Connection> bus, TokenStore tokens);
    ~RemoteDesktopKeyboard();
    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    // Starts the keyboard session unless one runs; true once it runs. Calls made while a start is under
    // way share it.
    asio::awaitable<bool> prepare();
    // Control+V, or Control+Shift+V for a terminal, pressed and released through the session (started
    // first when needed). False without a session or when the desktop refuses the keys.
    asio::awaitable<bool> postPasteShortcut(bool terminal);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quill::desktop
