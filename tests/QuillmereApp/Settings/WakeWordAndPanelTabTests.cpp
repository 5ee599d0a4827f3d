#include <gtest/gtest.h>

#include "QuillmereApp/Pages/Settings/RecordingPanelTabModel.hpp"
#include "QuillmereApp/Pages/Settings/WakeWordPageModel.hpp"

namespace quillmere {
namespace {
using Status = WakeWordRuntimeState::Status;
using kit::QMTone;

TEST(WakeWordPage, StatusRows) {
    // 15:42 UTC on 17 December 2026.
    auto heard = quill::Clock::WallTime(std::chrono::seconds(1797522120));
    struct Case {
        Status status;
        bool enabled;
        std::optional<quill::Clock::WallTime> last;
        std::string badge;
        QMTone tone;
        std::string detail;
    };
    std::vector<Case> cases{
        {Status::off(), false, std::nullopt, "Off", QMTone::neutral, "Enable Wake Word to start listening."},
        {Status::off(), true, std::nullopt, "Off", QMTone::neutral,
         "Turn on listening here or use the ear button in the tray menu. Listening starts off each time you launch "
         "the app."},
        {Status::listening(), true, std::nullopt, "Listening", QMTone::success, "Say \"Hey Voice\" to start a recording."},
        {Status::listening(), true, heard, "Listening", QMTone::success, "Last heard 3:42\u202fPM."},
        {Status::listeningForStop(), true, heard, "Recording", QMTone::accent, "Recording. Say \"Hey Voice\" again to stop."},
        {Status::paused(), true, std::nullopt, "Paused", QMTone::accent, "Resumes after this recording."},
        {Status::unavailable("No microphone"), true, std::nullopt, "Not listening", QMTone::warning, "See below."},
    };
    for (const auto& c : cases) {
        auto shown = wake_word_page::status(c.status, c.enabled, c.last, "en_US", "UTC");
        EXPECT_EQ(shown.badge, c.badge);
        EXPECT_EQ(shown.tone, c.tone) << c.badge;
        EXPECT_EQ(shown.detail, c.detail);
        EXPECT_EQ(shown.unavailableMessage.has_value(), c.badge == "Not listening");
    }
    EXPECT_EQ(wake_word_page::status(Status::unavailable("No microphone"), true, {}).unavailableMessage, "No microphone");
}

TEST(WakeWordPage, SilenceLabelsAndSensitivityOrder) {
    EXPECT_EQ(wake_word_page::silenceLabel(0), "Off");
    EXPECT_EQ(wake_word_page::silenceLabel(0.5), "0.5 sec");
    EXPECT_EQ(wake_word_page::silenceLabel(5), "5.0 sec");
    const auto& segments = wake_word_page::sensitivitySegments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].title, "Strict");
    EXPECT_EQ(segments[1].title, "Balanced");
    EXPECT_EQ(segments[2].title, "Responsive");
    EXPECT_EQ(segments[2].value, WakeWordSensitivity::high);
    AppConfig config;
    EXPECT_FALSE(wake_word_page::lowerSectionsEnabled(config));
    config.wakeWord.enabled = true;
    EXPECT_TRUE(wake_word_page::lowerSectionsEnabled(config));
}

TEST(RecordingPanelTab, RowsFollowStyleAndPlacement) {
    using P = RecordingOverlayPlacement;
    NotchUIConfig notch; // notch style, enabled
    auto r = recording_panel_tab::rows(notch);
    EXPECT_TRUE(r.controlsEnabled);
    EXPECT_FALSE(r.placementEnabled);
    EXPECT_EQ(r.placementDetail, "The notch style always sits at the notch.");
    ASSERT_EQ(r.placementOptions.size(), 1u);
    EXPECT_EQ(r.placementOptions[0].title, "Notch");
    EXPECT_FALSE(r.showsPinnedPosition);
    EXPECT_FALSE(r.showsPreviewLines);

    notch.style = RecordingOverlayStyle::mini;
    notch.placement = P::nearTextCursor;
    r = recording_panel_tab::rows(notch);
    EXPECT_TRUE(r.placementEnabled);
    EXPECT_FALSE(r.placementDetail);
    ASSERT_EQ(r.placementOptions.size(), 2u);
    EXPECT_EQ(r.placementOptions[0].value, P::nearTextCursor);
    EXPECT_EQ(r.placementOptions[1].title, "Fixed Position");
    EXPECT_FALSE(r.showsPinnedPosition);
    EXPECT_TRUE(r.showsPreviewLines);

    notch.placement = P::fixed;
    EXPECT_TRUE(recording_panel_tab::rows(notch).showsPinnedPosition);

    notch.enabled = false;
    r = recording_panel_tab::rows(notch);
    EXPECT_FALSE(r.controlsEnabled);
    EXPECT_FALSE(r.placementEnabled);
}

TEST(RecordingPanelTab, LineLimitLabelIsClamped) {
    NotchUIConfig notch;
    for (auto [stored, label] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "2 lines"}, {1, "2 lines"}, {3, "3 lines"}, {10, "10 lines"}, {14, "10 lines"}}) {
        notch.miniRealtimeChunkLineLimit = stored;
        EXPECT_EQ(recording_panel_tab::rows(notch).previewLinesLabel, label);
    }
}

TEST(RecordingPanelTab, PreviewFeedTakesProfileAndSource) {
    AppConfig config;
    config.sound.inputSource = SoundInputSource::systemAudio;
    Profile profile;
    profile.name = "  Writing ";
    profile.preferredLanguage = "";
    auto feed = recording_panel_tab::previewFeed(config, profile);
    EXPECT_TRUE(feed.usesBackgroundAudio);
    EXPECT_EQ(feed.profileName, "  Writing ");
    EXPECT_EQ(feed.profileLanguage, "Auto");
    EXPECT_EQ(recording_panel_tab::title(NotchUIContent::status), "Status Dot");
    EXPECT_EQ(recording_panel_tab::title(NotchUIDisplay::builtInDisplay), "Built-in Display");
}

} // namespace
} // namespace quillmere
