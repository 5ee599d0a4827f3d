#include <chrono>
#include <thread>

#include "CoordinatorFixture.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace quillmere::testing {
namespace {

using Coordinator = TranscriptionSessionCoordinator;

std::shared_ptr<Coordinator> makeCoordinator(std::shared_ptr<Script> script,
                                             std::shared_ptr<quill::Clock> clock = nullptr) {
    return std::make_shared<Coordinator>(scriptedDependencies(std::move(script)), RealtimeChunkStreamLimits{}, clock);
}

quill::Task<void> reserveInTask(std::shared_ptr<Coordinator> coordinator, quill::UUID id) {
    return quill::spawn([coordinator, id]() { return coordinator->reserveCapture(id); });
}

TEST(CoordinatorSlots, ReleaseWakesEveryWaiterAndOneTakesTheSlot) {
    auto coordinator = makeCoordinator(std::make_shared<Script>());
    quill::UUID holder;
    run([&]() { return coordinator->reserveCapture(holder); });
    std::vector<quill::UUID> ids(3);
    std::vector<quill::Task<void>> waiters;
    for (auto& id : ids) waiters.push_back(reserveInTask(coordinator, id));
    waitUntil([&] { return run([&]() { return coordinator->captureWaiterCount(); }) == 3; });

    run([&]() { return coordinator->discardRuntime(holder); });
    waitUntil([&] { return run([&]() { return coordinator->captureWaiterCount(); }) == 2; });
    const auto active = run([&]() { return coordinator->activeCaptureSessionID(); });
    ASSERT_TRUE(active);
    auto finished = [&] { return std::count_if(waiters.begin(), waiters.end(), [](auto& w) { return w.isDone(); }); };
    waitUntil([&] { return finished() >= 1; });
    int done = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (waiters[i].isDone()) {
            ++done;
            EXPECT_EQ(ids[i], *active);
        }
    }
    EXPECT_EQ(done, 1);
    for (auto& waiter : waiters) waiter.cancel();
}

TEST(CoordinatorSlots, CancellingOneWaiterFailsOnlyIt) {
    auto coordinator = makeCoordinator(std::make_shared<Script>());
    quill::UUID holder, first, second;
    run([&]() { return coordinator->reserveCapture(holder); });
    auto firstTask = reserveInTask(coordinator, first);
    auto secondTask = reserveInTask(coordinator, second);
    waitUntil([&] { return run([&]() { return coordinator->captureWaiterCount(); }) == 2; });
    firstTask.cancel();
    EXPECT_THROW(firstTask.get(), quill::CancellationError);
    EXPECT_EQ(run([&]() { return coordinator->captureWaiterCount(); }), 1u);
    EXPECT_FALSE(secondTask.isDone());
    run([&]() { return coordinator->releaseCaptureIfHeld(holder); });
    secondTask.get();
    EXPECT_EQ(run([&]() { return coordinator->activeCaptureSessionID(); }), second);
}

TEST(CoordinatorSlots, CancelledCallerOnAFreeSlotFailsAndLeavesItFree) {
    auto coordinator = makeCoordinator(std::make_shared<Script>());
    auto gate = quill::OneShot::make();
    quill::UUID id;
    auto task = quill::spawn([coordinator, gate, id]() -> asio::awaitable<void> {
        co_await gate->waitIgnoringCancellation();
        co_await coordinator->reserveCapture(id);
    });
    task.cancel();
    gate->wake();
    EXPECT_THROW(task.get(), quill::CancellationError);
    EXPECT_FALSE(run([&]() { return coordinator->activeCaptureSessionID(); }));
}

TEST(CoordinatorSlots, StreamingPreviewSlotPassesItsHolderAndIgnoresOthers) {
    auto script = std::make_shared<Script>();
    auto deps = scriptedDependencies(script);
    std::atomic<int> resets{0};
    deps.resetRealtimePreviewSession = [&resets]() -> asio::awaitable<void> {
        ++resets;
        co_return;
    };
    auto coordinator = std::make_shared<Coordinator>(deps);
    quill::UUID holder, other;
    run([&]() { return coordinator->acquireStreamingPreview(holder); });
    run([&]() { return coordinator->acquireStreamingPreview(holder); });  // at once, not waiting on itself
    run([&]() { return coordinator->releaseStreamingPreview(other); });
    run([&]() { return coordinator->resetRealtimePreviewIfHeld(other); });
    EXPECT_EQ(resets.load(), 0);
    EXPECT_EQ(run([&]() { return coordinator->activeStreamingPreviewSessionID(); }), holder);

    auto waiter = quill::spawn([coordinator, other]() { return coordinator->acquireStreamingPreview(other); });
    run([&]() { return coordinator->resetRealtimePreviewIfHeld(holder); });
    waiter.get();
    EXPECT_EQ(resets.load(), 1);
    EXPECT_EQ(run([&]() { return coordinator->activeStreamingPreviewSessionID(); }), other);
}

