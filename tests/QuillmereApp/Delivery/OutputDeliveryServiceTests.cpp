#include <gtest/gtest.h>

#include "DeliveryFakes.hpp"

using namespace quillmere;
using namespace quillmere::testing;
using namespace std::chrono_literals;
using std::nullopt;

namespace {

class DeliveryTest : public ::testing::Test {
protected:
    quill::VirtualClock* clock = nullptr;
    std::shared_ptr<quill::VirtualClock> clockOwner = std::make_shared<quill::VirtualClock>();
    CallLog log{*clockOwner};
    std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>(log);
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>(log);
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(log);
    std::shared_ptr<FakeKeyPoster> keys = std::make_shared<FakeKeyPoster>(log, *ax, *pasteboard);
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<OutputDeliveryService> service;
    std::mutex statusMutex;
    std::vector<std::pair<quill::UUID, std::string>> statuses;

    void SetUp() override {
        clock = clockOwner.get();
        service = std::make_shared<OutputDeliveryService>(
            OutputDeliveryPorts{permissions, ax, workspace, pasteboard, keys, clockOwner});
        workspace->applications[42] = {42, "org.example.editor", "Editor"};
        workspace->applications[77] = {77, "org.gnome.terminal", "Terminal"};
        pasteboard->items = {{{"text/plain", "saved"}, {"text/html", "<b>saved</b>"}}};
        pasteboard->count = 5;
    }

    // Runs a coroutine of the service to its end, moving virtual time whenever it sleeps.
    template <typename F>
    auto run(F factory) {
        auto task = quill::spawn(std::move(factory));
        while (!task.isDone()) {
            if (clock->sleeperCount() > 0) {
                clock->advanceToNextDeadline();
            } else {
                std::this_thread::sleep_for(200us);
            }
        }
        return task.get();
    }

    void installHandler() {
        DeliveryStatusHandler handler = [this](quill::UUID id, std::string status) -> asio::awaitable<void> {
            std::lock_guard lock(statusMutex);
            statuses.emplace_back(id, std::move(status));
            co_return;
        };
        run([this, handler]() { return service->setDeliveryStatusHandler(handler); });
    }

    FakeField& addField(const std::string& id, int32_t pid, std::optional<std::string> value,
                        std::optional<TextRange> selection = nullopt) {
        FakeField f;
        f.pid = pid;
        f.value = std::move(value);
        f.selection = selection;
        return ax->fields[id] = f;
    }

