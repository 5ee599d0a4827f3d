#include "Brooksound/TTS/Kokoro/KokoroAneModelCacheMigration.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Platform/Concurrency/OneShot.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

// The seven stage bundles in ascending name order.
std::vector<std::string> sortedBundleNames() {
    std::vector<std::string> names(std::begin(ModelNames::KokoroAne::models), std::end(ModelNames::KokoroAne::models));
    std::sort(names.begin(), names.end());
    return names;
}

fs::path backupOf(const fs::path& repositoryDirectory, const std::string& name) {
    return repositoryDirectory / (name + KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static auto* instance = new KokoroAneModelCacheMigrationCoordinator();
    return *instance;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator()
    : KokoroAneModelCacheMigrationCoordinator(realFileOperations(), hubDownloader()) {}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(FileOperations files,
                                                                                 Downloader downloader)
    : logger_("KokoroAneModelCacheMigration"), files_(std::move(files)), downloader_(std::move(downloader)) {}

KokoroAneModelCacheMigrationCoordinator::FileOperations KokoroAneModelCacheMigrationCoordinator::realFileOperations() {
    return {[](const fs::path& from, const fs::path& to) { fs::rename(from, to); },
            [](const fs::path& path) { fs::remove_all(path); }};
}

KokoroAneModelCacheMigrationCoordinator::Downloader KokoroAneModelCacheMigrationCoordinator::hubDownloader() {
    return [](Repo repo, fs::path modelsDirectory, ProgressHandler progress) -> asio::awaitable<void> {
        std::function<void(const HubSession&)> work = [repo, modelsDirectory, progress](const HubSession& session) {
            ModelHub::downloadRepo(repo, modelsDirectory, std::nullopt, {}, KokoroAneResourceDownloader::downloadConfig(),
                                   progress, session);
        };
        co_await offloadBlocking(std::move(work), sharedDownloadSession());
    };
}

bool KokoroAneModelCacheMigrationCoordinator::isComplete(const fs::path& bundle) {
    std::ifstream in(bundle / "model.mil", std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return text.find(marker) != std::string::npos;
}

asio::awaitable<void> KokoroAneModelCacheMigrationCoordinator::migrateIfNeeded(Repo repo, fs::path modelsDirectory,
                                                                               fs::path repositoryDirectory,
                                                                               ProgressHandler progress) {
    auto body = [this, repo, modelsDirectory, repositoryDirectory, progress]() -> asio::awaitable<void> {
        const std::string key = repositoryDirectory.lexically_normal().string();
        for (;;) {
            const auto busy = running_.find(key);
            if (busy == running_.end()) break;
            auto done = busy->second;
            co_await done->wait();
        }
        auto done = quill::OneShot::make();
        running_[key] = done;
        std::exception_ptr failure;
        try {
            co_await migrateOnActor(repo, modelsDirectory, repositoryDirectory, progress);
        } catch (...) {
            failure = std::current_exception();
        }
        running_.erase(key);
        done->wake();
        if (failure) std::rethrow_exception(failure);
    };
    co_await isolated(body);
}

void KokoroAneModelCacheMigrationCoordinator::recover(const fs::path& repositoryDirectory) {
    for (const auto& name : sortedBundleNames()) {
        const fs::path backup = backupOf(repositoryDirectory, name);
        if (!pathExists(backup)) continue;
        const fs::path bundle = repositoryDirectory / name;
        if (isComplete(bundle)) {
            try {
                files_.remove(backup);
            } catch (const std::exception& error) {
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                error.what());
            }
            continue;
        }
        if (pathExists(bundle)) files_.remove(bundle);
        files_.move(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollBack(const fs::path& repositoryDirectory,
                                                       const std::vector<std::string>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const fs::path bundle = repositoryDirectory / *it;
        const fs::path backup = backupOf(repositoryDirectory, *it);
        try {
            if (pathExists(bundle)) files_.remove(bundle);
            if (pathExists(backup)) files_.move(backup, bundle);
        } catch (const std::exception& error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + error.what());
        }
    }
}

asio::awaitable<void> KokoroAneModelCacheMigrationCoordinator::migrateOnActor(Repo repo, fs::path modelsDirectory,
                                                                              fs::path repositoryDirectory,
                                                                              ProgressHandler progress) {
    recover(repositoryDirectory);

    std::vector<std::string> legacy;
    for (const auto& name : sortedBundleNames()) {
        const fs::path bundle = repositoryDirectory / name;
        if (pathExists(bundle) && !isComplete(bundle)) legacy.push_back(name);
    }
    if (legacy.empty()) co_return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                    tts::joined(legacy, ", "));

    std::vector<std::string> moved;
    std::exception_ptr failure;
    try {
        for (const auto& name : legacy) {
            files_.move(repositoryDirectory / name, backupOf(repositoryDirectory, name));
            moved.push_back(name);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        rollBack(repositoryDirectory, moved);
        std::rethrow_exception(failure);
    }

    try {
        co_await downloader_(repo, modelsDirectory, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        rollBack(repositoryDirectory, moved);
        std::rethrow_exception(failure);
    }

    std::vector<std::string> stillLegacy;
    for (const auto& name : moved) {
        if (!isComplete(repositoryDirectory / name)) stillLegacy.push_back(name);
    }
    if (!stillLegacy.empty()) {
        rollBack(repositoryDirectory, moved);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             tts::joined(stillLegacy, ", "));
    }

    for (const auto& name : moved) {
        const fs::path backup = backupOf(repositoryDirectory, name);
        try {
            files_.remove(backup);
        } catch (const std::exception& error) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " + error.what());
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

} // namespace brooksound
