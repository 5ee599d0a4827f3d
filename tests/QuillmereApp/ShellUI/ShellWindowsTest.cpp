#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"

using namespace quillmere;

namespace {

std::vector<QWidget*> onboardingWindows() {
    std::vector<QWidget*> found;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Welcome to Quillmere")) found.push_back(widget);
    return found;
}

} // namespace

TEST(OnboardingWindowTest, PostsReuseOneWindowAndAClosedOneIsBuiltAnew) {
    NotificationCenter center;
    OnboardingWindowController controller({}, center);
    center.post(NotificationCenter::openOnboarding);
    center.post(NotificationCenter::openOnboarding);
    ASSERT_TRUE(QTest::qWaitFor([] { return !onboardingWindows().empty(); }));
    QTest::qWait(50);
    auto windows = onboardingWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->size(), QSize(780, 620));
    EXPECT_EQ(windows[0]->findChildren<QLabel*>(QStringLiteral("welcome")).size(), 1) << "one fresh flow";

    QPointer<QWidget> first = windows[0];
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); })) << "deleted on close";
    EXPECT_EQ(controller.window(), nullptr);
    center.post(NotificationCenter::openOnboarding);
    ASSERT_TRUE(QTest::qWaitFor([] { return onboardingWindows().size() == 1; }));
    EXPECT_EQ(onboardingWindows()[0]->size(), QSize(780, 620));
}

TEST(QtSettingsActivationTest, TheSettingsWindowIsFoundAmongTopLevelWidgetsAndActivated) {
    auto application = std::make_shared<QtShellApplication>();
    auto clock = quill::Clock::system();
    NotificationCenter center;
    auto activator = SettingsWindowActivator::make(application, clock, center);
    application->setActivationPolicy(ActivationPolicy::regular);

    QWidget popup(nullptr, Qt::Popup);
    popup.setWindowTitle(QStringLiteral("Settings"));
    EXPECT_FALSE(SettingsWindowActivator::isSettingsWindow(*QtShellApplication::wrap(&popup))) << "no title bar";

    activator->focusSettingsWindow(SettingsWindowActivator::menuRetries);
    QWidget settings;
    settings.setObjectName(QStringLiteral("quillmere_settings_window"));
    settings.setWindowTitle(QStringLiteral("Quillmere Settings"));
    settings.resize(1240, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.isVisible() && settings.isActiveWindow(); }, 2000));

    settings.close();
    activator->windowWillClose(*QtShellApplication::wrap(&settings));
    ASSERT_TRUE(QTest::qWaitFor([&] { return application->activationPolicy() == ActivationPolicy::accessory; }));
}

TEST(SettingsWindowTest, OpenedOnceActiveAndClosingReturnsTheAccessoryPolicy) {
    auto application = std::make_shared<QtShellApplication>();
    NotificationCenter center;
    auto activator = SettingsWindowActivator::make(application, quill::Clock::system(), center);
    SettingsWindowController settings(application, activator, {}, center);

    settings.openSettingsWindow();
    QPointer<QWidget> window = settings.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && window->isActiveWindow(); }, 2000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillmere Settings"));
    EXPECT_EQ(window->size(), QSize(1240, 800));
    EXPECT_EQ(window->minimumSize(), QSize(1040, 640));
    EXPECT_EQ(window->findChildren<QLabel*>(QStringLiteral("settings_placeholder")).size(), 1);
    EXPECT_EQ(application->activationPolicy(), ActivationPolicy::regular);

    settings.openSettingsWindow();
    EXPECT_EQ(settings.window(), window.data()) << "one settings window";

    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return application->activationPolicy() == ActivationPolicy::accessory; }));
    EXPECT_TRUE(window.isNull());
}
