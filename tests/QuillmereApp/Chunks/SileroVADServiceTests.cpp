#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"

namespace quillmere {
namespace {

using brooksound::VadManager;
using brooksound::VadStreamEvent;
using brooksound::VadStreamResult;
using brooksound::VadStreamState;

// A detector factory whose loads wait for the test and fail on command.
struct ScriptedFactory {
    std::mutex mutex;
    int loads = 0;
    std::deque<bool> failures; // per load: true fails it
    std::shared_ptr<quill::OneShot> gate = quill::OneShot::make();
    std::shared_ptr<quill::OneShot> entered = quill::OneShot::make();

    SileroVADService::DetectorFactory make() {
        return [this](brooksound::VadConfig config) -> asio::awaitable<std::shared_ptr<VadManager>> {
            bool fail = false;
            std::shared_ptr<quill::OneShot> wait;
            {
                std::lock_guard lock(mutex);
                ++loads;
                if (!failures.empty()) {
                    fail = failures.front();
                    failures.pop_front();
                }
                wait = gate;
            }
            entered->wake();
            co_await wait->wait();
            if (fail) throw std::runtime_error("model missing");
            co_return std::make_shared<VadManager>(config);
        };
    }
};

TEST(SileroVADService, ConcurrentCallersShareOneLoad) {
    ScriptedFactory factory;
    SileroVADService service(VadProfile::standard(), factory.make());
    EXPECT_FLOAT_EQ(service.vadConfig().defaultThreshold, 0.75f);
    EXPECT_FALSE(service.vadConfig().debugMode);

    auto first = quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> { co_return co_await service.prepareManager(); });
    auto second = quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> { co_return co_await service.prepareManager(); });
    quill::spawn([&]() -> asio::awaitable<void> { co_await factory.entered->wait(); }).get();
    factory.gate->wake();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(factory.loads, 1);
    auto again = quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> { co_return co_await service.prepareManager(); }).get();
    EXPECT_EQ(again, a);
    EXPECT_EQ(factory.loads, 1);
}

TEST(SileroVADService, AFailedLoadLeavesNothingBehind) {
    ScriptedFactory factory;
    factory.failures = {true, false};
    factory.gate->wake();
    SileroVADService service(VadProfile::standard(), factory.make());
    auto prepare = [&] {
        return quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> { co_return co_await service.prepareManager(); }).get();
    };
    EXPECT_THROW(prepare(), std::runtime_error);
    EXPECT_TRUE(prepare());
    EXPECT_EQ(factory.loads, 2);
}

TEST(SileroVADService, WarmUpLoadsOnceAndIgnoresFailures) {
    ScriptedFactory factory;
    factory.failures = {true, false};
    SileroVADService service(VadProfile::standard(), factory.make());
    service.warmUp();
    quill::spawn([&]() -> asio::awaitable<void> { co_await factory.entered->wait(); }).get();
    factory.gate->wake(); // the warm-up's load fails; the warm-up swallows it
    auto prepare = [&] {
        return quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> {
                   co_return co_await service.prepareManager();
               }).get();
    };
    std::shared_ptr<VadManager> manager;
    try {
        manager = prepare();
    } catch (const std::runtime_error&) {
        manager = prepare(); // this call shared the failing load: the next one loads again
    }
    EXPECT_TRUE(manager);
    EXPECT_EQ(factory.loads, 2);
}