TEST(CoordinatorSlots, ReleaseForANonHolderLeavesPhaseAndMeterAlone) {
    auto coordinator = makeCoordinator(std::make_shared<Script>());
    quill::UUID holder, other;
    run([&]() { return coordinator->reserveCapture(holder); });
    auto meter = quill::spawn([]() -> asio::awaitable<void> { co_await quill::OneShot::make()->wait(); });
    SessionRuntime runtime{.sessionID = other, .capture = CaptureRuntime{CaptureRuntime::Standard{"/tmp/x.wav"}}};
    runtime.tasks.recordingMeter = meter;
    run([&]() { return coordinator->insertRuntime(runtime); });
    run([&]() { return coordinator->releaseCaptureIfHeld(other); });
    auto after = run([&]() { return coordinator->runtime(other); });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->phase, RuntimePhase::recording);
    ASSERT_TRUE(after->tasks.recordingMeter);
    EXPECT_FALSE(meter.isCancelled());
    EXPECT_EQ(run([&]() { return coordinator->activeCaptureSessionID(); }), holder);
    meter.cancel();
}

TEST(CoordinatorSlots, MeterReportsEveryFiftyMillisecondsAndEndsWithinOneSleep) {
    auto clock = std::make_shared<quill::VirtualClock>();
    std::atomic<int> reports{0};
    std::atomic<int> reads{0};
    Coordinator::LevelReader read = [&reads]() -> asio::awaitable<double> {
        ++reads;
        co_return 0.25;
    };
    Coordinator::LevelReporter report = [&reports](double level) -> asio::awaitable<void> {
        EXPECT_EQ(level, 0.25);
        ++reports;
        co_return;
    };
    auto task = quill::spawn([read, report, clock]() { return Coordinator::pollRecordingLevel(read, report, *clock); });
    for (int i = 1; i <= 5; ++i) {
        clock->waitForSleepers(1);
        EXPECT_EQ(reports.load(), i);
        clock->advanceBy(std::chrono::milliseconds(50));
    }
    clock->waitForSleepers(1);
    task.cancel();
    task.get();  // ends at the sleep it was in, without another report
    EXPECT_EQ(reports.load(), 6);
    EXPECT_EQ(reads.load(), 6);
}

TEST(CoordinatorDependencies, DefaultsOfARecordWithOnlyTranscription) {
    TranscriptionSessionCoordinatorDependencies d(
        [](FileTranscriptionRequest) -> asio::awaitable<TranscriptionResult> { co_return TranscriptionResult{}; },
        [](SampleTranscriptionRequest) -> asio::awaitable<TranscriptionResult> { co_return TranscriptionResult{}; });
    try {
        run([&]() { return d.startRecording(); });
        FAIL() << "startRecording succeeded";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Missing startRecording dependency");
    }
    EXPECT_EQ(run([&]() { return d.backendID("any"); }), "unknown");
    const quill::UUID id;
    const auto processed = run([&]() { return d.runPipeline("Some text", PipelineProfile{}, PipelineContext{id}); });
    EXPECT_EQ(processed, (ProcessedTextResult{"Some text", {}, {}, {}, {}}));
    EXPECT_EQ(run([&]() { return d.stopManagedCapture(); }), RecordingCaptureStopResult{});
    EXPECT_EQ(run([&]() { return d.deliver(id, "x", OutputMode::clipboardOnly, InsertTargetPreference::currentField,
                                            std::nullopt, true); }),
              "");
    EXPECT_EQ(run([&]() { return d.sessionAudioURL(id); }),
              quill::processTemporaryDirectory() / ("quillmere-session-" + id.uuidString() + ".wav"));
    EXPECT_FALSE(run([&]() { return d.persistSessionAudio("/tmp/a.wav", id); }));
    EXPECT_EQ(run([&]() { return d.currentRecordingLevel(); }), 0.0);
    EXPECT_FALSE(run([&]() { return d.beginRecordingSoundSession(SoundSettingsConfig{}); }));
}

} // namespace
} // namespace quillmere::testing
