#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace brooksound {

// Writes the bytes to a temporary file beside `destination` and renames it over the destination, so a
// failed or cut-short write never leaves a truncated file there (an existing file stays as it was).
// Throws std::filesystem::filesystem_error.
void writeFileAtomically(const void* data, std::size_t size, const std::filesystem::path& destination);
void writeFileAtomically(const std::string& bytes, const std::filesystem::path& destination);

// Whether something exists at the path; an unreadable path counts as absent instead of throwing.
bool pathExists(const std::filesystem::path& path);

}  // namespace brooksound
