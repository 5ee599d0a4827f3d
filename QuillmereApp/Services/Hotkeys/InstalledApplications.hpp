#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Input/ActiveWindow.hpp"
#include "Platform/Input/DesktopEntries.hpp"

namespace quillmere {

// One installed application: a desktop entry of the XDG application folders.
struct InstalledApplicationInfo {
    std::string name;
    std::string bundleID;       // the desktop file id, trimmed; never empty
    std::filesystem::path url;  // the desktop file
    std::string icon;           // the entry's Icon: a theme name or a path, resolved by the page
    friend bool operator==(const InstalledApplicationInfo&, const InstalledApplicationInfo&) = default;
};

// The installed applications, read anew on each call, sorted by name (localized, case-insensitive),
// ties by identifier.
std::vector<InstalledApplicationInfo> installedApplications();
std::vector<InstalledApplicationInfo> installedApplications(const std::vector<quill::input::DesktopEntry>& entries);

// The localized name, else Name, else the file name without ".desktop", each only when not blank.
std::string applicationDisplayName(const quill::input::DesktopEntry& entry);

// The text without surrounding white space and line breaks; none when nothing remains.
std::optional<std::string> trimmedNonEmptyOptionalString(const std::optional<std::string>& text);

// The desktop id of the application in front; none without one.
std::optional<std::string> frontmostApplicationBundleID();
// `name="<name>" bundleID="<id>" pid=<pid>`, or "nil" without a frontmost application.
std::string frontmostApplicationDescription();
std::string frontmostApplicationDescription(const std::optional<quill::input::ActiveApplication>& app);

} // namespace quillmere

template <> struct std::hash<quillmere::InstalledApplicationInfo> {
    std::size_t operator()(const quillmere::InstalledApplicationInfo&) const noexcept;
};
