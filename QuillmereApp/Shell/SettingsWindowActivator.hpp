#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/App/NotificationCenter.hpp"

namespace quillmere {

// One top-level window as the activator sees it (the user interface wraps its own windows).
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual std::optional<std::string> identifier() const = 0;
    // Has a title bar: not frameless, a popup or a tool window.
    virtual bool isTitled() const = 0;
    virtual std::string title() const = 0;
    // The class name of the window's root content, if any.
    virtual std::optional<std::string> contentTypeName() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    // An ordinary window: normal stacking level and able to take the keyboard focus.
    virtual bool isOrdinaryWindow() const = 0;
    virtual void restoreFromMinimized() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void bringToFront() = 0;
};

enum class ActivationPolicy { regular, accessory };

// The application as the activator sees it.
class ShellApplication {
public:
    virtual ~ShellApplication() = default;
    // In stacking order, bottom first.
    virtual std::vector<std::shared_ptr<ShellWindow>> windows() const = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual void activate() = 0;
};

// Finds the settings window and brings it forward, retrying while it is still being created, and returns
// the application to the accessory policy once no ordinary window is left. Main thread only.
class SettingsWindowActivator : public std::enable_shared_from_this<SettingsWindowActivator> {
public:
    static constexpr double retryInterval = 0.08;
    static constexpr int menuRetries = 8;
    static constexpr int activationRetries = 2;

    static std::shared_ptr<SettingsWindowActivator> make(std::shared_ptr<ShellApplication> application,
                                                         std::shared_ptr<quill::Clock> clock,
                                                         NotificationCenter& center = NotificationCenter::shared());
    ~SettingsWindowActivator();

    static bool isSettingsWindow(const ShellWindow& window);
    static void restoreAccessoryPolicyIfNeeded(ShellApplication& application);

    void focusSettingsWindow(int retries);
    bool bringSettingsWindowToFront();

    // Signals of the user interface.
    void windowWillClose(const ShellWindow& window);
    void applicationDidBecomeActive();

private:
    SettingsWindowActivator(std::shared_ptr<ShellApplication> application, std::shared_ptr<quill::Clock> clock,
                            NotificationCenter& center);

    std::shared_ptr<ShellApplication> application_;
    std::shared_ptr<quill::Clock> clock_;
    NotificationCenter& center_;
    std::optional<NotificationCenter::Token> settingsClosedObserver_;
};

} // namespace quillmere
