#include <gtest/gtest.h>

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
