#include "QuillmereApp/Delivery/TerminalDetection.hpp"

#include <algorithm>
#include <array>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"

namespace quillmere {

namespace {

// Application ids as other desktops report them, followed by the desktop-entry ids and WM_CLASS classes
// of the terminals packaged for Linux.
constexpr std::array<std::string_view, 41> kTerminalBundleIdentifiers{
    "com.apple.terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.warp",
    "dev.warp.warp-stable", "com.github.wez.wezterm", "net.kovidgoyal.kitty", "org.alacritty", "co.zeit.hyper",
    "com.electron.hyper", "com.jetbrains.plugins.terminal", "sh.kovidgoyal.kitty",
    // Linux
    "org.gnome.terminal", "org.gnome.console", "org.gnome.ptyxis", "kgx", "org.kde.konsole", "konsole",
    "xfce4-terminal", "org.xfce.terminal", "com.gexperts.tilix", "terminator", "xterm", "uxterm", "urxvt", "foot",
    "footclient", "org.codeberg.dnkl.foot", "org.wezfurlong.wezterm", "st", "st-256color", "lxterminal",
    "mate-terminal", "qterminal", "io.elementary.terminal", "com.raggesilver.blackbox", "guake", "yakuake", "tilda",
    "sakura", "terminology"};

constexpr std::array<std::string_view, 11> kTerminalNameKeywords{
    "terminal", "iterm", "iterm2", "ghostty", "warp", "wezterm", "kitty", "alacritty", "hyper", "rio", "tabby"};

constexpr std::array<std::string_view, 3> kTerminalRoleKeywords{"terminal", "term", "console"};

std::string normalized(const std::string& text) { return lowercased(quill::trimmingWhitespaceAndNewlines(text)); }

template <size_t N>
bool containsAny(const std::string& text, const std::array<std::string_view, N>& keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::string_view k) { return text.find(k) != std::string::npos; });
}

} // namespace

bool isTerminalTarget(const std::optional<std::string>& bundleIdentifier,
                      const std::optional<std::string>& applicationName, const std::optional<std::string>& role,
                      const std::optional<std::string>& subrole, const std::optional<std::string>& identifier,
                      const std::optional<std::string>& title, const std::optional<std::string>& description) {
    if (bundleIdentifier) {
        auto id = normalized(*bundleIdentifier);
        if (std::find(kTerminalBundleIdentifiers.begin(), kTerminalBundleIdentifiers.end(), id) !=
            kTerminalBundleIdentifiers.end())
            return true;
    }
    if (applicationName && containsAny(normalized(*applicationName), kTerminalNameKeywords)) return true;
    for (const auto* text : {&role, &subrole, &identifier, &title, &description}) {
        if (*text && containsAny(normalized(**text), kTerminalRoleKeywords)) return true;
    }
    return false;
}

} // namespace quillmere
