#include <gtest/gtest.h>

#include <unordered_set>

#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {
using G = GeneralSettingsSelection;

TEST(SettingsNavigation, TabsComeOnlyFromTheirExactRawValues) {
    EXPECT_EQ(systemSettingsTabFromRaw("audio"), SystemSettingsTab::audio);
    EXPECT_EQ(systemSettingsTabFromRaw("wakeWord"), SystemSettingsTab::wakeWord);
    for (auto raw : {"Audio", "AUDIO", "", "wakeword", " audio"}) EXPECT_FALSE(systemSettingsTabFromRaw(raw)) << raw;
    const auto& tabs = allSystemSettingsTabs();
    ASSERT_EQ(tabs.size(), 6u);
    EXPECT_EQ(tabs.front(), SystemSettingsTab::general);
    EXPECT_EQ(tabs.back(), SystemSettingsTab::wakeWord);
    for (auto tab : tabs) EXPECT_EQ(systemSettingsTabFromRaw(rawValue(tab)), tab);
}

TEST(SettingsNavigation, SelectionsCompareByCaseAndPayload) {
    auto a = quill::UUID::fromString("11111111-1111-1111-1111-111111111111").value();
    auto b = quill::UUID::fromString("22222222-2222-2222-2222-222222222222").value();
    EXPECT_EQ(SettingsSelection::profile(a), SettingsSelection::profile(a));
    EXPECT_NE(SettingsSelection::profile(a), SettingsSelection::profile(b));
    EXPECT_NE(SettingsSelection::general(G::history), SettingsSelection::general(G::dashboard));
    EXPECT_NE(SettingsSelection::general(G::dashboard), SettingsSelection::profile(a));
    EXPECT_NE(SettingsNavigationTarget::system(SystemSettingsTab::audio),
              SettingsNavigationTarget::page(SettingsSelection::general(G::sharedSettings)));
    std::unordered_set<SettingsSelection> set{SettingsSelection::profile(a), SettingsSelection::profile(a),
                                              SettingsSelection::general(G::history)};
    EXPECT_EQ(set.size(), 2u);
}

BundleInfo bundle(nlohmann::json info) { return BundleInfo{std::move(info)}; }

TEST(SettingsRouter, VersionTextFallsBackFromShortVersionToBuildToUnknown) {
    struct Case {
        nlohmann::json info;
        std::string expected;
    };
    std::vector<Case> cases{
        {{{"CFBundleShortVersionString", " 2.3\n"}, {"CFBundleVersion", "7"}}, "v2.3"},
        {{{"CFBundleShortVersionString", "  "}, {"CFBundleVersion", "42"}}, "v42"},
        {{{"CFBundleShortVersionString", 5}, {"CFBundleVersion", "42"}}, "v42"},
        {nlohmann::json::object(), "vUnknown"},
    };
    for (const auto& c : cases) {
        auto info = bundle(c.info);
        SettingsRootModel model(info);
        model.setSelection(SettingsSelection::general(G::sharedSettings));
        auto bar = model.toolbar(AppConfig{});
        EXPECT_EQ(bar.title, "Settings");
        EXPECT_EQ(bar.subtitle, c.expected + " · shared by all profiles") << c.info.dump();
        EXPECT_EQ(bar.trailing, SettingsPageToolbar::Trailing::tabSwitcher);
    }
}

struct RouterFixture : ::testing::Test {
    testing::StoreHarness harness;
    BundleInfo info = bundle({{"CFBundleShortVersionString", "2.3"}});
    SettingsRootModel model{info};

    void addSecondProfile() {
        harness.store->mutateConfig([](AppConfig& c) {
            auto copy = c.profiles.front();
            copy.id = quill::UUID::fromString("33333333-3333-3333-3333-333333333333").value();
            copy.name = "Meetings";
            c.profiles.push_back(copy);
        });
    }
};

