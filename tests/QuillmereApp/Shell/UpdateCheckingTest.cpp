#include <gtest/gtest.h>

#include <fstream>

#include "QuillmereApp/Shell/UpdateChecking.hpp"
#include "../Store/StoreTestSupport.hpp"

using namespace quillmere;

TEST(StandardVersionComparatorTest, OrdersReleasesAndPreReleases) {
    struct Row {
        const char* a;
        const char* b;
        std::weak_ordering expected;
    };
    const auto less = std::weak_ordering::less;
    const std::vector<Row> rows{
        {"1.0", "1.0", std::weak_ordering::equivalent},
        {"1.0", "1.0.1", less},
        {"1.9", "1.10", less},
        {"1.0b1", "1.0", less},
        {"1.0b1", "1.0b2", less},
        {"1.0a9", "1.0b1", less},
        {"100", "101", less},
        {"99", "100", less},
        {"007", "7", std::weak_ordering::equivalent},
        {"0", "1", less},
        {"12345678901234567890", "12345678901234567891", less},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StandardVersionComparator::compareVersions(row.a, row.b), row.expected) << row.a << " vs " << row.b;
        // The reverse must agree, or an item could be newer and older at once.
        const auto reverse = row.expected == less ? std::weak_ordering::greater : row.expected;
        EXPECT_EQ(StandardVersionComparator::compareVersions(row.b, row.a), reverse) << row.b << " vs " << row.a;
    }
}

TEST(StandardVersionComparatorTest, InstalledBuildFallsBackToZero) {
    BundleInfo bundle;
    EXPECT_EQ(installedBuildVersion(bundle), "0");
    bundle.infoDictionary["CFBundleVersion"] = 42;
    EXPECT_EQ(installedBuildVersion(bundle), "0");
    bundle.infoDictionary["CFBundleVersion"] = " 101\n";
    EXPECT_EQ(installedBuildVersion(bundle), "101");
}

TEST(UpdaterDelegateTest, AvailabilityFollowsTheUpdaterEvents) {
    using Availability = std::optional<UpdateAvailabilityState>;
    const AppcastItem v100{"100", "1.0", ""};
    const AppcastItem v101{"101", "1.1", ""};
    const AppcastItem v102{"102", "1.2", ""};
    struct Row {
        const char* name;
        std::string installed;
        Availability before;
        std::function<void(SparkleUpdaterDelegate&)> event;
        Availability after;
    };
    const Availability none;
    const Availability pending101 = UpdateAvailabilityState{"101", "1.1", false};
    const std::vector<Row> rows{
        {"latest newer but not offered", "100", none, [&](auto& d) { d.didNotFindUpdate(v101); },
         UpdateAvailabilityState{"101", "1.1", true}},
        {"latest installed clears its own", "101", pending101, [&](auto& d) { d.didNotFindUpdate(v101); }, none},
        {"latest installed keeps another", "101", UpdateAvailabilityState{"100", "1.0", false},
         [&](auto& d) { d.didNotFindUpdate(v101); }, UpdateAvailabilityState{"100", "1.0", false}},
        {"no latest item", "100", pending101, [&](auto& d) { d.didNotFindUpdate(std::nullopt); }, none},
        {"install another version", "100", UpdateAvailabilityState{"102", "1.2", false},
         [&](auto& d) { d.userDidMakeChoice(UpdateUserChoice::install, v101); },
         UpdateAvailabilityState{"102", "1.2", false}},
        {"install the pending version", "100", pending101,
         [&](auto& d) { d.userDidMakeChoice(UpdateUserChoice::install, v101); }, none},
        {"dismiss", "100", pending101, [&](auto& d) { d.userDidMakeChoice(UpdateUserChoice::dismiss, v101); },
         pending101},
        {"skip", "100", pending101, [&](auto& d) { d.userDidMakeChoice(UpdateUserChoice::skip, v102); },
         UpdateAvailabilityState{"102", "1.2", true}},
        {"found", "100", none, [&](auto& d) { d.didFindValidUpdate(v101); }, pending101},
        {"older latest than installed", "101", none, [&](auto& d) { d.didNotFindUpdate(v100); }, none},
    };
    for (const auto& row : rows) {
        quillmere::testing::StoreHarness t;
        if (row.before) t.store->setUpdateAvailability(row.before->version, row.before->displayVersion, row.before->isSkipped);
        SparkleUpdaterDelegate delegate(t.store, row.installed);
        row.event(delegate);
        EXPECT_EQ(t.store->state().updateAvailability, row.after) << row.name;
    }
}

TEST(UpdaterStateTest, ASkipSurvivesARestartAndHidesTheVersionFromBackgroundChecksOnly) {
    quillmere::testing::StoreHarness t;
    const auto file = t.dir.path() / "Quillmere" / "UpdaterState.json";
    const AppcastItem v101{"101", "1.1", "https://127.0.0.1/1.1"};
    SparkleUpdaterDelegate delegate(t.store, "100");
    {
        UpdaterState state(file);
        EXPECT_EQ(state.skippedVersion(), std::nullopt) << "no file yet";
        EXPECT_EQ(reportUpdateCheck(delegate, state, UpdateCheckKind::background, v101), UpdateCheckOutcome::found);
        EXPECT_EQ(t.store->state().updateAvailability, (UpdateAvailabilityState{"101", "1.1", false}));
        state.setSkippedVersion("101");
        delegate.userDidMakeChoice(UpdateUserChoice::skip, v101);
    }
    UpdaterState restarted(file);
    EXPECT_EQ(restarted.skippedVersion(), "101");
    t.store->clearUpdateAvailability(std::nullopt);
    EXPECT_EQ(reportUpdateCheck(delegate, restarted, UpdateCheckKind::background, v101), UpdateCheckOutcome::upToDate);
    EXPECT_EQ(t.store->state().updateAvailability, (UpdateAvailabilityState{"101", "1.1", true}));
    EXPECT_EQ(reportUpdateCheck(delegate, restarted, UpdateCheckKind::userInitiated, v101), UpdateCheckOutcome::found);
    EXPECT_EQ(t.store->state().updateAvailability, (UpdateAvailabilityState{"101", "1.1", false}));

    // Only the state file is written next to it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"UpdaterState.json"});
}

TEST(UpdaterStateTest, AnUnreadableFileMeansNothingSkipped) {
    quill::testing::TempDir dir;
    const auto file = dir / "UpdaterState.json";
    for (const char* content : {"{not json", "[]", "{\"skippedVersion\": 101}"}) {
        std::ofstream(file, std::ios::trunc) << content;
        EXPECT_EQ(UpdaterState(file).skippedVersion(), std::nullopt) << content;
    }
}

TEST(UpdateCheckReportTest, NothingNewerOrNoItems) {
    quillmere::testing::StoreHarness t;
    UpdaterState state(t.dir / "UpdaterState.json");
    SparkleUpdaterDelegate delegate(t.store, "101");
    t.store->setUpdateAvailability("101", "1.1", false);
    EXPECT_EQ(reportUpdateCheck(delegate, state, UpdateCheckKind::userInitiated, AppcastItem{"101", "1.1", ""}),
              UpdateCheckOutcome::upToDate);
    EXPECT_FALSE(t.store->state().updateAvailability);
    t.store->setUpdateAvailability("100", "1.0", false);
    EXPECT_EQ(reportUpdateCheck(delegate, state, UpdateCheckKind::background, std::nullopt), UpdateCheckOutcome::upToDate);
    EXPECT_FALSE(t.store->state().updateAvailability);
}