    FocusTarget capture(const std::string& id, int32_t fallback = 0) {
        auto element = FakeAccessibility::ref(id);
        return run([this, element, fallback]() { return service->captureFocusTarget(element, fallback); });
    }
    InsertionResult insert(std::optional<FocusTarget> target, std::string text, bool smart = true) {
        return run([this, target, text, smart]() {
            return service->insert(target, text, std::string("en"), smart);
        });
    }
    bool paste(std::string text, int32_t pid, std::optional<std::string> previous, std::optional<std::string> element,
               bool terminal) {
        ElementRef ref = element ? FakeAccessibility::ref(*element) : nullptr;
        return run([=, this]() { return service->pasteViaClipboard(text, pid, previous, ref, terminal); });
    }
    std::optional<FocusTarget> current() {
        return run([this]() { return service->currentFocusTarget(); });
    }
};

// MARK: Focus targets

TEST_F(DeliveryTest, SystemFocusedElementWithoutPidKeepsZero) {
    addField("field", 0, std::string("abc"), TextRange{1, 1});
    ax->systemFocus = "field";
    auto target = current();
    ASSERT_TRUE(target && target->element);
    EXPECT_EQ(target->pid, 0);
    EXPECT_EQ(target->signature->pid, 0);
    EXPECT_EQ(target->currentValue, "abc");
    EXPECT_EQ(target->selectedRange, (TextRange{1, 1}));
    EXPECT_TRUE(workspace->lookups.empty()) << "no application lookup for pid 0";
}

TEST_F(DeliveryTest, FocusFallbackRows) {
    addField("noPid", 0, std::string("x"));
    addField("front", 42, nullopt);

    // The focused application's element reports no pid: the application's pid is the target's.
    ax->focusedApplication = {{42, std::string("noPid")}};
    auto viaApplication = current();
    ASSERT_TRUE(viaApplication && viaApplication->element);
    EXPECT_EQ(viaApplication->pid, 42);
    EXPECT_EQ(viaApplication->signature->pid, 0);

    // Its element cannot be read and nothing is in front: the application's process-only target.
    ax->focusedApplication = {{42, nullopt}};
    auto processOnly = current();
    ASSERT_TRUE(processOnly);
    EXPECT_FALSE(processOnly->element);
    EXPECT_FALSE(processOnly->signature);
    EXPECT_EQ(processOnly->pid, 42);

    // The frontmost application's focused element, with its pid as fallback.
    workspace->frontmost = 42;
    ax->applicationFocus[42] = "front";
    auto viaFrontmost = current();
    ASSERT_TRUE(viaFrontmost && viaFrontmost->element);
    EXPECT_EQ(viaFrontmost->pid, 42);

    // A frontmost terminal without an accessible element: process-only, flagged by its identifier.
    workspace->frontmost = 77;
    auto terminal = current();
    ASSERT_TRUE(terminal);
    EXPECT_FALSE(terminal->element);
    EXPECT_EQ(terminal->pid, 77);
    EXPECT_TRUE(terminal->prefersTerminalPaste);

    // Nothing at all.
    ax->focusedApplication.reset();
    workspace->frontmost.reset();
    EXPECT_FALSE(current());
}

TEST_F(DeliveryTest, CaptureFlagsTerminalsByApplicationAndRole) {
    addField("shell", 77, nullopt);
    EXPECT_TRUE(capture("shell").prefersTerminalPaste);
    auto& role = addField("vte", 0, nullopt);
    role.role = "terminal";
    EXPECT_TRUE(capture("vte").prefersTerminalPaste);
    addField("text", 42, std::string(""));
    EXPECT_FALSE(capture("text").prefersTerminalPaste);
    // A distribution's entry id for a terminal is not in the table; its window class is.
    workspace->applications[88] = {88, "debian-xterm", "XTerm", "xterm"};
    addField("vt", 88, nullopt);
    EXPECT_TRUE(capture("vt").prefersTerminalPaste);
}

TEST_F(DeliveryTest, RememberAndMatchRules) {
    const quill::UUID session;
    auto remember = [&] { run([this, session]() { return service->rememberFocusTarget(session); }); };
    auto matches = [&] { return run([this, session]() { return service->focusMatchesRememberedTarget(session); }); };

    EXPECT_EQ(matches(), nullopt) << "nothing remembered";

    auto& a = addField("a", 42, std::string(""));
    a.identifier = "body";
    ax->systemFocus = "a";
    remember();
    EXPECT_EQ(matches(), true);

    // The same element whose role changed meanwhile still matches.
    a.role = "AXTextArea";
    EXPECT_EQ(matches(), true);

    // Another element with an equal signature matches; one with another identifier does not.
    auto& b = addField("b", 42, std::string(""));
    b.identifier = "body";
    ax->systemFocus = "b";
    a.role = "AXTextField";
    EXPECT_EQ(matches(), true);
    b.identifier = "title";
    EXPECT_EQ(matches(), false);

    // A process-only remembered target against a current element: no answer.
    ax->systemFocus.reset();
    workspace->frontmost = 42;
    remember();
    ax->systemFocus = "a";
    EXPECT_EQ(matches(), nullopt);

    // Nothing focused when remembering removes the earlier entry.
    ax->systemFocus.reset();
    workspace->frontmost.reset();
    remember();
    ax->systemFocus = "a";
    EXPECT_EQ(matches(), nullopt);

    ax->systemFocus = "a";
    remember();
    run([this, session]() { return service->forgetFocusTarget(session); });
    EXPECT_EQ(matches(), nullopt);
}

// MARK: Insertion

TEST_F(DeliveryTest, SelectedTextWriteThatChangesTheValueIsEnough) {
    addField("f", 42, std::string("Hello"), TextRange{5, 0});
    auto result = insert(capture("f"), "world");
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(result.usedText, " World ");
    EXPECT_EQ(ax->field("f").value, "Hello World ");
    EXPECT_TRUE(log.matching("setValue").empty());
    EXPECT_TRUE(log.matching("post").empty());
}

TEST_F(DeliveryTest, IgnoredWriteIsSplicedAtTheSelection) {
    auto& f = addField("f", 42, std::string("Hello world"), TextRange{5, 6});
    f.selectedTextWrite = SelectedTextWrite::ignore;
    auto target = capture("f");
    log.take();
    auto result = insert(target, "X", false);
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(f.value, "HelloX ");
    EXPECT_EQ(f.selection, (TextRange{7, 0}));
    EXPECT_EQ(log.matching("setCaret").size(), 1u);
    // The write was read again before the splice: once at once, then three times 30 ms apart.
    auto reads = log.matching("read f");
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads.back(), "90 read f");
}

