#include <gtest/gtest.h>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Shell/SettingsWindowActivator.hpp"

using namespace quillmere;

namespace {

struct FakeWindow final : ShellWindow {
    std::optional<std::string> id;
    bool titled = true;
    std::string windowTitle;
    std::optional<std::string> typeName;
    bool visible = true;
    bool minimized = false;
    bool ordinary = true;
    int frontCount = 0;

    std::optional<std::string> identifier() const override { return id; }
    bool isTitled() const override { return titled; }
    std::string title() const override { return windowTitle; }
    std::optional<std::string> contentTypeName() const override { return typeName; }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    bool isOrdinaryWindow() const override { return ordinary; }
    void restoreFromMinimized() override { minimized = false; }
    void bringToFront() override { ++frontCount; }
};

struct FakeApplication final : ShellApplication {
    std::vector<std::shared_ptr<ShellWindow>> list;
    ActivationPolicy policy = ActivationPolicy::regular;
    int activations = 0;

    std::vector<std::shared_ptr<ShellWindow>> windows() const override { return list; }
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy value) override { policy = value; }
    void activate() override { ++activations; }
};

std::shared_ptr<FakeWindow> settingsWindow() {
    auto window = std::make_shared<FakeWindow>();
    window->id = "quillmere_settings_window";
    window->windowTitle = "Quillmere Settings";
    return window;
}

struct ActivatorTest : ::testing::Test {
    quill::ScopedManualMainLoop main;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
    NotificationCenter center;
    std::shared_ptr<SettingsWindowActivator> activator = SettingsWindowActivator::make(app, clock, center);

    void advance(double seconds) {
        main->runUntilIdle();  // retries scheduled meanwhile start sleeping now
        clock->advance(std::chrono::duration_cast<quill::Clock::Duration>(std::chrono::duration<double>(seconds)));
        main->runUntilIdle();
    }
};

} // namespace

TEST(SettingsWindowRecognitionTest, IdentifiersTitledTitlesAndContentTypes) {
    struct Row {
        const char* name;
        std::optional<std::string> id;
        bool titled;
        std::string title;
        std::optional<std::string> type;
        bool expected;
    };
    const std::vector<Row> rows{
        {"underscore id", "quillmere_settings_window", false, "", std::nullopt, true},
        {"dotted id", "quillmere.settings.window", false, "", std::nullopt, true},
        {"preferences any case", std::nullopt, true, "Editor PREFERENCES", std::nullopt, true},
        {"settings title", std::nullopt, true, "Quillmere settings", std::nullopt, true},
        {"untitled panel", std::nullopt, false, "Settings", std::nullopt, false},
        {"untitled with settings root", std::nullopt, false, "Panel", "quillmere::SettingsRootView", true},
        {"root name is case-sensitive", std::nullopt, false, "Panel", "settingsview", false},
        {"other id", "quillmere.onboarding", true, "Welcome to Quillmere", std::nullopt, false},
    };
    for (const auto& row : rows) {
        FakeWindow window;
        window.id = row.id;
        window.titled = row.titled;
        window.windowTitle = row.title;
        window.typeName = row.type;
        EXPECT_EQ(SettingsWindowActivator::isSettingsWindow(window), row.expected) << row.name;
    }
}

TEST_F(ActivatorTest, AWindowAppearingAfterAThirdOfASecondIsFoundOnTheFifthTry) {
    activator->focusSettingsWindow(SettingsWindowActivator::menuRetries);
    auto window = settingsWindow();
    window->minimized = true;
    for (int tick = 1; tick <= 3; ++tick) advance(0.08);  // tries two to four, at 0.24 s
    EXPECT_EQ(app->activations, 0);
    app->list.push_back(window);  // created at 0.3 s
    advance(0.06);
    EXPECT_EQ(window->frontCount, 0);
    advance(0.02);  // fifth try at 0.32 s
    EXPECT_EQ(window->frontCount, 1);
    EXPECT_FALSE(window->minimized);
    EXPECT_EQ(app->activations, 1);
    advance(1.0);
    EXPECT_EQ(window->frontCount, 1) << "found: no further tries";
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(ActivatorTest, GivesUpAfterNineTriesOverTwoThirdsOfASecond) {
    activator->focusSettingsWindow(SettingsWindowActivator::menuRetries);
    for (int tick = 1; tick <= 7; ++tick) advance(0.08);
    main->runUntilIdle();
    EXPECT_EQ(clock->sleeperCount(), 1u) << "the ninth try is still due at 0.64 s";
    advance(0.08);
    main->runUntilIdle();
    EXPECT_EQ(clock->sleeperCount(), 0u);
    auto window = settingsWindow();
    app->list.push_back(window);
    advance(1.0);
    EXPECT_EQ(window->frontCount, 0);
}

TEST_F(ActivatorTest, AReleasedActivatorIsNotRevivedByAPendingRetry) {
    activator->focusSettingsWindow(2);
    auto window = settingsWindow();
    app->list.push_back(window);
    activator.reset();
    advance(0.2);
    EXPECT_EQ(window->frontCount, 0);
}

TEST_F(ActivatorTest, TheTopmostSettingsWindowWins) {
    auto lower = settingsWindow();
    auto upper = settingsWindow();
    app->list = {lower, std::make_shared<FakeWindow>(), upper};
    EXPECT_TRUE(activator->bringSettingsWindowToFront());
    EXPECT_EQ(upper->frontCount, 1);
    EXPECT_EQ(lower->frontCount, 0);
}

TEST_F(ActivatorTest, AccessoryPolicyReturnsOnlyWhenNoOrdinaryWindowIsLeft) {
    auto other = std::make_shared<FakeWindow>();
    other->windowTitle = "History";
    auto panel = std::make_shared<FakeWindow>();
    panel->ordinary = false;  // the indicator and the menu window do not keep the policy
    auto settings = settingsWindow();
    app->list = {other, panel, settings};

    settings->visible = false;
    activator->windowWillClose(*settings);
    main->runUntilIdle();
    EXPECT_EQ(app->policy, ActivationPolicy::regular) << "another ordinary window is open";

    other->minimized = true;
    activator->windowWillClose(*other);  // not a settings window: ignored
    main->runUntilIdle();
    EXPECT_EQ(app->policy, ActivationPolicy::regular);

    center.post(NotificationCenter::settingsDidClose);
    main->runUntilIdle();
    EXPECT_EQ(app->policy, ActivationPolicy::accessory);
}

TEST_F(ActivatorTest, BecomingActiveBringsSettingsForwardOnlyWhileRegular) {
    app->policy = ActivationPolicy::accessory;
    activator->applicationDidBecomeActive();
    auto window = settingsWindow();
    app->list.push_back(window);
    advance(0.5);
    EXPECT_EQ(window->frontCount, 0);

    app->list.clear();
    app->policy = ActivationPolicy::regular;
    activator->applicationDidBecomeActive();
    advance(0.08);
    app->list.push_back(window);
    advance(0.08);
    EXPECT_EQ(window->frontCount, 1) << "third try";

    app->list.clear();
    activator->applicationDidBecomeActive();
    advance(0.08);
    advance(0.08);
    app->list.push_back(window);
    advance(0.08);
    EXPECT_EQ(window->frontCount, 1) << "three tries only";
}
