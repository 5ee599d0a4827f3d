// The main of the Qt interface tests: a private display (and, when asked, a private session bus), the
// application with pinned fonts and no animations, the Qt main dispatcher, then GoogleTest.
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QIcon>
#include <gtest/gtest.h>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/SessionBusEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#ifndef QUILL_SCREEN_LABEL
#define QUILL_SCREEN_LABEL "ui"
#endif

namespace quill::uitest {
extern std::string gScreenLabel;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    quill::uitest::gScreenLabel = QUILL_SCREEN_LABEL;
    auto display = std::make_unique<quill::testing::XvfbServer>("1600x1000x24", 96);
    if (!display->running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::unsetenv("QT_SCALE_FACTOR");

#ifdef QUILL_UI_SESSION_BUS
    // Before the application, so Qt and the kit's D-Bus connections use it.
    quill::testing::SessionBusEnvironment bus;
    bus.SetUp();
#endif

    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    quillmere::ui::QMTheme::setFontFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
    quillmere::ui::QMTheme::setAnimationsEnabled(false);
    quillmere::ui::QMTheme::instance().force(quillmere::kit::Appearance::light);

    quillmere::QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);
    const int result = RUN_ALL_TESTS();
#ifdef QUILL_UI_EXIT_WITHOUT_TEARDOWN
    // The assembled program's services keep threads and connections to the end; like the program, the
    // process ends without tearing them down (the display stops with its owner first).
    std::fflush(stdout);
    std::fflush(stderr);
    display.reset();
    std::_Exit(result);
#endif
    quill::setMainDispatcher(nullptr);
#ifdef QUILL_UI_SESSION_BUS
    bus.TearDown();
#endif
    return result;
}
