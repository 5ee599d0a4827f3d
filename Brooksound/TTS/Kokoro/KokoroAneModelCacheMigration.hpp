#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace quill {
class OneShot;
}

// Replaces cached Kokoro stage bundles that lack the flexible-shape marker: moves them aside as
// "<bundle>.pre-flexible-shape-migration", downloads the repository again, checks the new bundles and drops the
// backups; any failure puts the old bundles back. Backups left by a crash are resolved at the next start.
namespace brooksound {

class KokoroAneModelCacheMigrationCoordinator : public quill::Actor {
public:
    static constexpr const char* backupSuffix = ".pre-flexible-shape-migration";
    static constexpr const char* marker = "[FlexibleShapeInformation =";

    // The file operations the migration performs (tests make single steps fail).
    struct FileOperations {
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> move;
        std::function<void(const std::filesystem::path& path)> remove;
    };
    // The download that brings back missing bundles (the hub download by default).
    using Downloader = std::function<asio::awaitable<void>(Repo repo, std::filesystem::path modelsDirectory,
                                                           ProgressHandler progress)>;

    static KokoroAneModelCacheMigrationCoordinator& shared();
    KokoroAneModelCacheMigrationCoordinator();
    KokoroAneModelCacheMigrationCoordinator(FileOperations files, Downloader downloader);

    // Overlapping calls for one repository folder run one after the other.
    asio::awaitable<void> migrateIfNeeded(Repo repo, std::filesystem::path modelsDirectory,
                                          std::filesystem::path repositoryDirectory, ProgressHandler progress = {});

    // A bundle whose "model.mil" can be read and holds the marker.
    static bool isComplete(const std::filesystem::path& bundle);
    static FileOperations realFileOperations();
    static Downloader hubDownloader();

private:
    asio::awaitable<void> migrateOnActor(Repo repo, std::filesystem::path modelsDirectory,
                                         std::filesystem::path repositoryDirectory, ProgressHandler progress);
    void recover(const std::filesystem::path& repositoryDirectory);
    void rollBack(const std::filesystem::path& repositoryDirectory, const std::vector<std::string>& moved);

    AppLogger logger_;
    FileOperations files_;
    Downloader downloader_;
    std::map<std::string, std::shared_ptr<quill::OneShot>> running_;  // repository folder -> its end
};

} // namespace brooksound
