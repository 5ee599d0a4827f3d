#pragma once
#include <compare>
#include <filesystem>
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

// The updater's own state, kept apart from the configuration: the version the user chose to skip.
// A missing or unreadable file reads as nothing skipped.
class UpdaterState {
public:
    explicit UpdaterState(std::filesystem::path file);
    // "<data>/Quillmere/UpdaterState.json".
    static std::filesystem::path defaultFile();

    const std::optional<std::string>& skippedVersion() const { return skippedVersion_; }
    // Written at once through a temporary file, so a crash never leaves half a file.
    void setSkippedVersion(std::optional<std::string> version);

private:
    std::filesystem::path file_;
    std::optional<std::string> skippedVersion_;
};

enum class UpdateCheckKind { background, userInitiated };
enum class UpdateCheckOutcome { found, upToDate };

// Reports a finished feed read to the delegate. A background check does not offer the skipped version;
// one the user asked for does.
UpdateCheckOutcome reportUpdateCheck(SparkleUpdaterDelegate& delegate, const UpdaterState& state, UpdateCheckKind kind,
                                     const std::optional<AppcastItem>& latest);

} // namespace quillmere
