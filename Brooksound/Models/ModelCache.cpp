#include "Brooksound/Models/ModelCache.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Brooksound/Models/Digest.hpp"
#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Files/ApplicationSupport.hpp"

namespace fs = std::filesystem;

namespace brooksound {
namespace {

const AppLogger& log() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trimWhitespace(const std::string& s) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += len;
    }
    return true;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

std::optional<std::string> modelRootOf(const std::string& relative, bool folderIsModel) {
    if (folderIsModel) return std::string();
    auto parts = splitPath(relative);
    std::string root;
    for (const auto& p : parts) {
        root += (root.empty() ? "" : "/") + p;
        if (endsWith(p, ".mlmodelc")) return root;
    }
    return std::nullopt;
}

bool isInside(const fs::path& path, const fs::path& root) {
    auto p = path.lexically_normal();
    auto r = root.lexically_normal();
    auto rel = p.lexically_relative(r);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

void removeIfPresent(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("Could not remove", p, ec);
}

} // namespace

bool isFileNotFoundError(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const ModelFileError& e) {
            if (e.kind() == ModelFileError::Kind::noSuchFile) return true;
            return false;
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory) return true;
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                current = std::current_exception();
                continue;
            }
            return false;
        } catch (const std::exception& e) {
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                current = std::current_exception();
                continue;
            }
            return false;
        } catch (...) {
            return false;
        }
    }
    return false;
}

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    size_t pos = 0;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return true;
}

std::string relativeListingPath(const std::string& path, const std::optional<std::string>& prefix) {
    if (prefix && path.size() > prefix->size() && path.compare(0, prefix->size(), *prefix) == 0 &&
        path[prefix->size()] == '/')
        return path.substr(prefix->size() + 1);
    return path;
}

bool verifyCachedFileDigest(std::int64_t listedSize, const std::optional<RemoteFile::ContentID>& contentID,
                            const fs::path& file) {
    if (!contentID) return false;
    std::error_code ec;
    auto status = fs::status(file, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return false;
        throw fs::filesystem_error("Could not read attributes", file, ec);
    }
    if (!fs::is_regular_file(status)) return false;
    auto size = fs::file_size(file, ec);
    if (ec) return false;
    if (listedSize >= 0 && std::int64_t(size) != listedSize) return false;
    std::string expected = contentID->value;
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    bool sha1 = contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    if (expected.size() != (sha1 ? 40u : 64u)) return false;
    if (!std::all_of(expected.begin(), expected.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    Digest digest(sha1 ? Digest::Algorithm::sha1 : Digest::Algorithm::sha256);
    if (sha1) {
        std::string header = "blob " + std::to_string(size);
        digest.update(header.data(), header.size() + 1); // the NUL byte ends the header
    }
    if (!digest.updateFromFile(file)) {
        if (!fs::exists(file)) return false;
        throw fs::filesystem_error("Could not read", file, std::make_error_code(std::errc::io_error));
    }
    return digest.finalHex() == expected;
}

namespace ModelHub {

fs::path defaultModelsDirectory() { return quill::applicationSupportDirectory() / "Brooksound" / "Models"; }

MarkerState markerState(const fs::path& repoFolder, const std::string& revision) {
    std::ifstream in(repoFolder / kRevisionMarkerName, std::ios::binary);
    if (!in) return MarkerState::unmarked;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return MarkerState::unmarked;
    std::string text = ss.str();
    if (!isValidUtf8(text)) return MarkerState::stale;
    return trimWhitespace(text) == revision ? MarkerState::current : MarkerState::stale;
}

void writeRevisionMarker(const fs::path& repoFolder, const std::string& revision) {
    writeFileAtomically(repoFolder / kRevisionMarkerName, revision + "\n");
}

void prepareCacheForRevision(const fs::path& repoFolder, const std::string& revision) {
    auto state = markerState(repoFolder, revision);
    if (state == MarkerState::current || (state == MarkerState::unmarked && revision == "main")) {
        fs::create_directories(repoFolder);
        return;
    }
    if (fs::exists(fs::symlink_status(repoFolder))) fs::remove_all(repoFolder);
    fs::create_directories(repoFolder);
    if (revision != "main") writeRevisionMarker(repoFolder, revision);
}

std::optional<UnmarkedInventory> unmarkedCacheInventory(const fs::path& repoFolder, const std::string& revision) {
    if (revision == "main") return std::nullopt;
    if (fs::exists(fs::symlink_status(repoFolder / kRevisionMarkerName))) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(repoFolder, ec)) return std::nullopt;
    fs::path root = fs::canonical(repoFolder, ec);
    if (ec) return std::nullopt;
    UnmarkedInventory inventory;
    if (root.extension() == ".mlmodelc") inventory.compiledModels.insert("");
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return inventory;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        fs::path resolved = fs::weakly_canonical(it->path(), ec);
        if (ec) {
            ec.clear();
            continue;
        }
        // A link that leads out of the folder is none of its content.
        if (!isInside(resolved, root)) {
            it.disable_recursion_pending();
            continue;
        }
        std::string relative = resolved.lexically_relative(root).generic_string();
        if (resolved.extension() == ".mlmodelc") {
            inventory.compiledModels.insert(relative);
            it.disable_recursion_pending();
            continue;
        }
        if (endsWith(relative, ".partial") || endsWith(relative, ".partial.etag")) continue;
        auto status = fs::status(resolved, ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory) {
                ec.clear();
                continue;
            }
            throw fs::filesystem_error("Could not read attributes", resolved, ec);
        }
        if (fs::is_regular_file(status)) inventory.files.insert(relative);
    }
    return inventory;
}

