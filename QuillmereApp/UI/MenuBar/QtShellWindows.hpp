#pragma once
#include <QPointer>
#include <QWidget>

#include "QuillmereApp/App/NotificationCenter.hpp"
#include "QuillmereApp/Shell/OnboardingStartupPoll.hpp"
#include "QuillmereApp/Shell/SettingsWindowActivator.hpp"

namespace quillmere {

// The application's top-level widgets as the settings activator sees them. Linux has no Dock: the
// activation policy is only remembered, so that becoming active brings settings back while it is open.
class QtShellApplication final : public ShellApplication {
public:
    std::vector<std::shared_ptr<ShellWindow>> windows() const override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override {}

    static std::shared_ptr<ShellWindow> wrap(QWidget* window);

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

// The first-run window: one at a time, a fresh flow at each showing, deleted when closed.
class OnboardingWindowController final : public OnboardingWindowShowing {
public:
    // Placeholder content until the onboarding flow lands.
    using ContentFactory = std::function<QWidget*()>;

    explicit OnboardingWindowController(ContentFactory makeContent = {},
                                        NotificationCenter& center = NotificationCenter::shared());
    ~OnboardingWindowController() override;

    void showWindow() override;
    QWidget* window() const { return window_; }

private:
    ContentFactory makeContent_;
    NotificationCenter& center_;
    NotificationCenter::Token observer_;
    QPointer<QWidget> window_;
};

// The settings window: built when opened and none exists, brought forward through the activator.
// Closing it posts "QuillmereSettingsDidClose".
class SettingsWindowController {
public:
    using ContentFactory = std::function<QWidget*()>;

    SettingsWindowController(std::shared_ptr<QtShellApplication> application,
                             std::shared_ptr<SettingsWindowActivator> activator, ContentFactory makeContent = {},
                             NotificationCenter& center = NotificationCenter::shared());
    ~SettingsWindowController();

    void openSettingsWindow();
    QWidget* window() const { return window_; }

private:
    std::shared_ptr<QtShellApplication> application_;
    std::shared_ptr<SettingsWindowActivator> activator_;
    ContentFactory makeContent_;
    NotificationCenter& center_;
    QPointer<QWidget> window_;
};

} // namespace quillmere