TEST_F(RouterFixture, NewRootShowsHomeAndItsButtonOpensTranscribeFile) {
    EXPECT_EQ(model.selection(), SettingsSelection::general(G::dashboard));
    EXPECT_EQ(model.systemTab(), SystemSettingsTab::general);
    auto bar = model.toolbar(harness.store->config());
    EXPECT_EQ(bar.title, "Home");
    EXPECT_FALSE(bar.subtitle);
    EXPECT_EQ(bar.trailing, SettingsPageToolbar::Trailing::transcribeFileButton);
    model.pressToolbarButton(*harness.store);
    EXPECT_EQ(model.selection(), SettingsSelection::general(G::transcribeFile));
    auto file = model.toolbar(harness.store->config());
    EXPECT_EQ(file.title, "Transcribe File");
    EXPECT_EQ(file.subtitle, "Run an audio file through a local model.");
}

TEST_F(RouterFixture, DiagnosticsSelectionIsPutBackToHome) {
    std::vector<SettingsRootProperty> heard;
    model.setSelection(SettingsSelection::general(G::history));
    model.addObserver([&](SettingsRootProperty p) { heard.push_back(p); });
    model.setSelection(SettingsSelection::general(G::advancedDiagnostics));
    EXPECT_EQ(model.selection(), SettingsSelection::general(G::dashboard));
    EXPECT_EQ(model.pageKind(harness.store->config()), SettingsPageKind::home);
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(RouterFixture, ProfileHeaderOffersMakeActiveOnlyForInactiveProfiles) {
    addSecondProfile();
    const auto& config = harness.store->config();
    auto active = config.activeProfileID;
    auto other = config.profiles.back().id;

    model.setSelection(SettingsSelection::profile(active));
    auto bar = model.toolbar(config);
    EXPECT_EQ(bar.badge, "Active profile");
    EXPECT_EQ(bar.trailing, SettingsPageToolbar::Trailing::none);

    model.setSelection(SettingsSelection::profile(other));
    bar = model.toolbar(config);
    EXPECT_EQ(bar.title, "Meetings");
    EXPECT_FALSE(bar.badge);
    EXPECT_EQ(bar.trailing, SettingsPageToolbar::Trailing::makeActiveButton);
    model.pressToolbarButton(*harness.store);
    EXPECT_EQ(harness.store->config().activeProfileID, other);
    bar = model.toolbar(harness.store->config());
    EXPECT_EQ(bar.badge, "Active profile");
    EXPECT_EQ(bar.trailing, SettingsPageToolbar::Trailing::none);
    EXPECT_EQ(model.selection(), SettingsSelection::profile(other));
}

TEST_F(RouterFixture, MissingProfileShowsPlaceholderTitleAndEmptyPage) {
    auto gone = quill::UUID::fromString("44444444-4444-4444-4444-444444444444").value();
    model.setSelection(SettingsSelection::profile(gone));
    EXPECT_EQ(model.toolbar(harness.store->config()).title, "Profile");
    EXPECT_EQ(model.pageKind(harness.store->config()), SettingsPageKind::missingProfile);
    EXPECT_EQ(model.selection(), SettingsSelection::profile(gone));
}

TEST_F(RouterFixture, NavigationTargetsMoveSelectionAndTab) {
    model.applyNavigationTarget(SettingsNavigationTarget::system(SystemSettingsTab::wakeWord));
    EXPECT_EQ(model.systemTab(), SystemSettingsTab::wakeWord);
    EXPECT_EQ(model.selection(), SettingsSelection::general(G::sharedSettings));
    model.setSystemTab(SystemSettingsTab::audio);
    EXPECT_EQ(model.selection(), SettingsSelection::general(G::sharedSettings));

    model.applyNavigationTarget(SettingsNavigationTarget::page(SettingsSelection::general(G::history)));
    EXPECT_EQ(model.pageKind(harness.store->config()), SettingsPageKind::history);
    EXPECT_FALSE(SettingsRootModel::pageScrolls(SettingsPageKind::history));
    EXPECT_TRUE(SettingsRootModel::pageScrolls(SettingsPageKind::sharedSettings));

    model.openModelLibrary();
    EXPECT_EQ(model.systemTab(), SystemSettingsTab::speechModels);
    EXPECT_EQ(model.selection(), SettingsSelection::general(G::sharedSettings));
}

TEST_F(RouterFixture, GeneralSegmentDotsUntilBothPermissionsAreGranted) {
    auto dots = [&] {
        std::vector<bool> out;
        for (const auto& s : model.tabSegments()) out.push_back(s.showsDot);
        return out;
    };
    EXPECT_EQ(dots(), (std::vector<bool>{true, false, false, false, false, false}));
    model.refreshPermissionStatus([] { return PermissionsSnapshot{true, false, false}; });
    EXPECT_TRUE(dots()[0]);
    EXPECT_TRUE(model.permissionStatus().speechGranted);
    model.refreshPermissionStatus([] { return PermissionsSnapshot{true, false, true}; });
    EXPECT_EQ(dots(), (std::vector<bool>(6, false)));
    EXPECT_EQ(model.tabSegments()[5].title, "Wake Word");
    EXPECT_EQ(model.tabSegments()[4].symbol, "rectangle.topthird.inset.filled");
}

// Catalog refreshes noted in the shared event list.
class NotedCatalog final : public ModelLibraryManaging {
public:
    explicit NotedCatalog(std::vector<std::string>& events) : events_(events) {}
    asio::awaitable<ModelCatalogSnapshot> refreshCatalog() override {
        events_.push_back("catalog");
        co_return ModelCatalogSnapshot{};
    }
    asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor, ProgressHandler) override { co_return ModelCatalogSnapshot{}; }
    asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor) override { co_return ModelCatalogSnapshot{}; }