void adoptUnmarkedCache(const fs::path& repoFolder, const std::string& revision, const std::vector<RemoteFile>& entries,
                        const std::optional<std::string>& subPathPrefix) {
    auto inventory = unmarkedCacheInventory(repoFolder, revision);
    if (!inventory) return;
    const bool folderIsModel = repoFolder.extension() == ".mlmodelc";
    std::set<std::string> expectedFiles, expectedRoots, staleRoots;
    std::vector<fs::path> staleFiles;
    std::vector<std::pair<fs::path, std::optional<std::string>>> verified;
    for (const auto& entry : entries) {
        std::string relative = relativeListingPath(entry.path, subPathPrefix);
        if (!isSafeRelativePath(relative)) continue; // never looked at, never kept
        auto root = modelRootOf(relative, folderIsModel);
        expectedFiles.insert(relative);
        if (root) expectedRoots.insert(*root);
        fs::path local = repoFolder / relative;
        bool ok = false;
        try {
            ok = verifyCachedFileDigest(entry.size, entry.contentID, local);
        } catch (...) {
            if (!isFileNotFoundError(std::current_exception())) throw;
        }
        if (ok) verified.emplace_back(local, root);
        else if (root) staleRoots.insert(*root);
        else staleFiles.push_back(local);
    }
    for (const auto& m : inventory->compiledModels)
        if (!expectedRoots.count(m)) staleRoots.insert(m);
    for (const auto& f : inventory->files)
        if (!expectedFiles.count(f)) staleFiles.push_back(repoFolder / f);

    std::vector<fs::path> removals;
    for (const auto& r : staleRoots) removals.push_back(r.empty() ? repoFolder : repoFolder / r);
    for (const auto& f : staleFiles) removals.push_back(f);
    for (const auto& f : staleFiles) {
        removals.push_back(partialPathFor(f));
        removals.push_back(validatorPathFor(partialPathFor(f)));
    }
    for (const auto& [file, root] : verified) {
        if (root && staleRoots.count(*root)) continue;
        removals.push_back(partialPathFor(file));
        removals.push_back(validatorPathFor(partialPathFor(file)));
    }
    for (const auto& p : removals) removeIfPresent(p);
    fs::create_directories(repoFolder);
    writeRevisionMarker(repoFolder, revision);
}

