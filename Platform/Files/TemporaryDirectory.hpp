#pragma once
#include <filesystem>
#include <optional>

namespace quill {

// The process's own temporary folder: a private folder (mode 0700) made on first use under $TMPDIR,
// else /tmp, and returned resolved (no symbolic links, "." or ".."). Request bodies, sample files and
// session recordings live here, so files the user keeps in /tmp are never mistaken for ours.
std::filesystem::path processTemporaryDirectory();
// The same folder when it is really private (or overridden); none when it could not be made and the
// shared folder stands in, which callers holding user data (recordings) must refuse.
std::optional<std::filesystem::path> privateTemporaryDirectory();
// Tests point it at a folder of their own; none restores the default.
void setProcessTemporaryDirectoryOverride(std::optional<std::filesystem::path> path);

// Whether the file lies strictly inside the folder, comparing resolved path components (symbolic links
// followed as far as they exist), never text prefixes.
bool isInsideDirectory(const std::filesystem::path& file, const std::filesystem::path& directory);

} // namespace quill
