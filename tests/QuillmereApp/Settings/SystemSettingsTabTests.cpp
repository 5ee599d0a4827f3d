#include <gtest/gtest.h>

#include "QuillmereApp/Pages/Settings/SystemSettingsModel.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

TEST(GeneralTab, HoldToLockLabelsRoundHalfAwayAndStopAtFifteen) {
    struct Case {
        double value;
        std::string label;
        std::int64_t stored;
    };
    std::vector<Case> cases{{0, "Disabled", 0},      {0.49, "Disabled", 0},    {0.5, "1 second", 1},
                            {1, "1 second", 1},      {1.5, "2 seconds", 2},    {2.49, "2 seconds", 2},
                            {15, "15 seconds", 15},  {15.6, "15 seconds", 15}, {-0.5, "Disabled", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(general_tab::holdToLockLabel(c.value), c.label) << c.value;
        EXPECT_EQ(general_tab::holdToLockStoreValue(c.value), c.stored) << c.value;
    }
}

TEST(GeneralTab, IdleReleaseIsTruncatedBeforeTheStoreSeesIt) {
    struct Case {
        double value;
        std::string label;
        std::int64_t stored;
    };
    std::vector<Case> cases{{0, "Off", 0}, {4.9, "4 minutes", 4}, {5, "5 minutes", 5}, {9.99, "9 minutes", 9},
                            {60, "60 minutes", 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(general_tab::idleReleaseLabel(c.value), c.label) << c.value;
        EXPECT_EQ(general_tab::idleReleaseStoreValue(c.value), c.stored) << c.value;
    }
}

TEST(GeneralTab, CapturedShortcutsReadAsTheyAreStored) {
    EXPECT_EQ(general_tab::capturedShortcutDisplay(54, 0x100000), "Right Command");
    EXPECT_EQ(general_tab::capturedShortcutDisplay(40, 0x100000 | 0x20000), "Shift+Command+K");
    EXPECT_EQ(general_tab::capturedShortcutDisplay(49, 0), "Space");
    EXPECT_EQ(general_tab::shortcutDetail(false), "Press it anywhere on your computer to start a recording.");
    EXPECT_EQ(general_tab::shortcutDetail(true), "Press the new shortcut now, or Escape to cancel.");
}

TEST(AudioTab, SourceSelectionAndLabel) {
    std::vector<AudioInputDevice> devices{{"usb-1", "USB Mic"}, {"virt_mic", "Virtual Mic"}};
    struct Case {
        SoundInputSource source;
        std::optional<std::string> uid;
        std::string selection;
        std::string label;
    };
    std::vector<Case> cases{
        {SoundInputSource::systemAudio, "usb-1", "__quillmere_system_audio_input__", "Background Audio"},
        {SoundInputSource::microphone, std::nullopt, "__quillmere_system_default_input_device__", "System Default Input"},
        {SoundInputSource::microphone, "usb-1", "usb-1", "USB Mic"},
        {SoundInputSource::microphone, "unplugged", "unplugged", "System Default Input"},
    };
    for (const auto& c : cases) {
        SoundSettingsConfig sound;
        sound.inputSource = c.source;
        sound.preferredInputDeviceUID = c.uid;
        auto selection = audio_tab::inputSourceSelection(sound);
        EXPECT_EQ(selection, c.selection);
        EXPECT_EQ(audio_tab::inputSourceLabel(selection, devices), c.label);
    }
    auto options = audio_tab::inputSourceOptions(devices);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options.front().title, "System Default Input");
    EXPECT_EQ(options[2], (audio_tab::Option{"virt_mic", "Virtual Mic"}));
    EXPECT_EQ(options.back().id, "__quillmere_system_audio_input__");
}

TEST(AudioTab, PresetMatchingAndCustomOption) {
    RealtimeChunkingConfig values; // 0.08 / 420 / 700 / 0.75
    auto choice = audio_tab::presetChoice(values);
    EXPECT_EQ(choice.selection, "balanced");
    EXPECT_EQ(choice.title, "Balanced (Recommended)");
    EXPECT_EQ(choice.detail, "Recommended for most people. A short natural pause ends a part; normal speaking volume.");
    EXPECT_EQ(choice.options.size(), 5u);

    values.requiredSilenceMilliseconds = 430;
    choice = audio_tab::presetChoice(values);
    EXPECT_EQ(choice.selection, "__custom__");
    EXPECT_EQ(choice.title, "Custom");
    EXPECT_EQ(choice.detail,
              "Custom: you changed the values below. Pick a preset to start again from a tested combination.");
    ASSERT_EQ(choice.options.size(), 6u);
    EXPECT_EQ(choice.options.back(), (audio_tab::Option{"__custom__", "Custom"}));
    EXPECT_FALSE(audio_tab::presetForOption("__custom__"));
    EXPECT_EQ(audio_tab::presetForOption("softVoice"), SpeechDetectionPreset::softVoice);

    RealtimeChunkingConfig near;
    near.silenceThreshold = 0.084;
    EXPECT_EQ(audio_tab::presetChoice(near).selection, "balanced");
}

TEST(AudioTab, SliderLabels) {
    EXPECT_EQ(audio_tab::percentLabel(0), "0%");
    EXPECT_EQ(audio_tab::percentLabel(34.5), "35%");
    EXPECT_EQ(audio_tab::thresholdLabel(0.084), "0.08");
    EXPECT_EQ(audio_tab::thresholdLabel(0.75), "0.75");
    EXPECT_EQ(audio_tab::millisecondsLabel(425), "425 ms");
    EXPECT_EQ(audio_tab::millisecondsLabel(424.5), "425 ms");
}

TEST(AudioTab, SpeechDetectionNoteFollowsThePreviewStrategy) {
    testing::StoreHarness harness;
    auto& store = *harness.store;
    auto setProfile = [&](auto change) {
        store.mutateConfig([&](AppConfig& c) {
            for (auto& p : c.profiles)
                if (p.id == c.activeProfileID) change(p);
        });
    };
    setProfile([](Profile& p) { p.realtimePreviewEnabled = false; });
    auto note = audio_tab::speechDetectionNote(store);
    EXPECT_EQ(note, "Turn on Realtime Preview to see transcript updates while recording.");
    EXPECT_EQ(audio_tab::speechDetectionFooter(note),
              "Changes apply to your next recording. To compare, record the same few sentences with natural pauses "
              "after each change. Turn on Realtime Preview to see transcript updates while recording.");

    setProfile([](Profile& p) {
        p.realtimePreviewEnabled = true;
        p.preferredLanguage = "en";
    });
    ASSERT_EQ(store.realtimePreviewStrategy(store.activeProfile()), RealtimePreviewStrategy::brookStreamingEnglishPreview);
    EXPECT_FALSE(audio_tab::speechDetectionNote(store));

    setProfile([](Profile& p) { p.preferredLanguage = "ja"; });
    ASSERT_EQ(store.realtimePreviewStrategy(store.activeProfile()), RealtimePreviewStrategy::chunkedModelPreview);
    EXPECT_EQ(audio_tab::speechDetectionNote(store),
              "Realtime Preview will use chunked preview with the selected model for this language.");
}

} // namespace
} // namespace quillmere