TEST(SileroVADService, SegmentationSettings) {
    brooksound::VadConfig half;
    half.defaultThreshold = 0.5f;
    struct Row {
        const char* name;
        float entry, offset;
        std::optional<float> negative;
        float split;
    };
    const std::vector<Row> rows = {
        {"same threshold", 0.5f, 0.15f, std::nullopt, 0.3f},
        {"higher entry", 0.6f, 0.15f, 0.45f, 0.45f},
        {"lower entry", 0.3f, 0.15f, 0.15f, 0.3f},
        {"exit floored", 0.05f, 0.15f, 0.01f, 0.3f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VadProfile profile;
        profile.eventEntryThreshold = row.entry;
        profile.eventNegativeOffset = row.offset;
        auto config = SileroVADService::segmentationConfig(profile, half, 420);
        ASSERT_EQ(config.negativeThreshold.has_value(), row.negative.has_value());
        if (row.negative) EXPECT_FLOAT_EQ(*config.negativeThreshold, *row.negative);
        EXPECT_FLOAT_EQ(config.silenceThresholdForSplit, row.split);
        EXPECT_FLOAT_EQ(config.negativeThresholdOffset, row.offset);
        EXPECT_DOUBLE_EQ(config.minSpeechDuration, 0.08);
        EXPECT_DOUBLE_EQ(config.minSilenceDuration, 0.42);
        EXPECT_TRUE(std::isinf(config.maxSpeechDuration));
        EXPECT_DOUBLE_EQ(config.speechPadding, 0);
        EXPECT_DOUBLE_EQ(config.minSilenceAtMaxSpeech, 0.098);
        EXPECT_TRUE(config.useMaxPossibleSilenceAtMaxSpeech);
        EXPECT_NO_THROW(config.validate());
    }
    EXPECT_DOUBLE_EQ(SileroVADService::segmentationConfig(VadProfile::standard(), half, 50).minSilenceDuration, 0.12);
}

// A detector step that can be held until released and fails on command.
class ScriptedInference : public VADStreamInferencing {
public:
    struct Call {
        std::vector<float> samples;
        VadStreamState state;
    };

    std::mutex mutex;
    std::vector<Call> calls;
    bool holdNext = false;
    bool failNext = false;
    std::optional<VadStreamEvent> nextEvent;
    std::shared_ptr<quill::OneShot> gate;
    std::shared_ptr<quill::OneShot> ended = quill::OneShot::make();

    asio::awaitable<VadStreamResult> processStreamingChunk(std::vector<float> samples, VadStreamState state,
                                                           VadProfile, std::int64_t) override {
        std::shared_ptr<quill::OneShot> wait;
        bool fail;
        std::optional<VadStreamEvent> event;
        {
            std::lock_guard lock(mutex);
            calls.push_back({samples, state});
            if (holdNext) wait = gate = quill::OneShot::make();
            holdNext = false;
            fail = std::exchange(failNext, false);
            event = std::exchange(nextEvent, std::nullopt);
        }
        struct Ended {
            std::shared_ptr<quill::OneShot> signal;
            ~Ended() { signal->wake(); }
        } marker{ended};
        if (wait) co_await wait->wait();
        if (fail) throw std::runtime_error("step failed");
        VadStreamResult result;
        result.state = state;
        result.state.processedSamples += std::int64_t(samples.size());
        result.state.triggered = event && event->kind == VadStreamEvent::Kind::speechStart;
        result.probability = 0.25f;
        result.event = event;
        co_return result;
    }
};

class BoundaryProcessorTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedInference> inference = std::make_shared<ScriptedInference>();
    SileroBoundaryProcessor processor{inference};

    // Submits one window and waits for its completion.
    SileroBoundaryProcessor::Outcome run(std::int64_t lo, std::int64_t hi, std::size_t count = 0) {
        return quill::spawn([&, lo, hi, count]() -> asio::awaitable<SileroBoundaryProcessor::Outcome> {
                   auto done = quill::OneShot::make();
                   auto outcome = std::make_shared<SileroBoundaryProcessor::Outcome>();
                   std::vector<float> samples(count ? count : std::size_t(hi - lo), 0.1f);
                   auto completion = [done, outcome](SileroBoundaryProcessor::Outcome o) {
                       *outcome = std::move(o);
                       done->wake();
                   };
                   co_await processor.submit(std::move(samples), {lo, hi}, VadProfile::standard(), 420, completion);
                   co_await done->wait();
                   co_return *outcome;
               })
            .get();
    }

    static PositionedVadStreamResult result(const SileroBoundaryProcessor::Outcome& outcome) {
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
            try {
                std::rethrow_exception(*error);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            return {};
        }
        return std::get<PositionedVadStreamResult>(outcome);
    }
    static std::optional<SileroBoundaryProcessorError::Kind> errorKind(const SileroBoundaryProcessor::Outcome& outcome) {
        auto* error = std::get_if<std::exception_ptr>(&outcome);
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(*error);
        } catch (const SileroBoundaryProcessorError& e) {
            return e.kind();
        } catch (...) {
        }
        return std::nullopt;
    }
};

TEST_F(BoundaryProcessorTest, ContiguousWindowsKeepOneStream) {
    inference->nextEvent = VadStreamEvent{VadStreamEvent::Kind::speechStart, 100, std::nullopt};
    auto first = result(run(0, 4096));
    EXPECT_EQ(first.streamOriginSample, 0);
    EXPECT_EQ(first.paddingSampleCount, 0);
    EXPECT_TRUE(first.isSpeechActive);
    EXPECT_FLOAT_EQ(first.probability, 0.25f);
    ASSERT_TRUE(first.event);
    EXPECT_EQ(first.event->sample, 100);

    auto second = result(run(4096, 8192));
    EXPECT_EQ(second.streamOriginSample, 0);
    EXPECT_EQ(inference->calls[1].state.processedSamples, 4096);

    inference->nextEvent = VadStreamEvent{VadStreamEvent::Kind::speechEnd, 5000, std::nullopt};
    auto gap = result(run(9000, 13096));
    EXPECT_EQ(gap.streamOriginSample, 9000);
    EXPECT_EQ(inference->calls[2].state.processedSamples, 0);
    ASSERT_TRUE(gap.event);
    EXPECT_EQ(gap.event->kind, VadStreamEvent::Kind::speechEnd);
    EXPECT_EQ(gap.event->sample, 14000);
    EXPECT_FALSE(gap.isSpeechActive);
    EXPECT_EQ(gap.sampleRange, (SampleRange{9000, 13096}));

    auto shortWindow = result(run(13096, 14096));
    EXPECT_EQ(shortWindow.paddingSampleCount, 3096);
    EXPECT_EQ(shortWindow.streamOriginSample, 9000);
}

