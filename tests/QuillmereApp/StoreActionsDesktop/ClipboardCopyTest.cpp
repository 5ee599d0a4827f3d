#include <chrono>
#include <memory>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/XvfbServer.hpp"

using namespace quillmere;

namespace {

// Keeps Qt serving (the clipboard lives in this process) until `done` holds or the time runs out.
bool serveUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// What another program reads from the clipboard, asked while Qt serves it.
std::string clipboardAsSeenByXclip(const std::string& display) {
    quill::testing::ServiceProcess xclip;
    xclip.start({"xclip", "-selection", "clipboard", "-o"}, {{"DISPLAY", display}}, true);
    std::string line;
    serveUntil([&] {
        if (line.empty()) line = xclip.readLine(std::chrono::milliseconds(10));
        return !line.empty();
    });
    return line;
}

TEST(StoreClipboardCopy, TheCopiedTextReachesOtherPrograms) {
    quill::testing::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.running());
    static int argc = 1;
    static char name[] = "store_actions_desktop_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);

    AppServices services;
    services.pasteboard = std::make_shared<QtClipboardPasteboard>();
    auto store = AppStore::make(std::move(services));
    store->copyTextToPasteboard("copied from the history page\n", "Copied raw transcript");
    EXPECT_EQ(store->state().statusMessage, "Copied raw transcript");
    // The write hops to the GUI thread; once Qt holds the text, other programs can ask for it.
    ASSERT_TRUE(serveUntil([] { return QGuiApplication::clipboard()->text() == "copied from the history page\n"; }));
    EXPECT_EQ(clipboardAsSeenByXclip(xvfb.display()), "copied from the history page");

    // An empty text leaves the clipboard and the status as they were.
    store->copyTextToPasteboard("", "Copied processed transcript");
    EXPECT_EQ(store->state().statusMessage, "Copied raw transcript");
    EXPECT_EQ(clipboardAsSeenByXclip(xvfb.display()), "copied from the history page");
    quill::setMainDispatcher(nullptr);
}

} // namespace
