#include "QuillmereApp/Shell/SettingsWindowActivator.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quillmere {

namespace {

constexpr std::array<std::string_view, 2> settingsWindowIdentifiers{"quillmere_settings_window",
                                                                     "quillmere.settings.window"};

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::shared_ptr<SettingsWindowActivator> SettingsWindowActivator::make(std::shared_ptr<ShellApplication> application,
                                                                       std::shared_ptr<quill::Clock> clock,
                                                                       NotificationCenter& center) {
    std::shared_ptr<SettingsWindowActivator> activator(
        new SettingsWindowActivator(std::move(application), std::move(clock), center));
    std::weak_ptr<ShellApplication> app = activator->application_;
    activator->settingsClosedObserver_ =
        center.subscribe(std::string(NotificationCenter::settingsDidClose), [app] {
            if (auto application = app.lock()) restoreAccessoryPolicyIfNeeded(*application);
        });
    return activator;
}

SettingsWindowActivator::SettingsWindowActivator(std::shared_ptr<ShellApplication> application,
                                                 std::shared_ptr<quill::Clock> clock, NotificationCenter& center)
    : application_(std::move(application)), clock_(std::move(clock)), center_(center) {}

SettingsWindowActivator::~SettingsWindowActivator() {
    if (settingsClosedObserver_) center_.unsubscribe(*settingsClosedObserver_);
}

bool SettingsWindowActivator::isSettingsWindow(const ShellWindow& window) {
    if (const auto id = window.identifier()) {
        if (std::find(settingsWindowIdentifiers.begin(), settingsWindowIdentifiers.end(), *id) !=
            settingsWindowIdentifiers.end())
            return true;
    }
    if (window.isTitled()) {
        const auto title = lowercased(window.title());
        if (title.find("settings") != std::string::npos || title.find("preferences") != std::string::npos) return true;
    }
    const auto type = window.contentTypeName();
    return type && type->find("Settings") != std::string::npos;
}

void SettingsWindowActivator::restoreAccessoryPolicyIfNeeded(ShellApplication& application) {
    for (const auto& window : application.windows()) {
        if (window->isVisible() && !window->isMinimized() && window->isOrdinaryWindow()) return;
    }
    if (application.activationPolicy() != ActivationPolicy::accessory)
        application.setActivationPolicy(ActivationPolicy::accessory);
}

bool SettingsWindowActivator::bringSettingsWindowToFront() {
    const auto windows = application_->windows();
    // The topmost match wins.
    const auto found = std::find_if(windows.rbegin(), windows.rend(),
                                    [](const auto& window) { return isSettingsWindow(*window); });
    if (found == windows.rend()) return false;
    auto& window = **found;
    if (window.isMinimized()) window.restoreFromMinimized();
    application_->activate();
    window.bringToFront();
    return true;
}

void SettingsWindowActivator::focusSettingsWindow(int retries) {
    if (bringSettingsWindowToFront() || retries < 1) return;
    // The window may still be being created: look again shortly, unless the activator is gone by then.
    std::weak_ptr<SettingsWindowActivator> weak = weak_from_this();
    auto clock = clock_;
    quill::spawn(quill::mainExecutor(), [weak, clock, retries]() -> asio::awaitable<void> {
        co_await clock->sleepSeconds(retryInterval);
        if (auto self = weak.lock()) self->focusSettingsWindow(retries - 1);
    });
}

void SettingsWindowActivator::windowWillClose(const ShellWindow& window) {
    if (!isSettingsWindow(window)) return;
    // After the close has taken effect, so the closing window no longer counts as open.
    std::weak_ptr<ShellApplication> app = application_;
    quill::mainDispatcher().post([app] {
        if (auto application = app.lock()) restoreAccessoryPolicyIfNeeded(*application);
    });
}

void SettingsWindowActivator::applicationDidBecomeActive() {
    if (application_->activationPolicy() == ActivationPolicy::regular) focusSettingsWindow(activationRetries);
}

} // namespace quillmere
