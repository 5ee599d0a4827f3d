#include "Platform/Input/DesktopEntries.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unicode/utf8.h>

namespace quill::input {
namespace {

constexpr std::uintmax_t kMaxEntryBytes = 256 * 1024;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool isValidUtf8(const std::string& s) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::int32_t length = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Values may carry the escapes \s \n \t \r \\.
std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += value[i];
        }
    }
    return out;
}

std::string trimSpaces(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string desktopId(const std::filesystem::path& folder, const std::filesystem::path& file) {
    std::string relative = file.lexically_relative(folder).generic_string();
    relative.resize(relative.size() - std::string(".desktop").size());
    for (char& c : relative) {
        if (c == '/') c = '-';
    }
    return relative;
}

} // namespace

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    std::string dataHome = env("XDG_DATA_HOME");
    if (dataHome.empty() || !std::filesystem::path(dataHome).is_absolute()) {
        const std::string home = env("HOME");
        if (!home.empty()) dataHome = home + "/.local/share";
    }
    if (!dataHome.empty()) folders.push_back(std::filesystem::path(dataHome) / "applications");
    std::string dataDirs = env("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    std::stringstream stream(dataDirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (!dir.empty() && std::filesystem::path(dir).is_absolute()) folders.push_back(std::filesystem::path(dir) / "applications");
    }
    return folders;
}

std::vector<std::string> desktopEntryLocaleKeys() {
    std::string locale = env("LC_ALL");
    if (locale.empty()) locale = env("LC_MESSAGES");
    if (locale.empty()) locale = env("LANG");
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string modifier;
    if (const auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at + 1);
        locale.resize(at);
    }
    if (const auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
    std::string lang = locale;
    std::string country;
    if (const auto underscore = locale.find('_'); underscore != std::string::npos) {
        lang = locale.substr(0, underscore);
        country = locale.substr(underscore + 1);
    }
    std::vector<std::string> keys;
    if (!country.empty() && !modifier.empty()) keys.push_back(lang + "_" + country + "@" + modifier);
    if (!country.empty()) keys.push_back(lang + "_" + country);
    if (!modifier.empty()) keys.push_back(lang + "@" + modifier);
    keys.push_back(lang);
    return keys;
}

std::optional<std::string> desktopIdForPath(const std::filesystem::path& file,
                                            const std::vector<std::filesystem::path>& folders) {
    const auto normal = file.lexically_normal();
    if (normal.extension() != ".desktop") return std::nullopt;
    for (const auto& folder : folders) {
        const auto relative = normal.lexically_relative(folder.lexically_normal());
        if (relative.empty() || *relative.begin() == "..") continue;
        return desktopId(folder.lexically_normal(), normal);
    }
    return std::nullopt;
}

std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& path, const std::string& id,
                                             const std::vector<std::string>& localeKeys) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxEntryBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;

    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::map<std::string, std::string> localized; // locale key -> value
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#' || !isValidUtf8(line)) continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]" && !sawMainGroup;
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimSpaces(line.substr(0, eq));
        const std::string value = unescape(trimSpaces(line.substr(eq + 1)));
        if (key == "Name") entry.name = value;
        else if (key.starts_with("Name[") && key.back() == ']') localized[key.substr(5, key.size() - 6)] = value;
        else if (key == "Icon") entry.icon = value;
        else if (key == "StartupWMClass") entry.startupWMClass = value;
        else if (key == "Hidden") entry.hidden = value == "true";
        else if (key == "NoDisplay") entry.noDisplay = value == "true";
        else if (key == "Type") entry.isApplication = value == "Application";
    }
    if (!sawMainGroup) return std::nullopt;
    for (const auto& key : localeKeys) {
        if (auto it = localized.find(key); it != localized.end()) {
            entry.localizedName = it->second;
            break;
        }
    }
    return entry;
}

std::vector<DesktopEntry> installedDesktopEntries() { return installedDesktopEntries(applicationFolders()); }

std::vector<DesktopEntry> installedDesktopEntries(const std::vector<std::filesystem::path>& folders) {
    const auto localeKeys = desktopEntryLocaleKeys();
    std::set<std::string> seen;
    std::vector<DesktopEntry> entries;
    for (const auto& folder : folders) {
        std::error_code ec;
        auto it = std::filesystem::recursive_directory_iterator(folder, std::filesystem::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        // Sorted per folder, so that the same tree always gives the same result.
        std::vector<std::filesystem::path> files;
        for (const auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string id = desktopId(folder, file);
            if (id.empty() || seen.contains(id)) continue;
            auto entry = readDesktopEntry(file, id, localeKeys);
            if (!entry) continue;
            seen.insert(id);
            if (entry->hidden || entry->noDisplay || !entry->isApplication) continue;
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

} // namespace quill::input
