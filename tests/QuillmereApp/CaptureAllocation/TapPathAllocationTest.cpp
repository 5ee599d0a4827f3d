#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"
#include "Support/TempDir.hpp"

namespace {

// Allocations are counted only on a thread that asks for it, while it asks.
thread_local bool countingThisThread = false;
std::atomic<long> countedAllocations{0};

void* allocate(std::size_t size) {
    if (countingThisThread) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (countingThisThread) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quillmere;

// An engine whose tap the test calls on its own thread, as the sound server's thread would.
class DirectTapEngine final : public quill::sound::InputEngine {
public:
    bool hasInputUnit() const override { return true; }
    void setInputDevice(std::optional<std::string>) override {}
    std::optional<std::string> inputDevice() const override { return std::nullopt; }
    std::optional<quill::sound::InputFormat> inputFormat() const override { return format; }
    void installTap(uint32_t, Tap t) override { tap = std::move(t); }
    void removeTap() override { tap = nullptr; }
    void start() override {}
    void stop() override {}
    bool isRunning() const override { return true; }
    void setConfigurationChangeHandler(std::function<void()>) override {}

    quill::sound::InputFormat format{48000, 2};
    Tap tap;
};

TEST(TapPathAllocation, SlicingEnqueueAndTheDrainRequestAllocateNothingAfterTheFirstBurst) {
    quill::testing::TempDir dir{"quill-tap-allocation-"};
    auto engine = std::make_shared<DirectTapEngine>();
    RealtimeAudioCaptureService::Environment env;
    env.engine = engine; // the session queue is the production one: a strand of the pool
    auto service = RealtimeAudioCaptureService::make(std::move(env));
    RecordingCaptureSessionConfiguration config;
    config.fullSessionAudioURL = dir.path() / "session.wav";
    quill::runBlocking([service, config]() -> asio::awaitable<void> {
        co_await service->start(config, {}, {}, {});
    });
    ASSERT_TRUE(engine->tap);

    // Bursts of 2500 frames: the tap slices each into 1024 + 1024 + 452 and asks for one drain.
    constexpr uint32_t kFrames = 2500;
    constexpr int kBursts = 3400; // over 10000 ring buffers
    const std::vector<float> burst(kFrames * 2, 0.25f);
    auto waitForTheDrain = [&] {
        auto barrier = [] {};
        quill::spawn(service->sessionExecutor(), quill::detail::asCoroutine(barrier)).get();
    };
    long afterFirstBurst = 0;
    for (int i = 0; i < kBursts; ++i) {
        countingThisThread = true;
        engine->tap(burst.data(), kFrames, engine->format);
        countingThisThread = false;
        if (i == 0) afterFirstBurst = countedAllocations.exchange(0);
        waitForTheDrain();
    }
    EXPECT_EQ(countedAllocations.load(), 0) << "first burst: " << afterFirstBurst;

    // Every burst was drained: the session file holds a third of every frame.
    auto result = quill::runBlocking([service] { return service->stop(); });
    ASSERT_TRUE(result.fullSessionAudioURL);
    const double seconds = double(kFrames) * kBursts / 48000.0;
    EXPECT_NEAR(double(quill::audio::AudioFileReader(*result.fullSessionAudioURL).length()) / 16000.0, seconds, 0.01);
}

} // namespace
