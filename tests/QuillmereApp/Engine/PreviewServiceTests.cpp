#include <gtest/gtest.h>

#include <mutex>

#include "EngineTestSupport.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"

using namespace quillmere;
using enginetest::eventually;
using enginetest::run;
using Strategy = RealtimePreviewStrategy;

namespace {

class TestPreviewManager final : public BrookStreamingPreviewManaging {
public:
    explicit TestPreviewManager(Strategy strategy) : strategy(strategy) {}

    asio::awaitable<void> loadModels() override {
        ++loads;
        if (hold) co_await hold->wait();
    }
    asio::awaitable<void> prepareLanguage(std::optional<std::string> code) override {
        language = code;
        co_return;
    }
    asio::awaitable<void> appendSamples(std::vector<float> samples, double) override {
        appended += samples.size();
        co_return;
    }
    asio::awaitable<void> processBufferedAudio() override { co_return; }
    asio::awaitable<std::string> finish() override { co_return finalText; }
    asio::awaitable<void> reset() override {
        ++resets;
        co_return;
    }
    asio::awaitable<void> cleanup() override {
        ++cleanups;
        co_return;
    }
    asio::awaitable<void> setPartialTranscriptCallback(std::function<void(std::string)> callback) override {
        std::lock_guard lock(mutex);
        partial = std::move(callback);
        co_return;
    }
    asio::awaitable<void> clearPartialTranscriptCallback() override {
        std::lock_guard lock(mutex);
        partial = [](std::string) {};
        co_return;
    }
    // The recognizer emitting a partial transcript.
    void emitPartial(const std::string& text) {
        std::function<void(std::string)> callback;
        {
            std::lock_guard lock(mutex);
            callback = partial;
        }
        if (callback) callback(text);
    }

    Strategy strategy;
    std::mutex mutex;
    std::function<void(std::string)> partial;
    std::optional<std::string> language;
    std::string finalText;
    std::shared_ptr<quill::OneShot> hold;
    std::atomic<int> loads{0}, cleanups{0}, resets{0};
    std::atomic<size_t> appended{0};
};

struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> texts; // text, virtual ms
    std::vector<std::pair<std::string, double>> get() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

class PreviewServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<TestPreviewManager> make(Strategy strategy) {
        auto m = std::make_shared<TestPreviewManager>(strategy);
        if (holdNextLoad) {
            m->hold = holdNextLoad;
            holdNextLoad = nullptr;
        }
        std::lock_guard lock(mutex);
        made.push_back(m);
        return m;
    }
    std::shared_ptr<TestPreviewManager> latest() {
        std::lock_guard lock(mutex);
        return made.back();
    }
    size_t madeCount() {
        std::lock_guard lock(mutex);
        return made.size();
    }
    BrookStreamingPreviewService::PreviewCallback recorder() {
        return [this](std::string text) -> asio::awaitable<void> {
            const double ms = std::chrono::duration<double, std::milli>(clock->now() - origin).count();
            std::lock_guard lock(received.mutex);
            received.texts.emplace_back(std::move(text), ms);
            co_return;
        };
    }
    void startSession(Strategy strategy = Strategy::brookStreamingEnglishPreview) {
        run(service->start(strategy, "en", recorder()));
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<TestPreviewManager>> made;
    std::shared_ptr<quill::OneShot> holdNextLoad;
    Received received;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    quill::Clock::Instant origin = clock->now();
    std::shared_ptr<BrookStreamingPreviewService> service = std::make_shared<BrookStreamingPreviewService>(
        BrookStreamingPreviewService::Dependencies{[this](Strategy s) { return make(s); }}, clock);
};

} // namespace

TEST_F(PreviewServiceTest, PrewarmThenStartLoadsOnceAndAnotherStrategyReplacesTheManager) {
    auto prewarmed = run(service->prepareManager(Strategy::brookStreamingEnglishPreview));
    startSession();
    EXPECT_EQ(madeCount(), 1u);
    EXPECT_EQ(prewarmed, std::static_pointer_cast<BrookStreamingPreviewManaging>(latest()));
    auto first = latest();
    EXPECT_EQ(first->loads, 1);
    EXPECT_EQ(first->language, std::optional<std::string>("en"));
    EXPECT_EQ(first->resets, 1);
    run(service->start(Strategy::parakeetUnifiedEnglishPreview, std::nullopt, recorder()));
    EXPECT_EQ(first->cleanups, 1);
    EXPECT_EQ(madeCount(), 2u);
    EXPECT_EQ(latest()->strategy, Strategy::parakeetUnifiedEnglishPreview);
    EXPECT_EQ(run(service->loadedStrategy()), Strategy::parakeetUnifiedEnglishPreview);
}

