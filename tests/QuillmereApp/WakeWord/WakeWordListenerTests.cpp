#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <future>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/WakeWordListenerService.hpp"
#include "Support/ReplayInputEngine.hpp"

namespace quillmere {
namespace {

using quill::testing::ReplayInputEngine;

// Hands the listener a fresh engine object over the test's replay engine.
class SharedEngine final : public quill::sound::InputEngine {
public:
    explicit SharedEngine(std::shared_ptr<ReplayInputEngine> e) : e_(std::move(e)) {}
    bool hasInputUnit() const override { return e_->hasInputUnit(); }
    void setInputDevice(std::optional<std::string> s) override { e_->setInputDevice(std::move(s)); }
    std::optional<std::string> inputDevice() const override { return e_->inputDevice(); }
    std::optional<quill::sound::InputFormat> inputFormat() const override { return e_->inputFormat(); }
    void installTap(uint32_t maxFrames, Tap tap) override { e_->installTap(maxFrames, std::move(tap)); }
    void removeTap() override { e_->removeTap(); }
    void start() override { e_->start(); }
    void stop() override { e_->stop(); }
    bool isRunning() const override { return e_->isRunning(); }
    void setConfigurationChangeHandler(std::function<void()> h) override { e_->setConfigurationChangeHandler(std::move(h)); }

private:
    std::shared_ptr<ReplayInputEngine> e_;
};

class FixedScore final : public WakeWordScoring {
public:
    bool isPrimed() const override { return primed_; }
    void reset() override { primed_ = false; }
    std::optional<float> scoreHops(const std::vector<float>&, int) override { return 0.9f; }
    std::optional<float> primeAndScore(const std::vector<float>&) override {
        primed_ = true;
        return 0.9f;
    }

private:
    bool primed_ = false;
};

template <typename F>
auto onQueue(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto future = task.get_future();
    asio::post(wakeWordAudioQueue(), [&task] { task(); });
    return future.get();
}

class ListenerTest : public ::testing::Test {
protected:
    std::shared_ptr<WakeWordListenerService> makeListener(quill::sound::InputFormat format) {
        engine = std::make_shared<ReplayInputEngine>(format);
        WakeWordListenerService::Dependencies deps;
        deps.makeEngine = [this] {
            ++enginesMade;
            return std::make_unique<SharedEngine>(engine);
        };
        deps.selectInputDevice = [](quill::sound::InputEngine& e, const std::optional<std::string>& uid) { e.setInputDevice(uid); };
        deps.makeDetector = [] { return std::make_shared<FixedScore>(); };
        return std::make_shared<WakeWordListenerService>(nullptr, deps);
    }
    void start(WakeWordListenerService& listener, WakeWordListenRequest request = {std::nullopt, 0.5f, 0, false}) {
        // Named first: temporaries with destructors must not sit inside a co_await expression.
        std::function<void(float)> onDetection = [this](float s) { detections.push_back(s); };
        std::function<void(std::string)> onFailure = [this](std::string m) { failures.push_back(m); };
        auto body = [&]() -> asio::awaitable<void> { co_await listener.start(request, onDetection, onFailure); };
        auto task = quill::spawn(quill::mainExecutor(), body);
        ASSERT_TRUE(loop->runUntil([&] { return task.isDone(); }));
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await task.join(); });
    }
    // Hops of a constant level: one quiet hop, then loud ones (the sound gate opens on the fourth).
    void feed(int hops, int channels = 1) {
        for (int h = 0; h < hops; ++h) engine->push(std::vector<float>(size_t(1280 * channels), h == 0 ? 0.001f : 0.1f));
        ASSERT_TRUE(engine->waitUntilDrained());
        onQueue([] { return 0; });
    }

    quill::ScopedManualMainLoop loop;
    std::shared_ptr<ReplayInputEngine> engine;
    int enginesMade = 0;
    std::vector<float> detections;
    std::vector<std::string> failures;
};