TEST_F(DeliveryTest, LateFieldGetsTheTextOnce) {
    auto& f = addField("f", 42, std::string("ab"), TextRange{2, 0});
    f.selectedTextWrite = SelectedTextWrite::applyAfterReads;
    f.readsBeforeApply = 2;
    auto result = insert(capture("f"), "cd", false);
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(f.value, "abcd ");
    EXPECT_TRUE(log.matching("setValue").empty());
}

TEST_F(DeliveryTest, UnreadableValueAfterWriteFallsToSplice) {
    auto& f = addField("f", 42, std::string("abc"), nullopt);
    auto target = capture("f");
    f.selectedTextWrite = SelectedTextWrite::refuse;
    auto result = insert(target, "d", false);
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(f.value, "abcd ") << "no selection known: appended";
}

TEST_F(DeliveryTest, RefusedSpliceIsPasted) {
    auto& f = addField("f", 42, std::string("abc"), TextRange{3, 0});
    f.selectedTextWrite = SelectedTextWrite::refuse;
    f.acceptsValue = false;
    keys->pasteLandsIn = "f";
    auto result = insert(capture("f"), "d", false);
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(f.value, "abcd ");
    EXPECT_EQ(log.matching("post targetPID pid=42").size(), 1u);
    auto last = run([this]() { return service->lastInsertion(); });
    EXPECT_TRUE(last);
}

TEST_F(DeliveryTest, FieldWithoutValueTrustsTheWrite) {
    addField("f", 42, nullopt);
    auto target = capture("f");
    log.take();
    auto result = insert(target, "hi", false);
    EXPECT_TRUE(result.inserted);
    EXPECT_TRUE(log.matching("read").empty());
    EXPECT_EQ(result.usedText, "hi ");
}

TEST_F(DeliveryTest, TerminalIsPastedWithoutAnyWrite) {
    auto& f = addField("shell", 77, nullopt);
    f.role = "terminal";
    auto result = insert(capture("shell"), "ls");
    EXPECT_TRUE(result.inserted);
    EXPECT_TRUE(log.matching("setSelectedText").empty());
    EXPECT_EQ(log.matching("ctrl+shift+v").size(), 1u);
    EXPECT_TRUE(run([this]() { return service->lastInsertion(); }));
}

TEST_F(DeliveryTest, ProcessOnlyTargetLeavesLastInsertion) {
    FocusTarget target;
    target.pid = 42;
    auto result = insert(target, "hi");
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(result.usedText, "Hi ");
    EXPECT_FALSE(run([this]() { return service->lastInsertion(); }));
    EXPECT_FALSE(insert(nullopt, "hi").inserted);
}

TEST_F(DeliveryTest, ContinuationLastsTwoMinutes) {
    auto& f = addField("f", 42, std::string(""), TextRange{0, 0});
    insert(capture("f"), "one");
    EXPECT_EQ(f.value, "One ");
    f.value = "One a";
    f.selection = TextRange{5, 0};
    clock->advanceBy(119s);
    EXPECT_EQ(insert(capture("f"), "two").usedText, " two ");
    f.value = "One a";
    f.selection = TextRange{5, 0};
    clock->advanceBy(121s);
    EXPECT_EQ(insert(capture("f"), "two").usedText, " Two ");
}