void ensureDirectory(const fs::path& folder, const fs::path& modelsRoot) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    fs::path built;
    for (const auto& part : folder.lexically_normal()) {
        built /= part;
        if (part == "/" || part.empty()) continue;
        auto status = fs::symlink_status(built, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("Could not inspect", built, ec);
        if (!fs::exists(status)) {
            fs::create_directories(folder);
            return;
        }
        if (fs::is_directory(fs::status(built, ec))) continue;
        // Only our own cache may be repaired; a file in the way elsewhere is the user's.
        if (!isInside(built, modelsRoot))
            throw fs::filesystem_error("A file blocks the folder", built, std::make_error_code(std::errc::not_a_directory));
        log().warning("Removing file blocking directory creation: " + built.string());
        fs::remove(built);
        fs::create_directory(built);
    }
}

void validateCompiledModel(const fs::path& folder, const std::string& modelName) {
    std::error_code ec;
    auto status = fs::status(folder, ec);
    if (!fs::exists(status))
        throw ModelFileError(ModelFileError::Kind::noSuchFile, folder, "Model file not found: " + modelName);
    if (!fs::is_directory(status))
        throw ModelFileError(ModelFileError::Kind::corruptFile, folder, "Model path is not a directory: " + modelName);
    if (!fs::exists(folder / "coremldata.bin", ec)) {
        log().error("Missing coremldata.bin in " + modelName);
        throw ModelFileError(ModelFileError::Kind::corruptFile, folder / "coremldata.bin",
                             "Missing coremldata.bin in model: " + modelName);
    }
}

bool isModelMissingOrIncomplete(const std::string& name, const fs::path& repoFolder) {
    std::error_code ec;
    if (endsWith(name, ".mlmodelc")) {
        try {
            validateCompiledModel(repoFolder / name, name);
        } catch (...) {
            return true;
        }
        fs::recursive_directory_iterator it(repoFolder / name, ec), end;
        if (ec) return false;
        for (; it != end; it.increment(ec)) {
            if (ec) return false;
            if (it->path().extension() == ".partial") return true;
        }
        return false;
    }
    return !fs::exists(fs::symlink_status(repoFolder / name, ec));
}

bool isFileMissing(const std::string& name, const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(folder / name, ec));
}

std::vector<std::string> findTruncatedFiles(const std::vector<RemoteFile>& entries, const fs::path& repoFolder,
                                            const std::optional<std::string>& subPathPrefix) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        if (entry.size <= 0) continue;
        std::string relative = relativeListingPath(entry.path, subPathPrefix);
        std::int64_t local = 0;
        if (isSafeRelativePath(relative)) {
            std::error_code ec;
            auto size = fs::file_size(repoFolder / relative, ec);
            if (!ec) local = std::int64_t(size);
        }
        if (local < entry.size)
            out.push_back(relative + " (" + std::to_string(local) + "/" + std::to_string(entry.size) + " bytes)");
    }
    std::sort(out.begin(), out.end());
    return out;
}

void deleteCorruptedCache(const fs::path& repoFolder) noexcept {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(repoFolder, ec))) return;
    fs::remove_all(repoFolder, ec);
    if (!ec) {
        log().info("Successfully deleted corrupted cache at " + repoFolder.string());
        return;
    }
    if (ec == std::errc::no_such_file_or_directory) return;
    log().warning("Failed to delete cache: " + ec.message());
    log().info("Will attempt to overwrite during re-download");
}

void deleteCache(Repo repo, const fs::path& modelsDirectory) {
    fs::path folder = modelsDirectory / repoFolderName(repo);
    if (!fs::exists(fs::symlink_status(folder)))
        throw fs::filesystem_error("Could not remove", folder, std::make_error_code(std::errc::no_such_file_or_directory));
    fs::remove_all(folder);
}

void clearCache() noexcept {
    std::error_code ec;
    try {
        fs::remove_all(defaultModelsDirectory(), ec);
        fs::remove_all(quill::homeDirectory() / ".cache" / "brooksound", ec);
    } catch (...) {
    }
    log().info("All model caches cleared");
}

} // namespace ModelHub
} // namespace brooksound
