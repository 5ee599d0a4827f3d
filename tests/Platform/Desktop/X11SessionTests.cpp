#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Platform/Desktop/X11Session.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/TempDir.hpp"

using namespace quill::desktop;
using quill::testing::DesktopSession;

namespace {

std::optional<X11Application> waitForApplication(X11Session& x11, pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto app = x11.application(pid)) return app;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST(X11Session, IdentifiesApplicationsByWindowClassAndInstalledEntries) {
    DesktopSession desktop;
    quill::testing::TempDir data;
    std::filesystem::create_directories(data / "applications/example");
    std::ofstream(data / "applications/example/QuillTerm.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quill Term\nStartupWMClass=QuillTerm\n"
           "[Desktop Action other]\nName=Other\n";
    quill::testing::ScopedEnv dataHome("XDG_DATA_HOME", data.path().string());
    auto x11 = X11Session::open(desktop.display());
    ASSERT_TRUE(x11);

    auto& plain = desktop.start({"xterm"});
    auto& classed = desktop.start({"xterm", "-class", "QuillTerm"});
    auto& unlisted = desktop.start({"xterm", "-class", "Unlisted"});

    auto plainApp = waitForApplication(*x11, plain.pid());
    ASSERT_TRUE(plainApp);
    // Debian's entry for xterm names its WM_CLASS.
    EXPECT_EQ(plainApp->identifier, "debian-xterm");
    EXPECT_EQ(plainApp->name, "XTerm");
    EXPECT_EQ(plainApp->windowClass, "xterm");

    auto classedApp = waitForApplication(*x11, classed.pid());
    ASSERT_TRUE(classedApp);
    EXPECT_EQ(classedApp->identifier, "example-QuillTerm");
    EXPECT_EQ(classedApp->name, "Quill Term");

    auto unlistedApp = waitForApplication(*x11, unlisted.pid());
    ASSERT_TRUE(unlistedApp);
    EXPECT_EQ(unlistedApp->identifier, "unlisted") << "the lower-cased WM_CLASS class";
    EXPECT_EQ(unlistedApp->name, "xterm") << "the command name";

    // Activation moves the input focus (no window manager here) and the frontmost application follows;
    // a window that is not shown yet cannot be activated.
    auto activate = [&](pid_t pid, bool ignoringOthers) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!x11->activate(pid, ignoringOthers) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto front = x11->activeApplication();
        return front ? front->pid : 0;
    };
    EXPECT_EQ(activate(plain.pid(), false), plain.pid());
    EXPECT_EQ(activate(classed.pid(), true), classed.pid());
    EXPECT_FALSE(x11->application(999999));
}

} // namespace