// MARK: Clipboard paste

TEST_F(DeliveryTest, ChangingFieldGetsOneShortcut) {
    addField("f", 42, std::string("a"));
    keys->pasteLandsIn = "f";
    EXPECT_TRUE(paste("b", 42, std::string("a"), std::string("f"), false));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"0 clipboard write \"b\"", "0 activate 42",
                                                   "0 post targetPID pid=42 ctrl+v", "90 read f",
                                                   "240 restore items=1"}));
    EXPECT_EQ(pasteboard->items.at(0).size(), 2u) << "every saved format is put back";
}

TEST_F(DeliveryTest, FieldThatNeverChangesGetsEveryMode) {
    addField("f", 42, std::string("a"));
    EXPECT_FALSE(paste("b", 42, std::string("a"), std::string("f"), false));
    auto posts = log.matching("post");
    EXPECT_EQ(posts, (std::vector<std::string>{"0 post targetPID pid=42 ctrl+v", "240 post annotatedTap pid=42 ctrl+v",
                                               "480 post hidTap pid=42 ctrl+v"}));
    EXPECT_EQ(log.matching("restore"), std::vector<std::string>{"870 restore items=1"});
    EXPECT_EQ(pasteboard->plainText(), "saved");
    // Each shortcut: its 90 ms wait, a read, then reads every 30 ms until 150 ms have passed.
    EXPECT_EQ(log.matching(" read f").size(), 3u * 6u);

    log.take();
    EXPECT_FALSE(paste("b", 0, std::string("a"), std::string("f"), false));
    EXPECT_EQ(log.matching("post"), (std::vector<std::string>{"0 post annotatedTap pid=0 ctrl+v",
                                                             "240 post hidTap pid=0 ctrl+v"}));
    EXPECT_TRUE(log.matching("activate").empty());
}

TEST_F(DeliveryTest, TerminalOrderAndTimings) {
    EXPECT_TRUE(paste("ls", 77, nullopt, nullopt, true));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"0 clipboard write \"ls\"", "0 activate 77 ignoringOtherApps",
                                                   "80 post hidTap pid=77 ctrl+shift+v", "910 restore items=1"}));

    keys->unavailable = {PasteDispatchMode::hidTap, PasteDispatchMode::annotatedTap};
    log.take();
    EXPECT_TRUE(paste("ls", 77, nullopt, nullopt, true));
    EXPECT_EQ(log.take().at(2), "80 post targetPID pid=77 ctrl+shift+v");

    // pid 0: no activation, still the 80 ms, and the process mode is skipped.
    keys->unavailable = {PasteDispatchMode::hidTap};
    addField("t", 0, std::string("$ "));
    EXPECT_FALSE(paste("ls", 0, std::string("$ "), std::string("t"), true));
    EXPECT_EQ(log.matching("post"), std::vector<std::string>{"80 post annotatedTap pid=0 ctrl+shift+v"});
    EXPECT_EQ(log.matching("restore"), std::vector<std::string>{"1560 restore items=1"});
    EXPECT_TRUE(log.matching("activate").empty());
}

TEST_F(DeliveryTest, FailedClipboardWriteRestoresAtOnce) {
    pasteboard->writesFail = true;
    EXPECT_FALSE(paste("b", 42, nullopt, nullopt, false));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"0 clipboard write \"b\"", "0 restore items=1"}));
}

TEST_F(DeliveryTest, AnotherWriterDuringTheWaitKeepsItsText) {
    // Another application takes the clipboard while the paste waits to restore it.
    keys->onPost = [this] { pasteboard->writeFromElsewhere("theirs"); };
    EXPECT_TRUE(paste("b", 42, nullopt, nullopt, false));
    EXPECT_EQ(pasteboard->plainText(), "theirs");
    EXPECT_TRUE(log.matching("restore").empty());
}

