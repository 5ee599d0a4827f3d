#include "UISupport/QtDesktop.hpp"

#include <cstdlib>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Desktop/AtspiClient.hpp"

namespace quill::uitest {

void startQtDesktop(QtDesktop& desktop, const char* programName) {
    desktop.session = std::make_unique<quill::testing::DesktopSession>();
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    desktop.app = std::make_unique<QApplication>(argc, argv);
    desktop.dispatcher = std::make_unique<quillmere::QtMainDispatcher>();
    quill::setMainDispatcher(desktop.dispatcher.get());
    // Starts listening for focus events before any application runs.
    quill::desktop::AtspiClient::shared();
}

void stopQtDesktop(QtDesktop& desktop) {
    quill::setMainDispatcher(nullptr);
    desktop.session.reset();
}

void serveFor(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace quill::uitest
