#include <gtest/gtest.h>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "Support/ReplayInputEngine.hpp"
#include "Support/ServiceProcess.hpp"

namespace {

// The replaying engine other capture tests build on: exact blocks, in order, on its own thread, only
// while running and the gate is open; refused starts and configuration changes on request.
TEST(ReplayInputEngineTest, DeliversExactBlocksWhileRunningAndReportsWhatItIsTold) {
    quill::testing::ReplayInputEngine engine({44100, 2});
    std::mutex mutex;
    std::vector<std::pair<uint32_t, double>> seen;
    std::thread::id tapThread;
    engine.installTap(1024, [&](const float*, uint32_t frames, const quill::sound::InputFormat& format) {
        std::lock_guard lock(mutex);
        seen.emplace_back(frames, format.sampleRate);
        tapThread = std::this_thread::get_id();
    });
    std::atomic<int> changes{0};
    engine.setConfigurationChangeHandler([&] { ++changes; });

    engine.push(std::vector<float>(2 * 5000, 0.1f)); // oversize on purpose
    engine.failNextStart();
    EXPECT_THROW(engine.start(), quill::sound::InputEngineError);
    engine.setGateOpen(false);
    engine.start();
    engine.setFormat({16000, 1});
    engine.push(std::vector<float>(160, 0.2f));
    EXPECT_TRUE(seen.empty());
    engine.setGateOpen(true);
    ASSERT_TRUE(engine.waitUntilDrained());
    engine.simulateConfigurationChange();
    engine.stop();
    ASSERT_TRUE(quill::testing::waitUntil([&] { return changes.load() == 1; }));

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, double>>{{5000, 44100}, {160, 16000}}));
    EXPECT_NE(tapThread, std::this_thread::get_id());
    EXPECT_EQ(engine.startCount(), 2);
}

TEST(ReplayInputEngineTest, DeviceSelectionWithoutAnInputUnitIsRefused) {
    quill::testing::ReplayInputEngine engine;
    engine.setHasInputUnit(false);
    auto server = quill::sound::SoundServer::make("unix:/nonexistent/quill-sound");
    try {
        quillmere::selectInputDevice(engine, std::string("virt_mic"), *server);
        ADD_FAILURE() << "selected";
    } catch (const quillmere::AppError& error) {
        EXPECT_EQ(error.message(), "Unable to access audio input unit");
    }
    EXPECT_EQ(engine.inputDevice(), std::nullopt);
}

} // namespace