TEST_F(DeliveryTest, EmptyClipboardStaysEmpty) {
    pasteboard->items.clear();
    EXPECT_TRUE(paste("b", 42, nullopt, nullopt, false));
    EXPECT_TRUE(pasteboard->items.empty());
}

TEST_F(DeliveryTest, NeverPastesIntoAnotherApplication) {
    workspace->frontmost = 77;
    workspace->activationRefused = true;
    EXPECT_FALSE(paste("b", 42, nullopt, nullopt, false));
    EXPECT_TRUE(log.matching("post").empty());
    EXPECT_EQ(pasteboard->plainText(), "saved");
}

// MARK: Session delivery

TEST_F(DeliveryTest, UntrustedLeavesTextOnClipboardAndReadsNothing) {
    installHandler();
    permissions->accessibility = false;
    addField("f", 42, std::string(""));
    ax->systemFocus = "f";
    const quill::UUID session;
    run([&, session]() {
        return service->deliver(session, "hello", InsertTargetPreference::currentField, std::string("en"), true);
    });
    EXPECT_EQ(pasteboard->plainText(), "Hello ");
    EXPECT_TRUE(log.matching("read").empty());
    EXPECT_TRUE(log.matching("setSelectedText").empty());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], std::make_pair(session, std::string(kDeliveryStatusCopied)));
}

TEST_F(DeliveryTest, OriginalFieldThenCurrentField) {
    installHandler();
    auto& original = addField("orig", 42, std::string("x"), TextRange{1, 0});
    addField("now", 42, std::string(""), TextRange{0, 0});
    ax->systemFocus = "orig";
    const quill::UUID session;
    run([this, session]() { return service->rememberFocusTarget(session); });
    ax->systemFocus = "now";
    run([&, session]() {
        return service->deliver(session, "hi", InsertTargetPreference::originalField, std::string("en"), true);
    });
    EXPECT_EQ(original.value, "x Hi ");
    EXPECT_EQ(statuses.back().second, kDeliveryStatusSentToOriginal);

    // The remembered field refuses everything and its paste changes nothing: the current field gets it.
    original.selectedTextWrite = SelectedTextWrite::refuse;
    original.acceptsValue = false;
    ax->systemFocus = "orig";
    run([this, session]() { return service->rememberFocusTarget(session); });
    ax->systemFocus = "now";
    run([&, session]() {
        return service->deliver(session, "hi", InsertTargetPreference::originalField, std::string("en"), true);
    });
    EXPECT_EQ(ax->field("now").value, "Hi ");
    EXPECT_EQ(statuses.back().second, kDeliveryStatusSentToActive);
    auto matches = run([this, session]() { return service->focusMatchesRememberedTarget(session); });
    EXPECT_EQ(matches, nullopt) << "the entry is gone after delivery";
}

TEST_F(DeliveryTest, CurrentFieldPreferenceDropsTheEntry) {
    installHandler();
    auto& original = addField("orig", 42, std::string(""));
    addField("now", 42, std::string(""));
    ax->systemFocus = "orig";
    const quill::UUID session;
    run([this, session]() { return service->rememberFocusTarget(session); });
    ax->systemFocus = "now";
    run([&, session]() {
        return service->deliver(session, "hi", InsertTargetPreference::currentField, std::string("en"), true);
    });
    EXPECT_EQ(original.value, "");
    EXPECT_EQ(ax->field("now").value, "Hi ");
    EXPECT_EQ(statuses.back().second, kDeliveryStatusSentToActive);
    ax->systemFocus = "orig";
    EXPECT_EQ(run([this, session]() { return service->focusMatchesRememberedTarget(session); }), nullopt);
}

TEST_F(DeliveryTest, NothingFocusedCopiesThePreparedText) {
    installHandler();
    const quill::UUID session;
    run([&, session]() {
        return service->deliver(session, "  hello  ", InsertTargetPreference::currentField, std::string("en"), true);
    });
    EXPECT_EQ(pasteboard->plainText(), "Hello ");
    EXPECT_EQ(statuses.back().second, kDeliveryStatusCopied);

    pasteboard->writesFail = true;
    run([&, session]() {
        return service->deliver(session, "hello", InsertTargetPreference::currentField, std::string("en"), true);
    });
    EXPECT_EQ(statuses.back().second, kDeliveryStatusInHistory);
}

