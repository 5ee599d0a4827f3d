#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Installed applications as the desktop lists them: XDG desktop entries. Entries are outside
// input: read with a size cap, lines that are not valid UTF-8 skipped, and `Exec` never read.
namespace quill::input {

struct DesktopEntry {
    std::string id;                // the desktop file id: path below applications/, "/" as "-", no ".desktop"
    std::filesystem::path path;
    std::optional<std::string> localizedName; // Name[<locale>] by the matching rules
    std::optional<std::string> name;          // Name
    std::string icon;              // a theme icon name or a path, only to be shown
    std::string startupWMClass;
    bool hidden = false;           // Hidden=true: the id counts as removed
    bool noDisplay = false;
    bool isApplication = false;    // Type=Application
};

// applications/ under $XDG_DATA_HOME (default ~/.local/share), then under each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share): the order of precedence.
std::vector<std::filesystem::path> applicationFolders();

// The locale names to try for Name[...], most specific first, from LC_ALL, LC_MESSAGES or LANG
// (lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang).
std::vector<std::string> desktopEntryLocaleKeys();

// The desktop file id of a file below one of the folders (the first that holds it); none elsewhere.
std::optional<std::string> desktopIdForPath(const std::filesystem::path& file,
                                            const std::vector<std::filesystem::path>& folders);

// None when the file is unreadable, too large or has no [Desktop Entry] group.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& path, const std::string& id,
                                             const std::vector<std::string>& localeKeys);

// Every application entry to list: the first entry of an id in precedence wins; hidden ids,
// NoDisplay entries and other types are left out. Unsorted.
std::vector<DesktopEntry> installedDesktopEntries();
std::vector<DesktopEntry> installedDesktopEntries(const std::vector<std::filesystem::path>& folders);

} // namespace quill::input
