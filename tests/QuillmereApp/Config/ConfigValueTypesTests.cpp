#include <gtest/gtest.h>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

using namespace quillmere;
using nlohmann::json;

TEST(NotchUIConfig, EmptyObjectGivesDefaultsAndRoundTrips) {
    EXPECT_EQ(NotchUIConfig::decode(json::object()), NotchUIConfig::defaultConfig());
    NotchUIConfig custom{false, RecordingOverlayStyle::mini, RecordingOverlayPlacement::nearTextCursor,
                         RecordingOverlayFixedPosition::topRight, NotchUIDisplay::builtInDisplay, NotchUIContent::profileLanguage,
                         NotchUIContent::timer, 7};
    json encoded = custom.encode();
    EXPECT_EQ(encoded["placement"], "nearTextCursor");
    EXPECT_EQ(encoded["leftContent"], "profileLanguage");
    EXPECT_EQ(encoded.size(), 8u);
    EXPECT_EQ(NotchUIConfig::decode(encoded), custom);
}

TEST(NotchUIConfig, TolerantEnumerationsAndClampedLineLimit) {
    auto decoded = NotchUIConfig::decode(json{{"style", "huge"}, {"rightContent", "clock"}, {"display", "primaryScreen"}});
    EXPECT_EQ(decoded.style, RecordingOverlayStyle::notch);
    EXPECT_EQ(decoded.rightContent, NotchUIContent::waveform);
    EXPECT_EQ(decoded.display, NotchUIDisplay::primaryScreen);
    EXPECT_EQ(NotchUIConfig::decode(json{{"style", 3}}).style, RecordingOverlayStyle::notch);

    const std::pair<int, int> limits[] = {{0, 2}, {2, 2}, {5, 5}, {10, 10}, {25, 10}, {-4, 2}};
    for (auto [stored, expected] : limits)
        EXPECT_EQ(NotchUIConfig::decode(json{{"miniRealtimeChunkLineLimit", stored}}).miniRealtimeChunkLineLimit, expected) << stored;

    EXPECT_THROW(NotchUIConfig::decode(json{{"miniRealtimeChunkLineLimit", "4"}}), JSONDecodingError);
    EXPECT_THROW(NotchUIConfig::decode(json{{"miniRealtimeChunkLineLimit", 2.5}}), JSONDecodingError);
    EXPECT_THROW(NotchUIConfig::decode(json{{"enabled", "true"}}), JSONDecodingError);
}

TEST(SoundSettingsConfig, DecodingTable) {
    auto defaults = SoundSettingsConfig::decode(json::object());
    EXPECT_EQ(defaults, (SoundSettingsConfig{SoundInputSource::microphone, std::nullopt, 60, false}));

    auto unknownSource = SoundSettingsConfig::decode(json{{"inputSource", "SystemAudio"}, {"systemAudioReductionPercent", 35}});
    EXPECT_EQ(unknownSource.inputSource, SoundInputSource::microphone);
    EXPECT_EQ(unknownSource.systemAudioReductionPercent, 35);

    EXPECT_EQ(SoundSettingsConfig::decode(json{{"preferredInputDeviceUID", "   "}}).preferredInputDeviceUID, std::nullopt);
    EXPECT_EQ(SoundSettingsConfig::decode(json{{"preferredInputDeviceUID", " dev-1\n"}}).preferredInputDeviceUID, "dev-1");
    EXPECT_THROW(SoundSettingsConfig::decode(json{{"preferredInputDeviceUID", 4}}), JSONDecodingError);
    EXPECT_THROW(SoundSettingsConfig::decode(json{{"pauseMediaPlaybackOnRecording", 1}}), JSONDecodingError);

    const std::pair<int, int> percents[] = {{150, 100}, {-5, 0}, {0, 0}, {100, 100}};
    for (auto [stored, expected] : percents)
        EXPECT_EQ(SoundSettingsConfig::decode(json{{"systemAudioReductionPercent", stored}}).systemAudioReductionPercent, expected);

    json encoded = defaults.encode();
    EXPECT_EQ(encoded.size(), 3u);
    EXPECT_FALSE(encoded.contains("preferredInputDeviceUID"));
}

