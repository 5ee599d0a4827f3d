#include "Platform/Files/TemporaryDirectory.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace quill {
namespace {

std::mutex gMutex;
std::optional<std::filesystem::path> gOverride;
std::optional<std::filesystem::path> gDefault;
bool gDefaultIsPrivate = false;

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    auto canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

std::filesystem::path makeDefault() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = (base && *base) ? base : "/tmp";
    std::string pattern = (root / "quillmere-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) {
        // Removed at exit when empty; anything still inside stays for inspection.
        std::atexit([] {
            std::error_code ignored;
            if (gDefault) std::filesystem::remove(*gDefault, ignored);
        });
        gDefaultIsPrivate = true;
        return resolved(buffer.data());
    }
    // Without a private folder, fall back to the shared one rather than failing every temporary write.
    return resolved(root);
}

} // namespace

std::filesystem::path processTemporaryDirectory() {
    std::lock_guard lock(gMutex);
    if (gOverride) return *gOverride;
    if (!gDefault) gDefault = makeDefault();
    return *gDefault;
}

std::optional<std::filesystem::path> privateTemporaryDirectory() {
    std::lock_guard lock(gMutex);
    if (gOverride) return *gOverride;
    if (!gDefault) gDefault = makeDefault();
    if (!gDefaultIsPrivate) return std::nullopt;
    return *gDefault;
}

void setProcessTemporaryDirectoryOverride(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(gMutex);
    gOverride = path ? std::optional(resolved(*path)) : std::nullopt;
}

bool isInsideDirectory(const std::filesystem::path& file, const std::filesystem::path& directory) {
    auto components = [](const std::filesystem::path& path) {
        std::vector<std::filesystem::path> parts;
        for (const auto& part : resolved(path)) {
            if (!part.empty()) parts.push_back(part);
        }
        return parts;
    };
    const auto f = components(file);
    const auto d = components(directory);
    if (f.size() <= d.size()) return false;
    return std::equal(d.begin(), d.end(), f.begin());
}

} // namespace quill
