#pragma once
#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

namespace quillmere {

class AppStore;

// One release of the appcast: machine version, version for display, release page.
struct AppcastItem {
    std::string versionString;
    std::string displayVersionString;
    std::string link;
    friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

// Orders version texts part by part: numbers by value ("1.9" < "1.10"), a missing part below a number
// ("1.0" < "1.0.1"), letters after a shared prefix mark a pre-release ("1.0b1" < "1.0").
struct StandardVersionComparator {
    static std::weak_ordering compareVersions(std::string_view a, std::string_view b);
};

// The build number of the running program, "0" when it has none.
std::string installedBuildVersion(const BundleInfo& bundle = BundleInfo::main());

enum class UpdateUserChoice { skip, install, dismiss };

// Mirrors what the updater learns into the store's update availability.
class SparkleUpdaterDelegate {
public:
    SparkleUpdaterDelegate(std::shared_ptr<AppStore> store, std::string installedVersion = installedBuildVersion());

    bool isNewerThanInstalled(const AppcastItem& item) const;
    void didFindValidUpdate(const AppcastItem& item);
    // `latest` is the newest item of the feed, when the check got that far.
    void didNotFindUpdate(const std::optional<AppcastItem>& latest);
    void userDidMakeChoice(UpdateUserChoice choice, const AppcastItem& item);

private:
    std::shared_ptr<AppStore> store_;
    std::string installedVersion_;
};

} // namespace quillmere
