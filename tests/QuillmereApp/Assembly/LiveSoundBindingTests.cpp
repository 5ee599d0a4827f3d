// The coordinator's recorder and sound-session functions as the root binds them, on a private sound
// server: they hop to the main thread and reach the live capture and output volume.
#include <gtest/gtest.h>

#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/TempDir.hpp"
#include "AssemblyTestSupport.hpp"

using namespace quillmere;
using assemblytest::drive;

namespace {

[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment());

std::string serverVolume() {
    std::string out;
    quill::testing::PulseAudioEnvironment::instance()->pactl({"get-sink-volume", "virt_out"}, &out);
    return out;
}

class LiveSoundBindingTest : public assemblytest::LiveServicesSuite {
protected:
    static void SetUpTestSuite() {
        LiveServicesSuite::SetUpTestSuite();
        // The recorder does not wait for the server: start once the connection stands.
        ASSERT_TRUE(quill::testing::waitUntil([] { return quill::sound::SoundServer::shared()->isConnected(); }));
    }
};

TEST_F(LiveSoundBindingTest, ASecondStopFailsBecauseTheRecorderIsGone) {
    const auto file = drive(main->loop(), deps->startRecording());
    EXPECT_TRUE(std::filesystem::exists(file));
    drive(main->loop(), deps->stopRecording());
    try {
        drive(main->loop(), deps->stopRecording());
        FAIL() << "the second stop succeeded";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Recorder is not active");
    }
    EXPECT_EQ(drive(main->loop(), deps->currentRecordingLevel()), 0.0);
}

TEST_F(LiveSoundBindingTest, EndingTheSoundSessionRestoresTheSpeakerVolume) {
    quill::testing::PulseAudioEnvironment::instance()->pactl({"set-sink-volume", "virt_out", "80%"});
    ASSERT_TRUE(quill::testing::waitUntil([] { return serverVolume().find(" 80% ") != std::string::npos; }));
    SoundSettingsConfig settings;
    settings.systemAudioReductionPercent = 30;
    // The live service reads volumes from its snapshot: wait until it has seen 80 %.
    auto sound = live->coordinatorServices.systemAudioControl;
    ASSERT_TRUE(main->loop().runUntil([&] {
        auto v = sound->outputVolume();
        return v && std::fabs(*v - 0.8f) < 0.001f;
    }));
    const auto state = drive(main->loop(), deps->beginRecordingSoundSession(settings));
    ASSERT_TRUE(state && state->originalSystemOutputVolume);
    EXPECT_TRUE(quill::testing::waitUntil([] { return serverVolume().find(" 24% ") != std::string::npos; })) << serverVolume();
    drive(main->loop(), deps->endRecordingSoundSession(state));
    EXPECT_TRUE(quill::testing::waitUntil([] { return serverVolume().find(" 80% ") != std::string::npos; })) << serverVolume();
}

} // namespace
