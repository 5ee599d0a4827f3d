#include <gtest/gtest.h>

#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Shell/MenuBarAudioInput.hpp"

using namespace quillmere;

namespace {

SoundSettingsConfig sound(SoundInputSource source, std::optional<std::string> uid) {
    SoundSettingsConfig config;
    config.inputSource = source;
    config.preferredInputDeviceUID = std::move(uid);
    return config;
}

const std::vector<AudioInputDevice> devices{{"alsa_input.usb", "USB Mic"}, {"alsa_input.pci", "Built-in"}};

} // namespace

TEST(MenuBarAudioInputTest, SelectionAndFaceFollowTheSoundSettings) {
    struct Row {
        SoundSettingsConfig config;
        std::string id;
        std::string label;
    };
    const std::vector<Row> rows{
        {sound(SoundInputSource::systemAudio, "alsa_input.usb"), std::string(backgroundAudioInputID), "Background Audio"},
        {sound(SoundInputSource::microphone, std::nullopt), std::string(systemDefaultInputID), "System Default"},
        {sound(SoundInputSource::microphone, "alsa_input.usb"), "alsa_input.usb", "USB Mic"},
        // Disconnected: the face falls back while the id matches no entry, so none is checked.
        {sound(SoundInputSource::microphone, "unplugged"), "unplugged", "System Default"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(selectedInputID(row.config), row.id);
        EXPECT_EQ(selectedInputLabel(row.config, devices), row.label) << row.id;
    }
}

TEST(MenuBarAudioInputTest, ChoicesMapToTheStoreSwitchAndAreDroppedWhileSwitchingOrUnchanged) {
    const std::vector<std::pair<std::string_view, AudioInputChoice>> choices{
        {backgroundAudioInputID, {SoundInputSource::systemAudio, std::nullopt}},
        {systemDefaultInputID, {SoundInputSource::microphone, std::nullopt}},
        {"alsa_input.usb", {SoundInputSource::microphone, "alsa_input.usb"}},
    };
    for (const auto& [id, choice] : choices) EXPECT_EQ(audioInputChoice(id), choice) << id;

    const auto config = sound(SoundInputSource::microphone, "alsa_input.usb");
    AudioInputSelection selection;
    EXPECT_EQ(selection.begin(config, "alsa_input.usb"), std::nullopt) << "the selected entry";
    EXPECT_FALSE(selection.isSelecting());
    EXPECT_EQ(selection.begin(config, backgroundAudioInputID),
              (AudioInputChoice{SoundInputSource::systemAudio, std::nullopt}));
    EXPECT_TRUE(selection.isSelecting());
    EXPECT_EQ(selection.begin(config, systemDefaultInputID), std::nullopt) << "during a switch";
    selection.finish();
    EXPECT_TRUE(selection.begin(config, systemDefaultInputID).has_value());
}

TEST(AudioInputDevicesTest, OnlyUsableSourcesOnceEachNamedOrByUID) {
    auto source = [](std::string name, std::string description, int channels, bool monitor = false) {
        quill::sound::SourceInfo info;
        info.name = std::move(name);
        info.description = std::move(description);
        info.channelCount = channels;
        info.isMonitor = monitor;
        return info;
    };
    const std::vector<quill::sound::SourceInfo> sources{
        source("mic_a", "Desk Mic", 1),
        source("silent", "No Channels", 0),
        source("out.monitor", "Monitor of Speakers", 2, true),
        source("CADefaultDeviceAggregate-12", "Aggregate", 2),
        source("", "No UID", 2),
        source("mic_a", "Duplicate", 2),
        source("mic_b", "", 2),
    };
    std::set<std::string> seen{"already_seen"};
    const auto devices = collectAudioInputDevices(sources, seen);
    EXPECT_EQ(devices, (std::vector<AudioInputDevice>{{"mic_a", "Desk Mic"}, {"mic_b", "mic_b"}}));
    EXPECT_EQ(seen, (std::set<std::string>{"already_seen", "mic_a", "mic_b"}));
}
