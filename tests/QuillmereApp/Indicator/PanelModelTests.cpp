#include <gtest/gtest.h>

#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"

namespace quillmere {
namespace {

using Property = RecordingIndicatorModelProperty;

struct Recorder {
    explicit Recorder(RecordingIndicatorPanelModel& model) {
        model.addObserver([this](Property p) { heard.push_back(p); });
    }
    std::vector<Property> heard;
};

TEST(PanelModel, StartsWithTheDefaults) {
    RecordingIndicatorPanelModel model;
    EXPECT_EQ(model.rightContent(), NotchUIContent::waveform);
    EXPECT_EQ(model.leftContent(), NotchUIContent::status);
    EXPECT_EQ(model.miniRealtimeChunkLineLimit(), 3);
    EXPECT_EQ(model.geometry(), (NotchGeometry{185, 38, 385, false}));
    EXPECT_EQ(model.style(), RecordingOverlayStyle::notch);
    EXPECT_EQ(model.placement(), RecordingOverlayPlacement::notch);
    EXPECT_EQ(model.flow(), AppFlowState::idle);
    EXPECT_EQ(model.recordingDuration(), 0);
    EXPECT_FALSE(model.outcome());
    EXPECT_FALSE(model.realtimePreviewStrategy());
    ASSERT_TRUE(model.onHoldButtonTap());
    model.onHoldButtonTap()(); // does nothing, and does not throw
}

TEST(PanelModel, EqualValuesAreStoredSilently) {
    RecordingIndicatorPanelModel model;
    model.setRealtimePreviewText("hello");
    model.setRealtimePreviewChunkTexts({"a", "b"});
    model.setOutcome(RecordingPanelOutcome::failed("boom"));
    Recorder recorder(model);
    model.setRealtimePreviewText("hello");
    model.setRealtimePreviewChunkTexts({"a", "b"});
    model.setOutcome(RecordingPanelOutcome::failed("boom"));
    model.setRealtimePreviewStrategy(std::nullopt);
    model.setGeometry({185, 38, 385, false});
    EXPECT_TRUE(recorder.heard.empty());

    RecordingIndicatorPanelModel fresh;
    Recorder none(fresh);
    fresh.setOutcome(std::nullopt);
    EXPECT_TRUE(none.heard.empty());
}

TEST(PanelModel, RealChangesNotifyOnce) {
    RecordingIndicatorPanelModel model;
    model.setRealtimePreviewText("hello");
    model.setRealtimePreviewChunkTexts({"a", "b"});
    model.setOutcome(RecordingPanelOutcome::failed("boom"));
    Recorder recorder(model);
    model.setRealtimePreviewText("hellp");
    model.setRealtimePreviewChunkTexts({"a"});
    model.setOutcome(RecordingPanelOutcome::failed("other"));
    model.setOutcome(RecordingPanelOutcome::delivered(OutputMode::clipboardOnly));
    model.setGeometry({185, 38, 385, true});
    model.setRealtimePreviewStrategy(RealtimePreviewStrategy{});
    model.setOutcome(std::nullopt);
    EXPECT_EQ(recorder.heard,
              (std::vector<Property>{Property::realtimePreviewText, Property::realtimePreviewChunkTexts, Property::outcome,
                                     Property::outcome, Property::geometry, Property::realtimePreviewStrategy,
                                     Property::outcome}));
}

TEST(PanelModel, EveryHoldActionAssignmentNotifies) {
    RecordingIndicatorPanelModel model;
    Recorder recorder(model);
    int taps = 0;
    std::function<void()> action = [&] { ++taps; };
    model.setOnHoldButtonTap(action);
    model.setOnHoldButtonTap(action);
    model.onHoldButtonTap()();
    EXPECT_EQ(recorder.heard, (std::vector<Property>{Property::onHoldButtonTap, Property::onHoldButtonTap}));
    EXPECT_EQ(taps, 1);
}

TEST(PanelModel, OutcomeEquality) {
    using O = RecordingPanelOutcome;
    EXPECT_EQ(O::delivered(OutputMode::doNothing), O::delivered(OutputMode::doNothing));
    EXPECT_NE(O::delivered(OutputMode::doNothing), O::delivered(OutputMode::clipboardOnly));
    EXPECT_EQ(O::failed("x"), O::failed("x"));
    EXPECT_NE(O::failed(""), O::delivered(OutputMode::insertAtCursorPreferred));
}

} // namespace
} // namespace quillmere
