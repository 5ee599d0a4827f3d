#pragma once
#include <chrono>
#include <memory>

#include <QApplication>

#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/DesktopSession.hpp"

namespace quill::uitest {

// A private headless desktop (Xvfb, session bus, AT-SPI bus) with this process's QApplication on it, the
// Qt main dispatcher installed and the AT-SPI client listening before any application starts. One per
// test process: a GoogleTest environment starts it in SetUp and stops it in TearDown.
struct QtDesktop {
    std::unique_ptr<quill::testing::DesktopSession> session;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<quillmere::QtMainDispatcher> dispatcher;
};
void startQtDesktop(QtDesktop& desktop, const char* programName);
// Uninstalls the dispatcher and stops the desktop's processes; Qt and AT-SPI live until the process ends.
void stopQtDesktop(QtDesktop& desktop);

// Keeps Qt serving for a while (waiting on another program).
void serveFor(std::chrono::milliseconds duration);

} // namespace quill::uitest
