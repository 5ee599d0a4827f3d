// The main of tests that run the live container in their own process: a private desktop (Xvfb, session bus,
// accessibility bus) with an unlocked keyring on its bus, a private sound server, the Qt application on that
// desktop with the Qt main dispatcher, then GoogleTest.
#include <QApplication>
#include <QIcon>
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Secrets/SecretService.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "UISupport/LiveDesktop.hpp"

namespace fs = std::filesystem;

namespace {
quill::testing::DesktopSession* theDesktop = nullptr;
}

quill::testing::DesktopSession& quill::uitest::liveDesktop() { return *theDesktop; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    auto desktop = std::make_unique<quill::testing::DesktopSession>();
    theDesktop = desktop.get();
    // The desktop's bus is not the one scripts/with-secret-service.sh started: a keyring of its own.
    quill::testing::TempDir keyringDir("live-desktop-keyring-");
    fs::create_directories(keyringDir.path() / "data");
    fs::create_directories(keyringDir.path() / "runtime");
    fs::permissions(keyringDir.path() / "runtime", fs::perms::owner_all);
    auto& keyring = desktop->start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                   {{"XDG_DATA_HOME", (keyringDir.path() / "data").string()},
                                    {"XDG_RUNTIME_DIR", (keyringDir.path() / "runtime").string()}});
    keyring.writeLine("quillmere-test");
    keyring.closeInput();
    if (!quill::testing::waitUntil([] { return quill::secret_service::isReachable(); }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "the private keyring did not come up on the desktop's bus\n");
        return 1;
    }
    ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // The frontmost application is read from the X server.
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    QApplication app(argc, argv);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    quillmere::ui::QMTheme::setAnimationsEnabled(false);
    quillmere::QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);
    const int result = RUN_ALL_TESTS();
    // The live services own threads and connections; the process ends without tearing them down, but
    // the desktop's own programs are stopped first.
    desktop.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
