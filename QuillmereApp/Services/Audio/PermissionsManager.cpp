#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"

#include "Platform/Concurrency/Cancellation.hpp"

namespace quillmere {

namespace {
constexpr const char* kA11yBus = "org.a11y.Bus";
constexpr const char* kA11yPath = "/org/a11y/bus";
constexpr const char* kA11yStatus = "org.a11y.Status";
} // namespace

PermissionsManager::PermissionsManager(std::shared_ptr<quill::sound::SoundServer> sound,
                                       std::shared_ptr<quill::dbus::Connection> bus, std::shared_ptr<quill::Clock> clock)
    : sound_(std::move(sound)), bus_(std::move(bus)), clock_(std::move(clock)) {}

asio::awaitable<bool> PermissionsManager::requestMicrophoneAccess() { co_return co_await sound_->synchronize(); }

asio::awaitable<bool> PermissionsManager::isAccessibilityTrusted() {
    bool enabled = false;
    if (bus_) {
        try {
            const auto value = co_await bus_->getProperty(kA11yBus, kA11yPath, kA11yStatus, "IsEnabled");
            enabled = value.type() == 'b' && value.asBool();
        } catch (const quill::dbus::DBusError&) {
            // No accessibility bus on this desktop: not trusted.
        }
    }
    accessibilityEnabled_ = enabled;
    co_return enabled;
}

asio::awaitable<bool> PermissionsManager::requestAccessibilityTrust() {
    if (co_await isAccessibilityTrusted()) co_return true;
    if (bus_) {
        // The user asked for it: switch assistive technologies on (it persists in the desktop settings).
        try {
            co_await bus_->setProperty(kA11yBus, kA11yPath, kA11yStatus, "IsEnabled", quill::dbus::Value::boolean(true));
        } catch (const quill::dbus::DBusError&) {
            // Refused: the wait below reports it.
        }
    }
    co_return co_await waitForAccessibilityTrust();
}

asio::awaitable<bool> PermissionsManager::waitForAccessibilityTrust() {
    if (co_await isAccessibilityTrusted()) co_return true;
    for (int attempt = 0; attempt < accessibilityPollAttempts; ++attempt) {
        try {
            co_await clock_->sleep(std::chrono::nanoseconds(accessibilityPollIntervalNanoseconds));
        } catch (const quill::CancellationError&) {
            // A sleep cut short counts as a completed one.
        }
        if (co_await isAccessibilityTrusted()) co_return true;
    }
    co_return false;
}

PermissionsSnapshot PermissionsManager::currentSnapshot() const {
    return {sound_->isConnected(), true, accessibilityEnabled_.load()};
}

} // namespace quillmere
