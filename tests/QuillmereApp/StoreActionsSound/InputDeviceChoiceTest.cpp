#include <gtest/gtest.h>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"

namespace quillmere {
namespace {

[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment);

bool listsMicrophone(const std::string& uid) {
    for (const auto& device : availableInputDevices())
        if (device.uid == uid) return true;
    return false;
}

TEST(InputDeviceChoiceOnTheSoundServer, OnlyPresentMicrophonesAreKept) {
    testing::StoreHarness h;
    h.store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
    h.store->setHasLoadedInitialData(true);
    ASSERT_TRUE(quill::testing::waitUntil([] { return listsMicrophone("virt_mic"); }));

    h.store->setPreferredInputDevice(std::string(" virt_mic "));
    EXPECT_EQ(h.store->config().sound.preferredInputDeviceUID, "virt_mic");
    EXPECT_EQ(h.store->state().statusMessage, "Input device updated");

    // The output's monitor records the computer's sound, not a microphone.
    h.store->setPreferredInputDevice(std::string("virt_out.monitor"));
    EXPECT_FALSE(h.store->config().sound.preferredInputDeviceUID);
    EXPECT_EQ(h.store->state().statusMessage, "Input device: System Default");

    h.store->setPreferredInputDevice(std::string("virt_mic"));
    quill::testing::PulseAudioEnvironment::instance()->unplugMicrophone();
    ASSERT_TRUE(quill::testing::waitUntil([] { return !listsMicrophone("virt_mic"); }));
    h.store->setPreferredInputDevice(std::string("virt_mic"));
    EXPECT_FALSE(h.store->config().sound.preferredInputDeviceUID);
}

} // namespace
} // namespace quillmere
