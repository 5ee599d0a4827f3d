// The automation card over fixture desktop entries: candidate and assigned lists, claims across profiles,
// and the removal flow with its sidebar move.
#include <fstream>

#include <gtest/gtest.h>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/Pages/Profile/ProfileAutomationModel.hpp"
#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

using namespace profile_page;
using quill::testing::ScopedEnv;

// Desktop entries in private XDG folders: "Saffron Notes", "Zinc Terminal" and "Amber Mail".
struct FixtureApplications {
    FixtureApplications() {
        write("org.saffron.Notes.desktop", "Saffron Notes", "accessories-text-editor");
        write("com.example.zinc-term.desktop", "Zinc Terminal", "utilities-terminal");
        write("amber-mail.desktop", "Amber Mail", "");
        modellibtest::pinLocale();
    }
    void write(const std::string& file, const std::string& name, const std::string& icon) {
        std::filesystem::create_directories(home / "applications");
        std::ofstream out(home / "applications" / file);
        out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
        if (!icon.empty()) out << "Icon=" << icon << "\n";
    }
    std::vector<std::string> names(const std::vector<InstalledApplicationInfo>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) out.push_back(a.name);
        return out;
    }

    quill::testing::TempDir home{"profile-apps-home-"};
    quill::testing::TempDir dirs{"profile-apps-dirs-"};
    ScopedEnv dataHome{"XDG_DATA_HOME", home.path().string()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", dirs.path().string()};
};

struct Automation : ::testing::Test {
    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.profiles.push_back(config.profiles[1]);
        config.profiles[2].id = quill::UUID();
        config.profiles[2].name = "Chat";
        for (auto& p : config.profiles) p.appBundleIDs.clear();
        t.load(config);
        installed = installedApplications();
    }
    const Profile& profile(std::size_t i) { return t.store->config().profiles.at(i); }
    std::vector<std::string> candidates(std::size_t i, const std::string& search) {
        return apps.names(availableApplications(installed, t.store->config(), profile(i), search));
    }

    FixtureApplications apps;
    testing::ActionsHarness t;
    std::vector<InstalledApplicationInfo> installed;
};

TEST_F(Automation, SearchNarrowsByNameOrIdentifier) {
    ASSERT_EQ(installed.size(), 3u);
    struct Case {
        std::string search;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases{
        {"", {"Amber Mail", "Saffron Notes", "Zinc Terminal"}},
        {"   ", {"Amber Mail", "Saffron Notes", "Zinc Terminal"}},
        {"saf", {"Saffron Notes"}},
        {" zinc-TERM ", {"Zinc Terminal"}},
        {"example", {"Zinc Terminal"}},
        {"nothing here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(candidates(0, c.search), c.names) << '"' << c.search << '"';
    auto rows = availableRows(availableApplications(installed, t.store->config(), profile(0), "nothing here"), profile(0));
    EXPECT_TRUE(rows.empty()) << "the pane shows \"No apps available\"";
}

TEST_F(Automation, ClaimsMoveBetweenProfilesAndNeverShowOnAnotherLeftPane) {
    const std::string saffron = "org.saffron.Notes";
    t.store->addAppBundleID(saffron, profile(0).id);
    EXPECT_EQ(candidates(1, "saf"), std::vector<std::string>{}) << "claimed by General";
    auto own = availableApplications(installed, t.store->config(), profile(0), "");
    EXPECT_EQ(apps.names(own).size(), 3u) << "its own app stays a candidate";
    EXPECT_EQ(availableRows(own, profile(0)).size(), 2u) << "but only on the right pane";

    t.store->addAppBundleID(saffron, profile(1).id);
    EXPECT_TRUE(profile(0).appBundleIDs.empty());
    EXPECT_EQ(profile(1).appBundleIDs, std::set<std::string>{saffron});
    auto assigned = assignedApplications(installed, profile(1));
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0], (ProfileApplicationRow{saffron, "Saffron Notes", saffron, "accessories-text-editor"}));
    EXPECT_TRUE(candidates(0, "saf").empty()) << "now claimed by Mail";
    t.store->removeAppBundleID(saffron, profile(1).id);
    EXPECT_EQ(candidates(0, "saf"), std::vector<std::string>{"Saffron Notes"}) << "offered again once nobody uses it";
}

TEST_F(Automation, AssignedIdsSortIgnoringCaseAndUnknownOnesCanBeRemoved) {
    t.store->assignAppBundleIDs(profile(0).id, {"B.tool", "a.tool", "amber-mail"});
    auto rows = assignedApplications(installed, profile(0));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "a.tool");
    EXPECT_EQ(rows[0].name, kUnknownAppName);
    EXPECT_EQ(rows[0].icon, "");
    EXPECT_EQ(rows[1].name, "Amber Mail");
    EXPECT_EQ(rows[2].id, "B.tool");
    EXPECT_TRUE(hasDividerAfter(rows, 0));
    EXPECT_TRUE(hasDividerAfter(rows, 1));
    EXPECT_FALSE(hasDividerAfter(rows, 2));
    EXPECT_FALSE(hasDividerAfter({rows[0]}, 0));

    // Before the load finishes every id is unknown.
    EXPECT_EQ(assignedApplications({}, profile(0))[1].name, kUnknownAppName);
    t.store->removeAppBundleID("a.tool", profile(0).id);
    t.store->removeAppBundleID("B.tool", profile(0).id);
    t.store->removeAppBundleID("amber-mail", profile(0).id);
    EXPECT_TRUE(assignedApplications(installed, profile(0)).empty());
    EXPECT_EQ(assignedPaneTitle(profile(0)), "Uses General");
}

TEST_F(Automation, DeletingTheActiveProfileMovesStoreAndSidebarToTheFirstRemaining) {
    testing::StatusLog log(t.store);
    const auto a = profile(0).id, b = profile(1).id, c = profile(2).id;
    auto selection = SettingsSelection::profile(b);
    deleteProfile(*t.store, selection, b);
    EXPECT_EQ(selection, SettingsSelection::profile(a)) << "the first remaining, not B's neighbour";
    EXPECT_EQ(t.store->config().activeProfileID, a);

    selection = SettingsSelection::profile(a);
    deleteProfile(*t.store, selection, a);
    EXPECT_EQ(selection, SettingsSelection::profile(c));
    EXPECT_EQ(t.store->config().activeProfileID, c);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Profile removed"}));

    EXPECT_FALSE(canDeleteProfile(t.store->config()));
    deleteProfile(*t.store, selection, c);
    EXPECT_EQ(t.store->config().profiles.size(), 1u) << "the last profile stays";
}

TEST_F(Automation, ASelectionOfAnotherPageStaysWhenAProfileIsDeleted) {
    auto selection = SettingsSelection::general(GeneralSettingsSelection::history);
    const auto name = profile(1).name;
    EXPECT_EQ(deleteDialogTitle(&profile(1)), "Delete " + name + "?");
    deleteProfile(*t.store, selection, profile(1).id);
    EXPECT_EQ(selection, SettingsSelection::general(GeneralSettingsSelection::history));
    EXPECT_EQ(deleteDialogTitle(nullptr), "Delete this profile?");
}

} // namespace
} // namespace quillmere