private:
    std::vector<std::string>& events_;
};

TEST(SettingsRootOpening, PostsBackgroundCheckOnlyWhenEnabledThenRefreshesCatalogThenPermissions) {
    for (bool enabled : {true, false}) {
        std::vector<std::string> events;
        auto catalog = std::make_shared<NotedCatalog>(events);
        testing::StoreHarness harness({}, [&](AppServices& s) { s.modelLibraryOperations = catalog; });
        harness.store->mutateConfig([&](AppConfig& c) { c.autoCheckUpdatesOnSettingsOpen = enabled; });
        auto info = bundle({{"CFBundleShortVersionString", "2.3"}});
        SettingsRootModel window(info);
        auto post = [&](std::string_view name) { events.emplace_back(name); };
        window.appear(harness.store, post, [&] {
            events.push_back("permissions");
            return PermissionsSnapshot{true, false, true};
        });
        EXPECT_TRUE(window.tabSegments()[0].showsDot);
        harness.settle();
        ASSERT_TRUE(window.openTask());
        EXPECT_TRUE(window.openTask()->isDone());
        EXPECT_FALSE(window.tabSegments()[0].showsDot);
        window.disappear(post);
        std::vector<std::string> expected{"catalog", "permissions", "QuillmereSettingsDidClose"};
        if (enabled) expected.insert(expected.begin(), "QuillmereCheckForUpdatesInBackground");
        EXPECT_EQ(events, expected);
    }
}

TEST_F(RouterFixture, ActivationReadsPermissionsAgain) {
    bool granted = false;
    model.applicationDidBecomeActive([&] { return PermissionsSnapshot{granted, false, granted}; });
    harness.settle();
    EXPECT_FALSE(model.permissionStatus().microphoneGranted);
    granted = true;
    model.applicationDidBecomeActive([&] { return PermissionsSnapshot{granted, false, granted}; });
    harness.settle();
    EXPECT_TRUE(model.permissionStatus().microphoneGranted);
    EXPECT_TRUE(model.permissionStatus().accessibilityGranted);
}

} // namespace
} // namespace quillmere
