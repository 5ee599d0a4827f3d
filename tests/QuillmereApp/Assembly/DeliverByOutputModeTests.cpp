// Delivery by output mode on the real delivery service over fake desktop parts: what each mode answers
// and when.
#include <gtest/gtest.h>

#include <future>

#include "../Delivery/DeliveryFakes.hpp"
#include "QuillmereApp/App/LiveCoordinatorDependencies.hpp"

using namespace quillmere;
using namespace quillmere::testing;
using namespace std::chrono_literals;

namespace {

class DeliverByOutputModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_shared<OutputDeliveryService>(OutputDeliveryPorts{permissions, ax, workspace, pasteboard, keys, clock});
        workspace->applications[42] = {42, "org.example.editor", "Editor"};
        // A field that ignores writes: the text is pasted, which waits on the clock.
        FakeField field;
        field.pid = 42;
        field.value = "";
        field.selectedTextWrite = SelectedTextWrite::refuse;
        field.acceptsValue = false;
        ax->fields["f"] = field;
        ax->systemFocus = "f";
        keys->pasteLandsIn = "f";
        pasteboard->items = {{{"text/plain", "saved"}}};
        pasteboard->count = 5;
    }

    quill::Task<std::string> deliver(OutputMode mode, std::string text, quill::UUID session = quill::UUID()) {
        auto s = service;
        return quill::spawn([s, mode, text, session]() {
            return deliverByOutputMode(s, session, text, mode, InsertTargetPreference::currentField, std::string("en"), false);
        });
    }

    // Moves virtual time until the task is done.
    template <typename T>
    T finish(const quill::Task<T>& task) {
        while (!task.isDone()) {
            if (clock->sleeperCount() > 0) clock->advanceToNextDeadline();
            else std::this_thread::sleep_for(200us);
        }
        return task.get();
    }

    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    CallLog log{*clock};
    std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>(log);
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>(log);
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(log);
    std::shared_ptr<FakeKeyPoster> keys = std::make_shared<FakeKeyPoster>(log, *ax, *pasteboard);
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<OutputDeliveryService> service;
};

TEST_F(DeliverByOutputModeTest, AnInsertionAnswersBeforeAnythingIsTyped) {
    // The paste shortcut is held until the answer has been checked.
    std::promise<void> release;
    auto released = release.get_future().share();
    keys->onPost = [released] { released.wait(); };
    EXPECT_EQ(deliver(OutputMode::insertAtCursorPreferred, "hello").get(), "Typing in progress...");
    EXPECT_EQ(ax->field("f").value, "");
    release.set_value();
    // The queued insertion goes on by itself.
    auto copy = deliver(OutputMode::clipboardOnly, "after");
    finish(copy);
    EXPECT_NE(ax->field("f").value->find("hello"), std::string::npos);
}

TEST_F(DeliverByOutputModeTest, AClipboardCopyAnswersOnlyAfterAnEarlierQueuedInsertion) {
    EXPECT_EQ(deliver(OutputMode::insertAtCursorPreferred, "first").get(), "Typing in progress...");
    auto copy = deliver(OutputMode::clipboardOnly, "second");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(copy.isDone()) << "the copy answered while the insertion still waited";
    EXPECT_EQ(finish(copy), "Copied to clipboard");
    EXPECT_NE(ax->field("f").value->find("irst"), std::string::npos) << *ax->field("f").value;
    EXPECT_EQ(pasteboard->plainText(), "second");
}

TEST_F(DeliverByOutputModeTest, NothingQueuesNothingAndForgetsTheFocusTarget) {
    const quill::UUID session;
    finish(quill::spawn([s = service, session]() { return s->rememberFocusTarget(session); }));
    const auto countBefore = pasteboard->count;
    EXPECT_EQ(finish(deliver(OutputMode::doNothing, "ignored", session)), "Delivery skipped");
    EXPECT_EQ(pasteboard->count, countBefore);
    EXPECT_EQ(ax->field("f").value, "");
    EXPECT_EQ(finish(quill::spawn([s = service, session]() { return s->focusMatchesRememberedTarget(session); })),
              std::nullopt);
    EXPECT_TRUE(log.matching("clipboard").empty());
}

} // namespace
