// A private desktop (Xvfb, session bus, accessibility bus) and sound server for the whole process, the
// Qt application on it with the Qt main dispatcher, then GoogleTest.
#include <QApplication>
#include <QIcon>
#include <gtest/gtest.h>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/PulseAudioEnvironment.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    auto desktop = std::make_unique<quill::testing::DesktopSession>();
    ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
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
