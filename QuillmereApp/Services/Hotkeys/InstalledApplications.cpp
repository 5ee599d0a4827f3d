#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"

#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Hashing.hpp"

namespace quillmere {

std::optional<std::string> trimmedNonEmptyOptionalString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string applicationDisplayName(const quill::input::DesktopEntry& entry) {
    if (trimmedNonEmptyOptionalString(entry.localizedName)) return *entry.localizedName;
    if (trimmedNonEmptyOptionalString(entry.name)) return *entry.name;
    return entry.path.stem().string();
}

std::vector<InstalledApplicationInfo> installedApplications() {
    return installedApplications(quill::input::installedDesktopEntries());
}

std::vector<InstalledApplicationInfo> installedApplications(const std::vector<quill::input::DesktopEntry>& entries) {
    std::vector<InstalledApplicationInfo> apps;
    for (const auto& entry : entries) {
        auto id = trimmedNonEmptyOptionalString(entry.id);
        if (!id) continue;
        apps.push_back({applicationDisplayName(entry), *id, entry.path, entry.icon});
    }
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
        if (int byName = quill::localizedCaseInsensitiveCompare(a.name, b.name); byName != 0) return byName < 0;
        return quill::localizedCaseInsensitiveCompare(a.bundleID, b.bundleID) < 0;
    });
    return apps;
}

std::optional<std::string> frontmostApplicationBundleID() {
    const auto app = quill::input::activeApplication();
    return app ? trimmedNonEmptyOptionalString(app->desktopId) : std::nullopt;
}

std::string frontmostApplicationDescription() { return frontmostApplicationDescription(quill::input::activeApplication()); }

std::string frontmostApplicationDescription(const std::optional<quill::input::ActiveApplication>& app) {
    if (!app) return "nil";
    const auto id = trimmedNonEmptyOptionalString(app->desktopId);
    return "name=\"" + app->name.value_or("nil") + "\" bundleID=\"" + id.value_or("nil") + "\" pid=" +
           (app->pid ? std::to_string(*app->pid) : "nil");
}

} // namespace quillmere

std::size_t std::hash<quillmere::InstalledApplicationInfo>::operator()(
    const quillmere::InstalledApplicationInfo& info) const noexcept {
    std::size_t seed = 0;
    quillmere::hashCombine(seed, info.name);
    quillmere::hashCombine(seed, info.bundleID);
    quillmere::hashCombine(seed, info.url.string());
    quillmere::hashCombine(seed, info.icon);
    return seed;
}
