#include <gtest/gtest.h>

#include "QuillmereApp/Store/FeatureStates.hpp"
#include "ObserverLog.hpp"

namespace quillmere {
namespace {

using testing::ObserverLog;

AppAlert alert(std::string title, quill::UUID id = {}) {
    AppAlert a;
    a.id = id;
    a.style = AppAlert::Style::warning;
    a.title = std::move(title);
    return a;
}

TEST(AppAlertStateTest, EnqueueKeepsArrivalOrderAndUniqueIdentifiers) {
    AppAlertState state;
    ObserverLog log(state);
    auto first = alert("First");
    auto second = alert("Second");
    state.enqueue(first);
    state.enqueue(second);
    state.enqueue(alert("Other title, same id", first.id));
    ASSERT_EQ(state.queue().size(), 2u);
    EXPECT_EQ(state.queue()[0], first);
    EXPECT_EQ(state.queue()[1], second);
    EXPECT_EQ(state.queue()[0].buttonTitle, "OK");
    EXPECT_EQ(log.count(AppAlertProperty::queue), 2);
}

TEST(AppAlertStateTest, DismissRemovesMatchesAndAlwaysNotifies) {
    AppAlertState state;
    auto a = alert("A"), b = alert("B"), c = alert("C");
    state.setQueue({a, b, c});
    ObserverLog log(state);
    state.dismiss(quill::UUID());
    EXPECT_EQ(state.queue().size(), 3u);
    EXPECT_EQ(log.total(), 1);
    state.dismiss(b.id);
    EXPECT_EQ(state.queue(), (std::vector<AppAlert>{a, c}));
    EXPECT_EQ(log.total(), 2);
    state.setQueue({a, c});
    EXPECT_EQ(log.total(), 2);
}

TEST(WakeWordRuntimeStateTest, StatusComparesCaseAndReason) {
    using Status = WakeWordRuntimeState::Status;
    WakeWordRuntimeState state;
    ObserverLog log(state);
    state.setStatus(Status::off());
    EXPECT_EQ(log.total(), 0);
    state.setStatus(Status::unavailable("Allow microphone access to listen for the wake word."));
    state.setStatus(Status::unavailable("Allow microphone access to listen for the wake word."));
    EXPECT_EQ(log.count(WakeWordRuntimeProperty::status), 1);
    state.setStatus(Status::unavailable("Switch the input back to a microphone to use the wake word."));
    EXPECT_EQ(log.count(WakeWordRuntimeProperty::status), 2);
    state.setStatus(Status::listening());
    state.setStatus(Status::listeningForStop());
    EXPECT_EQ(log.count(WakeWordRuntimeProperty::status), 4);
}

TEST(WakeWordRuntimeStateTest, LastDetectedAtNotifiesOnlyOnChange) {
    WakeWordRuntimeState state;
    ObserverLog log(state);
    state.setLastDetectedAt(std::nullopt);
    EXPECT_EQ(log.total(), 0);
    auto t = quill::Clock::WallTime(std::chrono::seconds(5));
    state.setLastDetectedAt(t);
    state.setLastDetectedAt(t);
    EXPECT_EQ(log.count(WakeWordRuntimeProperty::lastDetectedAt), 1);
    state.setIsListeningRequested(true);
    EXPECT_EQ(log.count(WakeWordRuntimeProperty::isListeningRequested), 1);
}

TEST(AudioDiagnosticsStateTest, StartsIdleAndIgnoresEqualSnapshots) {
    AudioDiagnosticsState state;
    EXPECT_EQ(state.latest(), AudioProcessingDiagnosticsSnapshot::idle());
    ObserverLog log(state);
    state.setLatest(AudioProcessingDiagnosticsSnapshot::idle());
    EXPECT_EQ(log.total(), 0);
    auto busy = AudioProcessingDiagnosticsSnapshot::idle();
    busy.level = 0.5;
    state.setLatest(busy);
    state.setHistory({busy});
    EXPECT_EQ(log.count(AudioDiagnosticsProperty::latest), 1);
    EXPECT_EQ(log.count(AudioDiagnosticsProperty::history), 1);
}

} // namespace
} // namespace quillmere
