#include "QuillmereApp/Shell/UpdateChecking.hpp"

#include <cctype>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {

enum class PartKind { number, separator, text };

struct VersionPart {
    PartKind kind;
    std::string_view text;
};

PartKind kindOf(char c) {
    if (std::isdigit(static_cast<unsigned char>(c))) return PartKind::number;
    if (c == '.' || c == '-' || c == '_' || c == ' ') return PartKind::separator;
    return PartKind::text;
}

std::vector<VersionPart> splitVersion(std::string_view version) {
    std::vector<VersionPart> parts;
    size_t start = 0;
    while (start < version.size()) {
        const auto kind = kindOf(version[start]);
        size_t end = start + 1;
        // Each separator stands alone, so "1..2" keeps its shape.
        while (kind != PartKind::separator && end < version.size() && kindOf(version[end]) == kind) ++end;
        parts.push_back({kind, version.substr(start, end - start)});
        start = end;
    }
    return parts;
}

std::weak_ordering compareNumbers(std::string_view a, std::string_view b) {
    // Digit strings of any length: strip leading zeros, then longer is larger.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

} // namespace

std::weak_ordering StandardVersionComparator::compareVersions(std::string_view a, std::string_view b) {
    const auto left = splitVersion(a);
    const auto right = splitVersion(b);
    const size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        const auto& l = left[i];
        const auto& r = right[i];
        if (l.kind == r.kind) {
            if (l.kind == PartKind::number) {
                if (auto order = compareNumbers(l.text, r.text); order != 0) return order;
            } else if (l.kind == PartKind::text) {
                if (auto order = l.text.compare(r.text) <=> 0; order != 0) return order;
            }
            continue;
        }
        // Letters where the other has a number or a separator: a pre-release, the older one.
        if (l.kind == PartKind::text) return std::weak_ordering::less;
        if (r.kind == PartKind::text) return std::weak_ordering::greater;
        // A number against a separator: the number continues a component, so it is the newer.
        return l.kind == PartKind::number ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    if (left.size() == right.size()) return std::weak_ordering::equivalent;
    // The longer one is newer unless what it adds begins with letters ("1.0" > "1.0b1").
    const bool leftLonger = left.size() > right.size();
    const auto& extra = leftLonger ? left[common] : right[common];
    const bool longerIsNewer = extra.kind != PartKind::text;
    return (leftLonger == longerIsNewer) ? std::weak_ordering::greater : std::weak_ordering::less;
}

std::string installedBuildVersion(const BundleInfo& bundle) {
    return bundle.infoDictionaryString("CFBundleVersion").value_or("0");
}

SparkleUpdaterDelegate::SparkleUpdaterDelegate(std::shared_ptr<AppStore> store, std::string installedVersion)
    : store_(std::move(store)), installedVersion_(std::move(installedVersion)) {}

bool SparkleUpdaterDelegate::isNewerThanInstalled(const AppcastItem& item) const {
    return StandardVersionComparator::compareVersions(installedVersion_, item.versionString) < 0;
}

void SparkleUpdaterDelegate::didFindValidUpdate(const AppcastItem& item) {
    store_->setUpdateAvailability(item.versionString, item.displayVersionString, false);
}

void SparkleUpdaterDelegate::didNotFindUpdate(const std::optional<AppcastItem>& latest) {
    if (!latest) {
        store_->clearUpdateAvailability(std::nullopt);
    } else if (isNewerThanInstalled(*latest)) {
        // Newer but not offered: the user skipped it.
        store_->setUpdateAvailability(latest->versionString, latest->displayVersionString, true);
    } else {
        store_->clearUpdateAvailability(latest->versionString);
    }
}

void SparkleUpdaterDelegate::userDidMakeChoice(UpdateUserChoice choice, const AppcastItem& item) {
    switch (choice) {
    case UpdateUserChoice::skip:
        store_->setUpdateAvailability(item.versionString, item.displayVersionString, true);
        break;
    case UpdateUserChoice::install:
        store_->clearUpdateAvailability(item.versionString);
        break;
    case UpdateUserChoice::dismiss:
        break;
    }
}

UpdaterState::UpdaterState(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    if (!in) return;
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_object() && json.contains("skippedVersion") && json["skippedVersion"].is_string())
        skippedVersion_ = json["skippedVersion"].get<std::string>();
}

std::filesystem::path UpdaterState::defaultFile() {
    return quill::applicationSupportDirectory() / "Quillmere" / "UpdaterState.json";
}

void UpdaterState::setSkippedVersion(std::optional<std::string> version) {
    skippedVersion_ = std::move(version);
    nlohmann::json json = nlohmann::json::object();
    if (skippedVersion_) json["skippedVersion"] = *skippedVersion_;
    std::filesystem::create_directories(file_.parent_path());
    auto partial = file_;
    partial += ".partial-" + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::trunc);
        out << json.dump(2);
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw std::runtime_error("Unable to write " + file_.string());
        }
    }
    std::filesystem::rename(partial, file_);
}

UpdateCheckOutcome reportUpdateCheck(SparkleUpdaterDelegate& delegate, const UpdaterState& state, UpdateCheckKind kind,
                                     const std::optional<AppcastItem>& latest) {
    const bool skipped = latest && state.skippedVersion() == latest->versionString;
    if (latest && delegate.isNewerThanInstalled(*latest) && (kind == UpdateCheckKind::userInitiated || !skipped)) {
        delegate.didFindValidUpdate(*latest);
        return UpdateCheckOutcome::found;
    }
    delegate.didNotFindUpdate(latest);
    return UpdateCheckOutcome::upToDate;
}

} // namespace quillmere