TEST_F(BoundaryProcessorTest, InvalidWindowsAreRefused) {
    EXPECT_EQ(errorKind(run(0, 0)), SileroBoundaryProcessorError::Kind::invalidChunk);
    EXPECT_EQ(errorKind(run(0, 4097)), SileroBoundaryProcessorError::Kind::invalidChunk);
    EXPECT_EQ(errorKind(run(0, 4095, 4096)), SileroBoundaryProcessorError::Kind::invalidChunk);
    EXPECT_TRUE(inference->calls.empty());
    try {
        throw SileroBoundaryProcessorError::invalidChunk();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Silero chunk does not match its sample range");
    }
}

TEST_F(BoundaryProcessorTest, BusyWhileAStepIsInFlightAndResetDropsIt) {
    inference->holdNext = true;
    int delivered = 0;
    quill::spawn([&]() -> asio::awaitable<void> {
        auto count = [&delivered](SileroBoundaryProcessor::Outcome) { ++delivered; };
        co_await processor.submit(std::vector<float>(4096), {0, 4096}, VadProfile::standard(), 420, count);
    }).get();

    auto busy = run(4096, 8192);
    EXPECT_EQ(errorKind(busy), SileroBoundaryProcessorError::Kind::busy);
    EXPECT_EQ(busy.index(), 1u);
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(busy));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Silero boundary processor already has an inference in flight");
    }

    quill::spawn([&]() -> asio::awaitable<void> {
        co_await processor.reset();
        co_await inference->ended->wait(); // the abandoned step has ended
    }).get();
    inference->ended = quill::OneShot::make();

    auto next = result(run(50000, 54096));
    EXPECT_EQ(next.generation, 1u);
    EXPECT_EQ(next.streamOriginSample, 50000);
    quill::spawn([&]() -> asio::awaitable<void> { co_await processor.reset(); }).get(); // a barrier on the processor
    EXPECT_EQ(delivered, 0);
}

TEST_F(BoundaryProcessorTest, AFailedStepRestartsTheStream) {
    result(run(0, 4096));
    inference->failNext = true;
    auto failed = run(4096, 8192);
    ASSERT_EQ(failed.index(), 1u);
    EXPECT_FALSE(errorKind(failed));
    auto after = result(run(8192, 12288));
    EXPECT_EQ(after.streamOriginSample, 8192);
    EXPECT_EQ(inference->calls.back().state.processedSamples, 0);
}

TEST(AsyncDeadlineSignal, FirstResolutionWins) {
    auto clock = std::make_shared<quill::VirtualClock>();
    AsyncDeadlineSignal signal(clock);
    auto deadline = quill::spawn([&]() -> asio::awaitable<void> { co_await signal.runDeadline(2.0); });
    auto waiter = quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await signal.wait(); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    signal.resolve(true);
    EXPECT_TRUE(waiter.get());
    clock->advanceBy(std::chrono::seconds(2));
    deadline.get();
    EXPECT_TRUE(quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await signal.wait(); }).get());
}

TEST(AsyncDeadlineSignal, DeadlinePassing) {
    auto clock = std::make_shared<quill::VirtualClock>();
    AsyncDeadlineSignal signal(clock);
    auto waiter = quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await signal.wait(); });
    auto deadline = quill::spawn([&]() -> asio::awaitable<void> { co_await signal.runDeadline(2.0); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::milliseconds(1999));
    EXPECT_FALSE(waiter.isDone());
    clock->advanceBy(std::chrono::milliseconds(1));
    EXPECT_FALSE(waiter.get());
    deadline.get();
}

TEST(AsyncDeadlineSignal, ImmediateDeadlines) {
    for (double seconds : std::vector<double>{-1.0, std::nan(""), INFINITY, -INFINITY}) {
        auto clock = std::make_shared<quill::VirtualClock>();
        AsyncDeadlineSignal signal(clock);
        quill::spawn([&]() -> asio::awaitable<void> { co_await signal.runDeadline(seconds); }).get();
        EXPECT_EQ(clock->sleeperCount(), 0u) << seconds;
        EXPECT_FALSE(quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await signal.wait(); }).get()) << seconds;
    }
}

TEST(AsyncDeadlineSignal, CancelledDeadlineResolvesFalse) {
    auto clock = std::make_shared<quill::VirtualClock>();
    AsyncDeadlineSignal signal(clock);
    auto deadline = quill::spawn([&]() -> asio::awaitable<void> { co_await signal.runDeadline(60.0); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    deadline.cancel();
    deadline.get();
    EXPECT_FALSE(quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await signal.wait(); }).get());
}

} // namespace
} // namespace quillmere
