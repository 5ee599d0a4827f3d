#pragma once
#include <filesystem>
#include <optional>

namespace quill {

// The user's data folder, where the application keeps its database, recordings and models:
// $XDG_DATA_HOME, else ~/.local/share. Tests point it elsewhere with the override.
std::filesystem::path applicationSupportDirectory();
void setApplicationSupportOverride(std::optional<std::filesystem::path> path);

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config (autostart entries live there).
std::filesystem::path userConfigDirectory();
void setUserConfigOverride(std::optional<std::filesystem::path> path);

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path homeDirectory();

// Folder of the running executable.
std::filesystem::path executableDirectory();

} // namespace quill
