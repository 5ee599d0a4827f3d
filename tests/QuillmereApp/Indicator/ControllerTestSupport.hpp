#pragma once
#include <memory>

#include "IndicatorFakes.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"

namespace quillmere::indicator_test {

struct ControllerTest : ::testing::Test {
    quill::ScopedManualMainLoop main;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakeCaret> caret = std::make_shared<FakeCaret>();
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    FakePanel* panel = nullptr;
    std::unique_ptr<RecordingIndicatorPanelController> controller = std::make_unique<RecordingIndicatorPanelController>(
        [this](RecordingIndicatorPanelModel&) {
            auto p = std::make_unique<FakePanel>();
            panel = p.get();
            return p;
        },
        screens, caret, clock);

    // Runs main-thread work, including what caret reads on the pool hand back, until nothing is left.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            main->runUntil([&] { return controller->focusResolver().readsInFlight() == 0; });
            if (main->runUntilIdle() == 0 && controller->focusResolver().readsInFlight() == 0) return;
        }
    }
    // 10 ms steps, so every sleeper wakes at its own deadline.
    void advance(double seconds) {
        settle();
        for (int i = 0, steps = static_cast<int>(seconds * 100 + 0.5); i < steps; ++i) {
            clock->advanceBy(std::chrono::milliseconds(10));
            settle();
        }
    }
    void attach() {
        controller->attach(std::static_pointer_cast<IndicatorStoreSource>(store));
        settle();
    }
    template <typename F>
    void change(F edit) {
        edit(store->snapshot);
        store->changed();
        settle();
    }
    void recording(bool preview = false) {
        change([&](PanelSnapshot& s) {
            s.flow = AppFlowState::recording;
            s.isRealtimePreviewEnabled = preview;
            s.recordingStartedAt = clock->wallNow();
            s.sessionID = sessionID;
        });
    }
    void useMini(RecordingOverlayPlacement placement) {
        store->snapshot.notchUI.style = RecordingOverlayStyle::mini;
        store->snapshot.notchUI.placement = placement;
    }
    RecordingIndicatorPanelModel& model() { return controller->model(); }

    quill::UUID sessionID;
};

} // namespace quillmere::indicator_test
