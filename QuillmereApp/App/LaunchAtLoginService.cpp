#include "QuillmereApp/App/LaunchAtLoginService.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "Platform/Files/ApplicationSupport.hpp"

namespace quillmere {
namespace {

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Exec values quote arguments with double quotes and escape ", `, $ and \ inside them.
std::string quoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

LaunchAtLoginService::LaunchAtLoginService(std::optional<std::filesystem::path> executable)
    : executable_(std::move(executable)) {}

std::filesystem::path LaunchAtLoginService::entryPath() const {
    return quill::userConfigDirectory() / "autostart" / "quillmere.desktop";
}

bool LaunchAtLoginService::isEnabled() const {
    std::ifstream in(entryPath());
    if (!in) return false;
    // Desktop sessions skip entries that are hidden or switched off; so do we.
    std::string line;
    bool inEntry = false;
    bool sawEntry = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return sawEntry;
}

void LaunchAtLoginService::setEnabled(bool enabled) {
    auto path = entryPath();
    if (!enabled) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) throw std::filesystem::filesystem_error("Cannot remove the autostart entry", path, ec);
        return;
    }
    std::filesystem::create_directories(path.parent_path());
    auto exe = executable_ ? *executable_ : std::filesystem::read_symlink("/proc/self/exe");
    auto temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Quillmere\n"
            << "Comment=Dictation at the cursor\n"
            << "Exec=" << quoteExec(exe.string()) << "\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (!out) {
            std::error_code ec(errno ? errno : EIO, std::generic_category());
            throw std::filesystem::filesystem_error("Cannot write the autostart entry", temp, ec);
        }
    }
    std::filesystem::rename(temp, path);
}

} // namespace quillmere