TEST_F(PreviewServiceTest, PartialsAreThrottledToOneEvery150Milliseconds) {
    startSession();
    auto manager = latest();
    manager->emitPartial("T1");
    ASSERT_TRUE(eventually([&] { return received.get().size() == 1; }));
    clock->advanceBy(std::chrono::milliseconds(50));
    manager->emitPartial("T2");
    ASSERT_TRUE(eventually([&] { return run(service->latestPreviewText()) == "T2"; }));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::milliseconds(50));
    manager->emitPartial("T3");
    ASSERT_TRUE(eventually([&] { return run(service->latestPreviewText()) == "T3"; }));
    clock->advanceBy(std::chrono::milliseconds(50)); // 150: the trailing emission
    ASSERT_TRUE(eventually([&] { return received.get().size() == 2; }));
    clock->advanceBy(std::chrono::milliseconds(250));
    manager->emitPartial("T4");
    ASSERT_TRUE(eventually([&] { return received.get().size() == 3; }));
    EXPECT_EQ(received.get(), (std::vector<std::pair<std::string, double>>{{"T1", 0}, {"T3", 150}, {"T4", 400}}));
}

TEST_F(PreviewServiceTest, WhiteSpacePartialEmitsNothingAndFinishFallsBackToTheLastPartial) {
    startSession();
    auto manager = latest();
    manager->emitPartial("hello there");
    ASSERT_TRUE(eventually([&] { return received.get().size() == 1; }));
    clock->advanceBy(std::chrono::seconds(1));
    manager->emitPartial("  \n");
    ASSERT_TRUE(eventually([&] { return run(service->latestPreviewText()).empty(); }));
    EXPECT_EQ(received.get().size(), 1u);
    manager->emitPartial("hello there again");
    ASSERT_TRUE(eventually([&] { return received.get().size() == 2; }));
    manager->finalText = " \n";
    EXPECT_EQ(run(service->finish()), "hello there again");
    EXPECT_EQ(received.get().size(), 2u); // already handed over: not again

    startSession();
    EXPECT_EQ(run(service->finish()), ""); // no partial at all
}

TEST_F(PreviewServiceTest, FinishHandsOverTheFinalText) {
    startSession();
    latest()->finalText = "  final words ";
    EXPECT_EQ(run(service->finish()), "final words");
    EXPECT_EQ(received.get().back().first, "final words");
}

TEST_F(PreviewServiceTest, PartialsOfAnEndedSessionAreDropped) {
    startSession();
    auto manager = latest();
    auto oldCallback = manager->partial;
    run(service->reset());
    oldCallback("after reset");
    startSession();
    oldCallback("old session");
    manager->emitPartial("new session");
    ASSERT_TRUE(eventually([&] { return received.get().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(received.get(), (std::vector<std::pair<std::string, double>>{{"new session", 0}}));
}

TEST_F(PreviewServiceTest, ManagerIsReleasedAfterAMinuteIdle) {
    run(service->setIdleReleaseInterval(1));
    startSession();
    run(service->reset());
    auto manager = latest();
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::seconds(59));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(manager->cleanups, 0);
    clock->advanceBy(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return manager->cleanups == 1; }));
    EXPECT_EQ(run(service->loadedStrategy()), std::nullopt);
    run(service->prepareManager(std::nullopt));
    EXPECT_EQ(madeCount(), 2u);
}

TEST_F(PreviewServiceTest, IdleIntervalIsClamped) {
    run(service->setIdleReleaseInterval(90));
    EXPECT_EQ(run(service->idleReleaseIntervalSeconds()), 3600);
    run(service->setIdleReleaseInterval(-5));
    EXPECT_EQ(run(service->idleReleaseIntervalSeconds()), 0);
}

// Changed behaviour: a caller that joins a load started for another strategy ends with a manager of
// its own strategy instead of keeping the other one under its name.
TEST_F(PreviewServiceTest, JoinerOfAnotherStrategysLoadEndsWithItsOwn) {
    holdNextLoad = quill::OneShot::make();
    auto hold = holdNextLoad;
    auto english = enginetest::start(service->prepareManager(Strategy::brookStreamingEnglishPreview));
    ASSERT_TRUE(eventually([&] { return madeCount() == 1; }));
    auto unified = enginetest::start(service->prepareManager(Strategy::parakeetUnifiedEnglishPreview));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hold->wake();
    auto unifiedManager = std::static_pointer_cast<TestPreviewManager>(unified.get());
    EXPECT_EQ(unifiedManager->strategy, Strategy::parakeetUnifiedEnglishPreview);
    EXPECT_EQ(std::static_pointer_cast<TestPreviewManager>(english.get())->strategy, Strategy::brookStreamingEnglishPreview);
    EXPECT_EQ(madeCount(), 2u);
    EXPECT_EQ(run(service->loadedStrategy()), Strategy::parakeetUnifiedEnglishPreview);
}

TEST_F(PreviewServiceTest, TwoCallersShareOneLoad) {
    holdNextLoad = quill::OneShot::make();
    auto hold = holdNextLoad;
    auto a = enginetest::start(service->prepareManager(std::nullopt));
    ASSERT_TRUE(eventually([&] { return madeCount() == 1; }));
    auto b = enginetest::start(service->prepareManager(Strategy::brookStreamingEnglishPreview));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hold->wake();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(madeCount(), 1u);
}

TEST_F(PreviewServiceTest, FeedSkipsEmptyBatches) {
    startSession();
    run(service->appendSamples({}, 48000));
    run(service->appendSamples(std::vector<float>(480, 0.1f), 48000));
    EXPECT_EQ(latest()->appended, 480u);
}