TEST_F(DeliveryTest, FailedElementLeavesItsOwnTextOnClipboard) {
    installHandler();
    auto& f = addField("f", 42, std::string("a"), TextRange{1, 0});
    f.selectedTextWrite = SelectedTextWrite::refuse;
    f.acceptsValue = false;
    ax->systemFocus = "f";
    run([&]() {
        return service->deliver(quill::UUID(), "b", InsertTargetPreference::currentField, std::string("en"), true);
    });
    EXPECT_EQ(pasteboard->plainText(), " B ") << "the text prepared for the field, with its blanks";
    EXPECT_EQ(statuses.back().second, kDeliveryStatusCopied);
}

TEST_F(DeliveryTest, NoHandlerStillDelivers) {
    addField("f", 42, std::string(""));
    ax->systemFocus = "f";
    run([&]() {
        return service->deliver(quill::UUID(), "hi", InsertTargetPreference::currentField, std::string("en"), true);
    });
    EXPECT_EQ(ax->field("f").value, "Hi ");
}

TEST_F(DeliveryTest, QueuedDeliveriesRunInOrderAndCancelledOnesDoNothing) {
    installHandler();
    addField("f", 42, std::string("a"));
    ax->systemFocus = "f";
    // The first delivery pastes (its field ignores writes), so it sleeps while the second waits.
    ax->field("f").selectedTextWrite = SelectedTextWrite::refuse;
    ax->field("f").acceptsValue = false;
    keys->pasteLandsIn = "f";
    const quill::UUID first, second, third;
    // Queued with virtual time standing still, so the first delivery cannot finish (and the second
    // start) before the second is cancelled.
    auto queueing = quill::spawn([&]() -> asio::awaitable<std::vector<quill::Task<void>>> {
        std::vector<quill::Task<void>> queued;
        queued.push_back(co_await service->queueDeliver(first, "one", InsertTargetPreference::currentField,
                                                        std::string("en"), true));
        queued.push_back(co_await service->queueDeliver(second, "two", InsertTargetPreference::currentField,
                                                        std::string("en"), true));
        queued.push_back(co_await service->queueCopyToClipboard("three", third));
        co_return queued;
    });
    auto tasks = queueing.get();
    tasks[1].cancel();
    auto last = tasks[2];
    run([last]() { return last.value(); });
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, first);
    EXPECT_EQ(ax->field("f").value, "a One ");
    EXPECT_EQ(pasteboard->plainText(), "three");
}

TEST_F(DeliveryTest, SecondDeliveryStartsAfterTheFirstReported) {
    std::vector<std::string> events;
    std::mutex m;
    DeliveryStatusHandler handler = [&](quill::UUID, std::string status) -> asio::awaitable<void> {
        {
            std::lock_guard lock(m);
            events.push_back("status " + status);
        }
        co_await clock->sleepFor(1s);
        std::lock_guard lock(m);
        events.push_back("status done");
    };
    run([this, handler]() { return service->setDeliveryStatusHandler(handler); });
    addField("f", 42, std::string(""));
    ax->systemFocus = "f";
    auto tasks = run([&]() -> asio::awaitable<std::vector<quill::Task<void>>> {
        std::vector<quill::Task<void>> queued;
        queued.push_back(co_await service->queueDeliver(quill::UUID(), "one", InsertTargetPreference::currentField,
                                                        std::string("en"), true));
        queued.push_back(co_await service->queueDeliver(quill::UUID(), "two", InsertTargetPreference::currentField,
                                                        std::string("en"), true));
        co_return queued;
    });
    auto last = tasks[1];
    run([last]() { return last.value(); });
    EXPECT_EQ(events, (std::vector<std::string>{"status Sent to active input", "status done",
                                                "status Sent to active input", "status done"}));
    EXPECT_EQ(ax->field("f").value, "One two ");
}

} // namespace