TEST(WakeWordDownmixTest, AveragesChannels) {
    std::vector<float> stereo = {1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 0.2f};
    EXPECT_EQ(*downmixToMono(stereo.data(), 3, 2), (std::vector<float>{0.5f, 0.5f, -0.4f}));
    EXPECT_EQ(*downmixToMono(stereo.data(), 6, 1), stereo);
    EXPECT_FALSE(downmixToMono(stereo.data(), 0, 2).has_value());
    EXPECT_FALSE(downmixToMono(stereo.data(), 3, 0).has_value());
}

TEST_F(ListenerTest, StereoAt48kIsConvertedAnd16000Point3IsUsedAsItIs) {
    auto listener = makeListener({48000, 2});
    start(*listener);
    std::vector<float> block(2048 * 2);
    for (size_t k = 0; k < block.size(); k += 2) block[k] = 0.2f;
    for (int i = 0; i < 30; ++i) engine->push(block);  // 61440 frames: 20480 samples at 16 kHz
    ASSERT_TRUE(engine->waitUntilDrained());
    auto processor = listener->processor();
    int hops = onQueue([&] { return processor->stats().hops; });
    EXPECT_GE(hops, 15);
    EXPECT_LE(hops, 16);
    float rms = onQueue([&] { return processor->soundGate().recentRMS.back(); });
    EXPECT_NEAR(rms, 0.1f, 0.01f);  // the channels' average
    listener->stopListening();

    auto direct = makeListener({16000.3, 1});
    start(*direct);
    feed(5);
    EXPECT_EQ(onQueue([&] { return direct->processor()->stats().hops; }), 5);
}

TEST_F(ListenerTest, DetectionsReachTheMainThreadUnlessTheRunStopped) {
    auto listener = makeListener({16000, 1});
    start(*listener);
    feed(30);
    EXPECT_TRUE(detections.empty());  // still queued for the main thread
    loop->runUntilIdle();
    EXPECT_EQ(detections, (std::vector<float>{0.9f}));

    start(*listener);
    feed(30);
    listener->stopListening();
    loop->runUntilIdle();
    EXPECT_EQ(detections.size(), 1u);
    EXPECT_FALSE(listener->activeRequest().has_value());
}

TEST_F(ListenerTest, ConfigurationChangeRestartsWithTheSameRequest) {
    auto listener = makeListener({16000, 1});
    WakeWordListenRequest request{std::string("mic"), 0.5f, 2, false};
    start(*listener, request);
    auto first = listener->processor();
    engine->simulateConfigurationChange();
    ASSERT_TRUE(loop->runUntil([&] { return enginesMade == 2 && listener->processor() && listener->processor() != first; }));
    EXPECT_EQ(listener->activeRequest(), request);
    EXPECT_EQ(engine->inputDevice(), std::optional<std::string>("mic"));
    EXPECT_EQ(onQueue([&] { return listener->processor()->triggerGate().requiredHops; }), 2);
    feed(30);
    loop->runUntilIdle();
    EXPECT_EQ(detections.size(), 1u);  // the same callback

    engine->failNextStart();
    engine->simulateConfigurationChange();
    ASSERT_TRUE(loop->runUntil([&] { return !failures.empty(); }));
    EXPECT_FALSE(listener->activeRequest().has_value());
    EXPECT_EQ(listener->processor(), nullptr);
}

TEST_F(ListenerTest, StartErrors) {
    auto listener = makeListener({0, 1});
    try {
        start(*listener);
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.errorDescription(), "Recording failed: Microphone input is unavailable");
    }
    EXPECT_FALSE(listener->activeRequest().has_value());
}

TEST_F(ListenerTest, ZeroHopsBehaveLikeOne) {
    auto listener = makeListener({16000, 1});
    start(*listener, {std::nullopt, 0.5f, 0, false});
    EXPECT_EQ(onQueue([&] { return listener->processor()->triggerGate().requiredHops; }), 1);
}

} // namespace
} // namespace quillmere
