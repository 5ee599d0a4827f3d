#include <gtest/gtest.h>

#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"

namespace quillmere {
namespace {
using G = GeneralSettingsSelection;

Profile profile(const char* id, const char* name, std::string language = "en",
                ProfileTaskMode mode = ProfileTaskMode::pushToTalk) {
    Profile p;
    p.id = quill::UUID::fromString(id).value();
    p.name = name;
    p.preferredLanguage = std::move(language);
    p.taskMode = mode;
    return p;
}

AppConfig twoProfiles() {
    AppConfig config;
    config.profiles = {profile("11111111-1111-1111-1111-111111111111", "Writing"),
                       profile("22222222-2222-2222-2222-222222222222", "Meetings", "", ProfileTaskMode::fileTranscription)};
    config.activeProfileID = config.profiles[0].id;
    return config;
}

TEST(SettingsSidebar, HistoryCountIsGroupedAndHiddenAtZero) {
    struct Case {
        std::int64_t count;
        std::optional<std::string> text;
    };
    for (const auto& c : std::vector<Case>{{0, std::nullopt}, {-3, std::nullopt}, {1, "1"}, {12345, "12,345"}})
        EXPECT_EQ(sidebar::historyCountText(c.count, "en_US"), c.text) << c.count;
}

TEST(SettingsSidebar, ProfileSubtitleNamesLanguageAndMode) {
    struct Case {
        std::string language;
        ProfileTaskMode mode;
        std::string expected;
    };
    std::vector<Case> cases{
        {"en", ProfileTaskMode::pushToTalk, "English \u2022 Quick dictation"},
        {"", ProfileTaskMode::pushToTalk, "Auto \u2022 Quick dictation"},
        {" English ", ProfileTaskMode::fileTranscription, "English \u2022 Audio file transcription"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sidebar::profileSubtitle(profile("11111111-1111-1111-1111-111111111111", "x", c.language, c.mode)),
                  c.expected);
}

TEST(SettingsSidebar, ExactlyTheActiveProfileIsMarked) {
    auto config = twoProfiles();
    auto selection = SettingsSelection::profile(config.profiles[1].id);
    auto content = sidebar::content(config, 0, std::nullopt, selection, {true, false, true});
    ASSERT_EQ(content.profiles.size(), 2u);
    EXPECT_TRUE(content.profiles[0].isActive);
    EXPECT_EQ(content.profiles[0].accessibilityValue, "Active profile");
    EXPECT_FALSE(content.profiles[1].isActive);
    EXPECT_EQ(content.profiles[1].accessibilityValue, "Auto \u2022 Audio file transcription");
    EXPECT_FALSE(content.profiles[0].selected);
    EXPECT_TRUE(content.profiles[1].selected);
    for (const auto& row : content.topRows) EXPECT_FALSE(row.selected);

    config.activeProfileID = quill::UUID::fromString("99999999-9999-9999-9999-999999999999").value();
    content = sidebar::content(config, 0, std::nullopt, SettingsSelection::profile(config.activeProfileID), {});
    for (const auto& row : content.profiles) {
        EXPECT_FALSE(row.isActive);
        EXPECT_FALSE(row.selected);
    }
}

TEST(SettingsSidebar, RowsFollowSelectionAndCount) {
    auto content = sidebar::content(twoProfiles(), 12345, std::nullopt, SettingsSelection::general(G::history), {},
                                    "en_US");
    ASSERT_EQ(content.topRows.size(), 3u);
    EXPECT_EQ(content.topRows[0].title, "Home");
    EXPECT_EQ(content.topRows[1].trailingText, "12,345");
    EXPECT_TRUE(content.topRows[1].selected);
    EXPECT_EQ(content.topRows[2].selection, SettingsSelection::general(G::transcribeFile));
    EXPECT_EQ(content.settingsRow.selection, SettingsSelection::general(G::sharedSettings));
    EXPECT_EQ(content.headerZIndex, 0);
    EXPECT_EQ(sidebar::content(AppConfig{}, 0, UpdateAvailabilityState{"2", "2.0", false},
                               SettingsSelection::general(G::dashboard), {})
                  .headerZIndex,
              1);
}

TEST(SettingsSidebar, NoProfilesLeavesOnlyTheHeader) {
    AppConfig config;
    config.profiles.clear();
    auto content = sidebar::content(config, 0, std::nullopt, SettingsSelection::general(G::dashboard), {});
    EXPECT_TRUE(content.profiles.empty());
    EXPECT_EQ(content.topRows.size(), 3u);
}

TEST(SettingsSidebar, SettingsDotIgnoresSpeechPermission) {
    struct Case {
        PermissionsSnapshot snapshot;
        bool dot;
    };
    std::vector<Case> cases{
        {{true, false, true}, false},  {{true, true, true}, false},  {{true, true, false}, true},
        {{false, true, true}, true},   {{false, false, false}, true},
    };
    for (const auto& c : cases) {
        auto content = sidebar::content(AppConfig{}, 0, std::nullopt, SettingsSelection::general(G::dashboard), c.snapshot);
        EXPECT_EQ(content.settingsRow.showsWarningDot, c.dot);
    }
}

} // namespace
} // namespace quillmere
