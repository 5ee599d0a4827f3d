// Delivery into real applications on a private headless desktop: AT-SPI 2, X11 with XTest and the
// Qt clipboard, each test with its own Xvfb, session bus and AT-SPI bus.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QUrl>

#include "Platform/Desktop/AtspiClient.hpp"
#include "QuillmereApp/Delivery/DesktopDeliveryPorts.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/DesktopSession.hpp"
#include "UISupport/QtDesktop.hpp"
#include "Support/TempDir.hpp"

// Last: Xlib's macros would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quillmere;
using quill::testing::DesktopSession;

namespace {

// One desktop and one QApplication for the test process (ctest runs each test in its own process).
struct Desktop : quill::uitest::QtDesktop {
    std::shared_ptr<QtClipboardPasteboard> pasteboard;
    std::shared_ptr<quill::desktop::X11Session> x11;
};
Desktop* desktop = nullptr;

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        desktop = new Desktop();
        quill::uitest::startQtDesktop(*desktop, "desktop_delivery_tests");
        desktop->pasteboard = std::make_shared<QtClipboardPasteboard>();
        desktop->x11 = quill::desktop::X11Session::open();
    }
    void TearDown() override { quill::uitest::stopQtDesktop(*desktop); }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment());

// Runs a coroutine while the GUI thread keeps serving Qt (the clipboard lives in this process).
template <typename F>
auto runOnDesktop(F factory, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto task = quill::spawn(std::move(factory));
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!task.isDone() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(task.isDone()) << "timed out";
    return task.get();
}

using quill::uitest::serveFor;

// Runs a program to its end while Qt keeps serving (it may ask this process for the clipboard).
std::string outputWhileServing(const std::vector<std::string>& argv) {
    auto& process = desktop->session->start(argv);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!process.hasExited() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return process.remainingOutput();
}

// Another program owning the clipboard, as the user's last copy.
void clipboardOwnedByXclip(const std::string& text) {
    auto& xclip = desktop->session->start({"xclip", "-selection", "clipboard", "-i", "-quiet"});
    xclip.writeLine(text);
    xclip.closeInput();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (outputWhileServing({"xclip", "-selection", "clipboard", "-o"}) != text + "\n" &&
           std::chrono::steady_clock::now() < deadline) {
    }
}

class DesktopDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        status = std::make_shared<AccessibilityBusStatus>();
        service = std::make_shared<OutputDeliveryService>(OutputDeliveryPorts{
            status, std::make_shared<AtspiAccessibilityPort>(), std::make_shared<X11WorkspacePort>(desktop->x11),
            desktop->pasteboard, std::make_shared<DesktopKeyPoster>(desktop->x11), quill::Clock::system()});
        DeliveryStatusHandler handler = [this](quill::UUID, std::string text) -> asio::awaitable<void> {
            std::lock_guard lock(mutex);
            statuses.push_back(std::move(text));
            co_return;
        };
        runOnDesktop([this, handler]() { return service->setDeliveryStatusHandler(handler); });
    }

    void TearDown() override {
        desktop->session->stopClients();
        desktop->session->setAccessibilityEnabled(true);
    }

    DesktopSession::Process& startTestApp() {
        auto& process = desktop->session->start({QUILL_DELIVERY_TEST_APP},
                                                {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
        EXPECT_TRUE(process.waitForLine("ready"));
        awaitAccessibleFocus("line");
        return process;
    }

    // The accessibility bus reports the focus a moment after the toolkit moved it.
    void awaitAccessibleFocus(const std::string& name) {
        auto s = service;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            auto target = runOnDesktop([s]() { return s->currentFocusTarget(); });
            if (target && target->element) {
                auto element = target->element;
                auto ax = std::make_shared<AtspiAccessibilityPort>();
                auto title = runOnDesktop([ax, element]() { return ax->stringAttribute(element, "AXTitle"); });
                if (title == name) return;
            }
            serveFor(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << name << " never had the accessible focus";
    }

    void deliver(const std::string& text, InsertTargetPreference preference, bool smart,
                 const quill::UUID& session = quill::UUID()) {
        auto s = service;
        auto trust = status;
        runOnDesktop([trust]() { return trust->refresh(); });
        runOnDesktop([s, session, text, preference, smart]() {
            return s->deliver(session, text, preference, std::string("en"), smart);
        });
    }

    static std::pair<std::string, int> valueOf(DesktopSession::Process& app, const std::string& name) {
        app.writeLine("value " + name);
        auto line = app.readLine();
        if (!line) return {"<no answer>", -1};
        auto parts = QString::fromStdString(*line).split(' ');
        if (parts.size() != 4) return {*line, -1};
        return {QUrl::fromPercentEncoding(parts[2].toUtf8()).toStdString(), parts[3].toInt()};
    }
    static void set(DesktopSession::Process& app, const std::string& name, const std::string& text, int cursor) {
        app.writeLine("set " + name + " " + QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString() + " " +
                      std::to_string(cursor));
        ASSERT_TRUE(app.waitForLine("set " + name));
    }
    void focus(DesktopSession::Process& app, const std::string& name) {
        app.writeLine("focus " + name);
        ASSERT_TRUE(app.waitForLine("focused " + name));
        awaitAccessibleFocus(name);
    }

    std::string lastStatus() {
        std::lock_guard lock(mutex);
        return statuses.empty() ? std::string() : statuses.back();
    }

    std::shared_ptr<AccessibilityBusStatus> status;
    std::shared_ptr<OutputDeliveryService> service;
    std::mutex mutex;
    std::vector<std::string> statuses;
};

TEST_F(DesktopDelivery, LineEditGetsTheTextAtTheCaret) {
    auto& app = startTestApp();
    set(app, "line", "ab", 1);
    deliver("hello", InsertTargetPreference::currentField, true);
    EXPECT_EQ(valueOf(app, "line"), std::make_pair(std::string("a Hello b"), 8));
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
}

TEST_F(DesktopDelivery, MultiLineEditorContinuesAfterALineBreak) {
    auto& app = startTestApp();
    set(app, "editor", "first line.\n", 12);
    focus(app, "editor");
    deliver("second line", InsertTargetPreference::currentField, true);
    EXPECT_EQ(valueOf(app, "editor").first, "first line.\nSecond line ");
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
}

TEST_F(DesktopDelivery, RememberedFieldGetsTheTextAfterTheFocusMoved) {
    auto& app = startTestApp();
    const quill::UUID session;
    auto s = service;
    runOnDesktop([s, session]() { return s->rememberFocusTarget(session); });
    focus(app, "editor");
    deliver("remembered", InsertTargetPreference::originalField, false, session);
    EXPECT_EQ(valueOf(app, "line").first, "remembered ");
    EXPECT_EQ(valueOf(app, "editor").first, "");
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToOriginal);
}

TEST_F(DesktopDelivery, FieldWithoutEditableTextIsPastedAndTheClipboardRestored) {
    auto& app = startTestApp();
    clipboardOwnedByXclip("theirs");
    focus(app, "plain");
    deliver("pasted", InsertTargetPreference::currentField, false);
    EXPECT_EQ(valueOf(app, "plain").first, "pasted ");
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
    EXPECT_EQ(outputWhileServing({"xclip", "-selection", "clipboard", "-o"}), "theirs\n");
}

TEST_F(DesktopDelivery, ShortcutCarriesExactlyControlWhileTheUserHoldsShift) {
    auto& app = startTestApp();
    focus(app, "plain");
    Display* display = XOpenDisplay(desktop->session->display().c_str());
    ASSERT_TRUE(display);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XSync(display, False);
    deliver("held", InsertTargetPreference::currentField, false);
    EXPECT_EQ(valueOf(app, "plain").first, "held ");
    app.writeLine("keys plain");
    EXPECT_EQ(app.readLine(), "keys plain ctrl%2Bv");
    char keys[32] = {};
    XQueryKeymap(display, keys);
    EXPECT_TRUE(keys[shift / 8] & (1 << (shift % 8))) << "the user's Shift is pressed again";
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XCloseDisplay(display);
}

TEST_F(DesktopDelivery, FieldIgnoringInsertsGetsTheSplice) {
    auto& app = startTestApp();
    set(app, "ignoring", "Hello world", 5);
    focus(app, "ignoring");
    deliver("X", InsertTargetPreference::currentField, false);
    EXPECT_EQ(valueOf(app, "ignoring"), std::make_pair(std::string("HelloX  world"), 7));
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
}

TEST_F(DesktopDelivery, LateFieldReceivesTheTextOnce) {
    auto& app = startTestApp();
    set(app, "late", "ab", 2);
    focus(app, "late");
    deliver("cd", InsertTargetPreference::currentField, false);
    // Whatever arrives late has arrived by the time the app answers a later command.
    focus(app, "line");
    EXPECT_EQ(valueOf(app, "late").first, "abcd ");
}

TEST_F(DesktopDelivery, TerminalRoleWidgetGetsControlShiftV) {
    auto& app = startTestApp();
    focus(app, "terminal");
    deliver("ls -l", InsertTargetPreference::currentField, false);
    EXPECT_EQ(valueOf(app, "terminal").first, "ls -l ");
    app.writeLine("keys terminal");
    EXPECT_EQ(app.readLine(), "keys terminal ctrl%2Bshift%2Bv");
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
}

TEST_F(DesktopDelivery, XtermWithoutAccessibilityIsPastedAsATerminal) {
    quill::testing::TempDir folder;
    const auto file = folder / "typed";
    const std::string text = "echo hi";
    const std::string expected = text + " ";
    auto& xterm = desktop->session->start(
        {"xterm", "-xrm", "XTerm*VT100.translations: #override Shift Ctrl <Key>V: insert-selection(CLIPBOARD)", "-e",
         "sh", "-c", "stty -icanon -echo; echo ready > " + (folder / "ready").string() + "; head -c " +
                         std::to_string(expected.size()) + " > " + file.string()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(folder / "ready") && std::chrono::steady_clock::now() < deadline)
        serveFor(std::chrono::milliseconds(20));
    // The shell may start before the window is shown.
    while (!desktop->x11->activate(xterm.pid(), false) && std::chrono::steady_clock::now() < deadline)
        serveFor(std::chrono::milliseconds(20));
    auto front = desktop->x11->activeApplication();
    ASSERT_TRUE(front && front->pid == xterm.pid());
    deliver(text, InsertTargetPreference::currentField, false);
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
    ASSERT_TRUE(xterm.wait(std::chrono::seconds(10)));
    std::ifstream in(file);
    std::string typed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(typed, expected);
}

TEST_F(DesktopDelivery, AnotherOwnerWritingDuringTheRestoreWaitKeepsItsText) {
    auto& app = startTestApp();
    focus(app, "plain");
    // Once the paste has landed, and before the paste's restore wait ends, another program takes the
    // clipboard.
    struct Racing final : KeyPosterPort {
        std::shared_ptr<KeyPosterPort> inner;
        std::function<void()> afterPost;
        asio::awaitable<bool> postPasteShortcut(PasteDispatchMode mode, int32_t pid, bool terminal) override {
            bool ok = co_await inner->postPasteShortcut(mode, pid, terminal);
            if (ok) afterPost();
            co_return ok;
        }
    };
    auto racing = std::make_shared<Racing>();
    racing->inner = std::make_shared<DesktopKeyPoster>(desktop->x11);
    racing->afterPost = [&app] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (valueOf(app, "plain").first != "mine " && std::chrono::steady_clock::now() < deadline) {
        }
        auto& xclip = desktop->session->start({"xclip", "-selection", "clipboard", "-i", "-quiet"});
        xclip.writeLine("newer");
        xclip.closeInput();
        while (desktop->session->run({"xclip", "-selection", "clipboard", "-o"}) != "newer\n" &&
               std::chrono::steady_clock::now() < deadline) {
        }
    };
    service = std::make_shared<OutputDeliveryService>(OutputDeliveryPorts{
        status, std::make_shared<AtspiAccessibilityPort>(), std::make_shared<X11WorkspacePort>(desktop->x11),
        desktop->pasteboard, racing, quill::Clock::system()});
    deliver("mine", InsertTargetPreference::currentField, false);
    EXPECT_EQ(valueOf(app, "plain").first, "mine ");
    EXPECT_EQ(outputWhileServing({"xclip", "-selection", "clipboard", "-o"}), "newer\n");
}

TEST_F(DesktopDelivery, WithoutAccessibilityTheTextIsOnTheClipboard) {
    auto& app = startTestApp();
    desktop->session->setAccessibilityEnabled(false);
    deliver("hello", InsertTargetPreference::currentField, true);
    EXPECT_EQ(lastStatus(), kDeliveryStatusCopied);
    EXPECT_EQ(valueOf(app, "line").first, "");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Hello ");
}

TEST_F(DesktopDelivery, EmojiBeforeTheCaretKeepsQtOffsetsRight) {
    auto& app = startTestApp();
    // "a😀b" with the caret after the emoji: 3 UTF-16 units in.
    set(app, "line", "a\U0001F600b", 3);
    deliver("x", InsertTargetPreference::currentField, false);
    EXPECT_EQ(valueOf(app, "line"), std::make_pair(std::string("a\U0001F600x b"), 5));
}

TEST_F(DesktopDelivery, EmojiBeforeTheCaretKeepsGtkOffsetsRight) {
    auto& zenity = desktop->session->start({"zenity", "--entry", "--entry-text=a\U0001F600b"},
                                           {{"GTK_MODULES", "gail:atk-bridge"}, {"NO_AT_BRIDGE", "0"}});
    // The entry has its whole text selected when shown; the caret goes after the emoji.
    std::shared_ptr<AtspiAccessibilityPort> ax = std::make_shared<AtspiAccessibilityPort>();
    ElementRef entry;
    for (int i = 0; i < 500 && !entry; ++i) {
        serveFor(std::chrono::milliseconds(20));
        if (i % 10 == 0 && desktop->x11->activate(zenity.pid(), false)) {
            auto found = runOnDesktop([ax]() { return ax->systemFocusedElement(); });
            if (found) {
                auto value = runOnDesktop([ax, found]() { return ax->stringAttribute(found, "AXValue"); });
                if (value) entry = found;
            }
        }
    }
    ASSERT_TRUE(entry) << "the GTK entry never showed up on the accessibility bus";
    // GTK selects the whole text once the window is shown, and a late focus-in can move the caret again
    // after ours: set it until it has stayed put for ten reads in a row.
    // A busy entry may also refuse a set now and then (the call times out): only the last word counts.
    std::optional<TextRange> range;
    int refusedSets = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int stable = 0; stable < 10 && std::chrono::steady_clock::now() < deadline;) {
        if (range != TextRange{3, 0}) {
            stable = 0;
            if (!runOnDesktop([ax, entry]() { return ax->setSelectedTextRange(entry, TextRange{3, 0}); }))
                ++refusedSets;
        }
        serveFor(std::chrono::milliseconds(20));
        range = runOnDesktop([ax, entry]() { return ax->selectedTextRange(entry); });
        if (range == TextRange{3, 0}) ++stable;
    }
    ASSERT_TRUE(range) << refusedSets << " refused sets";
    ASSERT_EQ(*range, (TextRange{3, 0})) << "code points converted to UTF-16 units; " << refusedSets << " refused sets";
    deliver("x", InsertTargetPreference::currentField, false);
    // The typed text reaches the entry's accessible value asynchronously.
    std::optional<std::string> value;
    const auto typed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (value != "a\U0001F600x b" && std::chrono::steady_clock::now() < typed) {
        serveFor(std::chrono::milliseconds(20));
        value = runOnDesktop([ax, entry]() { return ax->stringAttribute(entry, "AXValue"); });
    }
    EXPECT_EQ(value, "a\U0001F600x b");
    EXPECT_EQ(lastStatus(), kDeliveryStatusSentToActive);
}

} // namespace
