#include <gtest/gtest.h>

#include "QuillmereApp/Store/RuntimeState.hpp"
#include "ObserverLog.hpp"

namespace quillmere {
namespace {

using testing::ObserverLog;
using P = RecordingPresentationProperty;

SessionRuntimeState sessionIn(SessionRuntimePhase phase, InputType input = InputType::recording) {
    SessionRuntimeState s;
    s.createdAt = quill::Clock::WallTime(std::chrono::seconds(1000));
    s.phase = phase;
    s.inputType = input;
    return s;
}

TEST(AppRuntimeStateTest, FreshStateIsIdleAndReady) {
    AppRuntimeState state;
    EXPECT_EQ(state.displayedFlowState(), AppFlowState::idle);
    EXPECT_EQ(state.displayedSession(), nullptr);
    EXPECT_EQ(state.statusMessage, "Ready");
    EXPECT_FALSE(state.isBusy);
    EXPECT_FALSE(state.lastError);
}

TEST(AppRuntimeStateTest, DisplayedFlowStateFollowsThePhase) {
    const std::pair<SessionRuntimePhase, AppFlowState> table[] = {
        {SessionRuntimePhase::recording, AppFlowState::recording},
        {SessionRuntimePhase::preparingAudio, AppFlowState::transcribing},
        {SessionRuntimePhase::transcribing, AppFlowState::transcribing},
        {SessionRuntimePhase::postProcessing, AppFlowState::postProcessing},
        {SessionRuntimePhase::delivering, AppFlowState::delivering},
        {SessionRuntimePhase::completed, AppFlowState::completed},
        {SessionRuntimePhase::failed, AppFlowState::error},
    };
    for (auto [phase, expected] : table) {
        AppRuntimeState state;
        auto session = sessionIn(phase);
        state.inFlightSessions[session.id] = session;
        state.displayedSessionID = session.id;
        EXPECT_EQ(state.displayedFlowState(), expected) << toString(phase);
    }
}

TEST(AppRuntimeStateTest, UnknownDisplayedIdentifierIsIdle) {
    AppRuntimeState state;
    auto session = sessionIn(SessionRuntimePhase::recording);
    state.inFlightSessions[session.id] = session;
    state.displayedSessionID = quill::UUID();
    EXPECT_EQ(state.displayedSession(), nullptr);
    EXPECT_EQ(state.displayedFlowState(), AppFlowState::idle);
}

TEST(AppRuntimeStateTest, RemovingASessionClearsTheIdentifiersNamingIt) {
    AppRuntimeState state;
    auto a = sessionIn(SessionRuntimePhase::recording);
    auto b = sessionIn(SessionRuntimePhase::completed);
    state.inFlightSessions[a.id] = a;
    state.inFlightSessions[b.id] = b;
    state.activeRecordingSessionID = a.id;
    state.displayedSessionID = a.id;
    state.removeSession(b.id);
    EXPECT_EQ(state.activeRecordingSessionID, a.id);
    state.removeSession(a.id);
    EXPECT_FALSE(state.activeRecordingSessionID);
    EXPECT_FALSE(state.displayedSessionID);
    EXPECT_TRUE(state.inFlightSessions.empty());
}

TEST(SessionRuntimeStateTest, ActiveRecordingStartDateOnlyWhileRecording) {
    for (auto phase : {SessionRuntimePhase::recording, SessionRuntimePhase::preparingAudio,
                       SessionRuntimePhase::transcribing, SessionRuntimePhase::completed, SessionRuntimePhase::failed}) {
        auto s = sessionIn(phase);
        if (phase == SessionRuntimePhase::recording)
            EXPECT_EQ(s.activeRecordingStartDate(), s.createdAt);
        else
            EXPECT_FALSE(s.activeRecordingStartDate()) << toString(phase);
    }
    EXPECT_FALSE(sessionIn(SessionRuntimePhase::recording, InputType::file).activeRecordingStartDate());
}

TEST(UpdateAvailabilityStateTest, MessageShowsTheDisplayVersion) {
    UpdateAvailabilityState update{"1.4.0.812", "1.4", false};
    EXPECT_EQ(update.updateAvailableMessage(), "Version 1.4 is available. Open Check for Updates to install it.");
    update.isSkipped = true;
    EXPECT_EQ(update.updateAvailableMessage(),
              "Version 1.4 is available. You skipped this update, but can install it from Check for Updates.");
}

TEST(RecordingPresentationStateTest, EqualValuesNotifyNobody) {
    RecordingPresentationState state;
    ObserverLog log(state);
    state.setRecordingLevel(0.4);
    state.setRecordingLevel(0.4);
    EXPECT_EQ(log.count(P::recordingLevel), 1);

    state.setRealtimePreviewText("hello there");
    std::string separate = "hello";
    separate += " there";
    state.setRealtimePreviewText(separate);
    EXPECT_EQ(log.count(P::realtimePreviewText), 1);

    state.setRealtimePreviewChunkTexts({"a", "b"});
    state.setRealtimePreviewChunkTexts({"a", "b"});
    state.setRealtimePreviewChunkTexts({"a", "c"});
    EXPECT_EQ(log.count(P::realtimePreviewChunkTexts), 2);

    state.setRealtimePreviewStrategy(std::nullopt);
    EXPECT_EQ(log.count(P::realtimePreviewStrategy), 0);
    state.setSessionID(quill::UUID());
    EXPECT_EQ(log.total(), 4);
}

TEST(RecordingPresentationStateTest, ClearLivePreviewOnAClearStateNotifiesNobody) {
    RecordingPresentationState state;
    ObserverLog log(state);
    state.clearLivePreview();
    state.reset();
    EXPECT_EQ(log.total(), 0);
}

TEST(RecordingPresentationStateTest, ClearLivePreviewKeepsSessionSwitchAndStrategy) {
    RecordingPresentationState state;
    auto session = sessionIn(SessionRuntimePhase::recording);
    session.isRealtimePreviewEnabled = true;
    session.realtimePreviewStrategy = RealtimePreviewStrategy::chunkedModelPreview;
    state.bindSession(&session);
    state.setRecordingLevel(0.7);
    state.applyPreview(RealtimePreviewUpdate::make("one ", "two", {"one"}, RealtimePreviewPhase::previewing,
                                                   RealtimePreviewStrategy::chunkedModelPreview));
    EXPECT_EQ(state.realtimePreviewText(), "one two");

    ObserverLog log(state);
    state.clearLivePreview();
    EXPECT_EQ(state.sessionID(), session.id);
    EXPECT_TRUE(state.isRealtimePreviewEnabled());
    EXPECT_EQ(state.realtimePreviewStrategy(), RealtimePreviewStrategy::chunkedModelPreview);
    EXPECT_EQ(state.recordingLevel(), 0);
    EXPECT_EQ(state.realtimePreviewText(), "");
    EXPECT_EQ(state.realtimePreviewPhase(), RealtimePreviewPhase::listening);
    EXPECT_EQ(log.count(P::isRealtimePreviewEnabled), 0);
    EXPECT_EQ(log.count(P::realtimePreviewStrategy), 0);
    EXPECT_EQ(log.count(P::recordingLevel), 1);
    EXPECT_EQ(log.count(P::realtimePreviewPhase), 1);

    state.reset();
    EXPECT_EQ(state.sessionID(), session.id);
    EXPECT_FALSE(state.isRealtimePreviewEnabled());
    EXPECT_FALSE(state.realtimePreviewStrategy());
}

TEST(RecordingPresentationStateTest, BindingNoSessionClearsEverything) {
    RecordingPresentationState state;
    auto session = sessionIn(SessionRuntimePhase::recording);
    session.isRealtimePreviewEnabled = true;
    session.realtimePreviewStrategy = RealtimePreviewStrategy::chunkedModelPreview;
    state.bindSession(&session);
    state.setRealtimePreviewText("partial");
    state.bindSession(nullptr);
    EXPECT_FALSE(state.sessionID());
    EXPECT_FALSE(state.isRealtimePreviewEnabled());
    EXPECT_FALSE(state.realtimePreviewStrategy());
    EXPECT_EQ(state.realtimePreviewText(), "");
}

} // namespace
} // namespace quillmere
