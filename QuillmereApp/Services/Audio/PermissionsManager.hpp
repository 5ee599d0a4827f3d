#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere {

// The two things dictation needs of the desktop: the microphone (granted when the sound server accepts
// our connection; there is no prompt) and accessibility (the desktop's assistive-technology switch,
// org.a11y.Status.IsEnabled on the session bus, which reading the focused field and typing need).
class PermissionsManager {
public:
    // `bus` may be null (no session bus): accessibility is then never granted.
    PermissionsManager(std::shared_ptr<quill::sound::SoundServer> sound, std::shared_ptr<quill::dbus::Connection> bus,
                       std::shared_ptr<quill::Clock> clock = quill::Clock::system());

    const uint64_t accessibilityPollIntervalNanoseconds = 250'000'000;
    const int accessibilityPollAttempts = 40;

    // True when the sound server accepts the connection; never prompts.
    asio::awaitable<bool> requestMicrophoneAccess();
    // Asked by the user: already on gives true at once; otherwise switches it on, then waits for it.
    asio::awaitable<bool> requestAccessibilityTrust();
    // Checks now and then up to 40 times every 250 ms.
    asio::awaitable<bool> waitForAccessibilityTrust();
    // Reads the switch (only reads) and remembers it for currentSnapshot.
    asio::awaitable<bool> isAccessibilityTrusted();

    // From what is known: never prompts, writes or waits.
    PermissionsSnapshot currentSnapshot() const;

private:
    std::shared_ptr<quill::sound::SoundServer> sound_;
    std::shared_ptr<quill::dbus::Connection> bus_;
    std::shared_ptr<quill::Clock> clock_;
    std::atomic<bool> accessibilityEnabled_{false};
};

} // namespace quillmere