TEST(RealtimeChunkingConfig, ClampsAndRounding) {
    EXPECT_EQ(RealtimeChunkingConfig::decode(json::object()), RealtimeChunkingConfig::defaultConfig());
    struct Case { json stored; RealtimeChunkingConfig expected; };
    const Case cases[] = {
        {{{"silenceThreshold", 1}}, {0.25, 420, 700, 0.75}},
        {{{"silenceThreshold", 0.001}}, {0.02, 420, 700, 0.75}},
        {{{"requiredSilenceMilliseconds", 50}}, {0.08, 120, 700, 0.75}},
        {{{"requiredSilenceMilliseconds", 5000}}, {0.08, 1000, 700, 0.75}},
        {{{"minimumChunkDurationMilliseconds", 100}}, {0.08, 420, 250, 0.75}},
        {{{"minimumChunkDurationMilliseconds", 9999}}, {0.08, 420, 2000, 0.75}},
        {{{"speechConfidenceThreshold", 0.777}}, {0.08, 420, 700, 0.78}},
        {{{"speechConfidenceThreshold", 0.874}}, {0.08, 420, 700, 0.87}},
        {{{"speechConfidenceThreshold", 0.95}}, {0.08, 420, 700, 0.9}},
        {{{"speechConfidenceThreshold", 0.3}}, {0.08, 420, 700, 0.5}},
        {{{"speechConfidenceThreshold", 0.75}}, {0.08, 420, 700, 0.75}},
    };
    for (const auto& c : cases) EXPECT_EQ(RealtimeChunkingConfig::decode(c.stored), c.expected) << c.stored.dump();
    EXPECT_THROW(RealtimeChunkingConfig::decode(json{{"silenceThreshold", "0.1"}}), JSONDecodingError);

    // Encoding writes values as held; the next decoding clamps them.
    RealtimeChunkingConfig outOfRange{0.08, 50, 700, 0.75};
    json encoded = outOfRange.encode();
    EXPECT_EQ(encoded["requiredSilenceMilliseconds"], 50);
    EXPECT_EQ(RealtimeChunkingConfig::decode(encoded).requiredSilenceMilliseconds, 120);
}

TEST(HotkeyShortcut, StrictDecodingKeepsTheStoredForm) {
    EXPECT_EQ(HotkeyShortcut::decode(json{{"display", "Right Command"}, {"keyCode", 54}, {"modifierFlags", 256}}),
              HotkeyShortcut::defaultPushToTalk());
    EXPECT_THROW(HotkeyShortcut::decode(json{{"keyCode", 54}, {"modifierFlags", 256}}), JSONDecodingError);
    EXPECT_THROW(HotkeyShortcut::decode(json{{"display", "x"}, {"keyCode", 54}, {"modifierFlags", -1}}), JSONDecodingError);
    EXPECT_EQ(HotkeyShortcut::decode(json{{"display", "x"}, {"keyCode", -3}, {"modifierFlags", 0}}).keyCode, -3);

    HotkeyShortcut fn{"Fn+F", 3, kHotkeyModifierFunction};
    json encoded = fn.encode();
    EXPECT_EQ(encoded, (json{{"display", "Fn+F"}, {"keyCode", 3}, {"modifierFlags", 8388608}}));
    EXPECT_EQ(HotkeyShortcut::decode(encoded), fn);
}

TEST(ConfigEnumerations, NamesAndListsAreExact) {
    EXPECT_EQ(enumFromName<OutputMode>("clipboardOnly"), OutputMode::clipboardOnly);
    EXPECT_EQ(enumFromName<OutputMode>("ClipboardOnly"), std::nullopt);
    EXPECT_EQ(enumName(InsertTargetPreference::currentField), "currentField");
    EXPECT_EQ(enumName(InputType::file), "file");
    auto contents = allEnumCases<NotchUIContent>();
    ASSERT_EQ(contents.size(), 5u);
    EXPECT_EQ(contents.back(), NotchUIContent::profileLanguage);
    EXPECT_THROW(decodeEnum<NotchUIDisplay>(json(1)), JSONDecodingError);
}
