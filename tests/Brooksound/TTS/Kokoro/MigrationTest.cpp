#include <fstream>

#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneModelCacheMigration.hpp"
#include "KokoroTestHome.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Support/TempDir.hpp"
#include "TinyKokoroFamily.hpp"

namespace {

using brooksound::KokoroAneError;
using brooksound::Repo;
using Coordinator = brooksound::KokoroAneModelCacheMigrationCoordinator;
namespace fs = std::filesystem;

const std::vector<std::string>& bundleNames() {
    static const std::vector<std::string> names(std::begin(brooksound::ModelNames::KokoroAne::models),
                                                std::end(brooksound::ModelNames::KokoroAne::models));
    return names;
}

void writeBundle(const fs::path& repository, const std::string& name, bool marker) {
    kokorotest::TinyFamilyOptions options;
    options.withFlexibleShapeMarker = marker;
    kokorotest::writeTinyKokoroStage(repository / name, name, options);
}

// A stage bundle written at its backup path.
void writeBackup(const fs::path& repository, const std::string& name, bool marker) {
    kokorotest::TinyFamilyOptions options;
    options.withFlexibleShapeMarker = marker;
    kokorotest::writeTinyKokoroStage(repository / (name + Coordinator::backupSuffix), name, options);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path backupOf(const fs::path& repository, const std::string& name) {
    return repository / (name + Coordinator::backupSuffix);
}

class KokoroMigration : public ::testing::Test {
protected:
    fs::path root() const { return dir.path() / "Models"; }
    fs::path repository() const { return root() / "kokoro-82m-coreml/ANE"; }

    // The download writes every missing bundle, with the marker unless listed in `unmarked`.
    Coordinator::Downloader writingDownloader(std::set<std::string> unmarked = {}) {
        return [this, unmarked](Repo, fs::path, brooksound::ProgressHandler) -> asio::awaitable<void> {
            ++downloads;
            for (const auto& name : bundleNames()) {
                if (!fs::exists(repository() / name)) writeBundle(repository(), name, !unmarked.count(name));
            }
            co_return;
        };
    }

    void migrate(Coordinator& coordinator) {
        quill::runBlocking([&]() -> asio::awaitable<void> {
            co_await coordinator.migrateIfNeeded(Repo::kokoroAne, root(), repository());
        });
    }

    quill::testing::TempDir dir{"/tmp/wt-tts-migrate-"};
    int downloads = 0;
    quill::testing::LogCapture log;
};

TEST_F(KokoroMigration, CompleteOrAbsentBundlesAreLeftAlone) {
    Coordinator coordinator(Coordinator::realFileOperations(), writingDownloader());
    fs::create_directories(repository());
    migrate(coordinator);  // no bundles at all
    EXPECT_EQ(downloads, 0);
    for (const auto& name : bundleNames()) writeBundle(repository(), name, true);
    const std::string before = readText(repository() / "KokoroAlbert.mlmodelc/model.mil");
    migrate(coordinator);
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(readText(repository() / "KokoroAlbert.mlmodelc/model.mil"), before);
    EXPECT_TRUE(log.lines("KokoroAneModelCacheMigration").empty());
}

TEST_F(KokoroMigration, LegacyBundlesAreReplaced) {
    Coordinator coordinator(Coordinator::realFileOperations(), writingDownloader());
    for (const auto& name : bundleNames()) writeBundle(repository(), name, true);
    writeBundle(repository(), "KokoroVocoder.mlmodelc", false);
    fs::remove(repository() / "KokoroAlbert.mlmodelc/model.mil");  // no program: legacy as well
    migrate(coordinator);
    EXPECT_EQ(downloads, 1);
    for (const auto& name : bundleNames()) {
        EXPECT_TRUE(Coordinator::isComplete(repository() / name)) << name;
        EXPECT_FALSE(fs::exists(backupOf(repository(), name))) << name;
    }
    EXPECT_TRUE(log.contains("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                             "KokoroAlbert.mlmodelc, KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(log.contains("Kokoro ANE flexible-shape cache migration completed"));
}

TEST_F(KokoroMigration, AFailedSecondMoveRestoresTheFirst) {
    auto files = Coordinator::realFileOperations();
    auto realMove = files.move;
    files.move = [realMove](const fs::path& from, const fs::path& to) {
        if (from.filename() == "KokoroVocoder.mlmodelc") {
            throw fs::filesystem_error("move refused", from, to, std::make_error_code(std::errc::permission_denied));
        }
        realMove(from, to);
    };
    Coordinator coordinator(files, writingDownloader());
    writeBundle(repository(), "KokoroAlbert.mlmodelc", false);
    writeBundle(repository(), "KokoroVocoder.mlmodelc", false);
    const std::string albert = readText(repository() / "KokoroAlbert.mlmodelc/model.mil");
    EXPECT_THROW(migrate(coordinator), fs::filesystem_error);
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(readText(repository() / "KokoroAlbert.mlmodelc/model.mil"), albert);
    EXPECT_FALSE(fs::exists(backupOf(repository(), "KokoroAlbert.mlmodelc")));
}

TEST_F(KokoroMigration, ReplacementsWithoutTheMarkerAreRolledBack) {
    Coordinator coordinator(Coordinator::realFileOperations(), writingDownloader({"KokoroTail_v2.mlmodelc"}));
    writeBundle(repository(), "KokoroTail_v2.mlmodelc", false);
    writeBundle(repository(), "KokoroNoise_v2.mlmodelc", false);
    std::ofstream(repository() / "KokoroNoise_v2.mlmodelc/old.txt") << "old noise";
    try {
        migrate(coordinator);
        FAIL();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorDescription(), "KokoroAne download failed: Replacement bundles still lack "
                                        "FlexibleShapeInformation: KokoroTail_v2.mlmodelc");
    }
    // Both moved bundles are the old ones again, the complete new noise bundle included.
    EXPECT_EQ(readText(repository() / "KokoroNoise_v2.mlmodelc/old.txt"), "old noise");
    EXPECT_FALSE(Coordinator::isComplete(repository() / "KokoroTail_v2.mlmodelc"));
    EXPECT_FALSE(fs::exists(backupOf(repository(), "KokoroNoise_v2.mlmodelc")));
    EXPECT_FALSE(fs::exists(backupOf(repository(), "KokoroTail_v2.mlmodelc")));
}

TEST_F(KokoroMigration, AFailedDownloadIsRolledBackAndThrown) {
    Coordinator coordinator(Coordinator::realFileOperations(),
                            [](Repo, fs::path, brooksound::ProgressHandler) -> asio::awaitable<void> {
                                throw std::runtime_error("hub unreachable");
                                co_return;
                            });
    writeBundle(repository(), "KokoroProsody_v2.mlmodelc", false);
    EXPECT_THROW(migrate(coordinator), std::runtime_error);
    EXPECT_TRUE(fs::exists(repository() / "KokoroProsody_v2.mlmodelc/model.mil"));
    EXPECT_FALSE(fs::exists(backupOf(repository(), "KokoroProsody_v2.mlmodelc")));
}

TEST_F(KokoroMigration, LeftoverBackupsAreResolvedAtTheNextStart) {
    Coordinator coordinator(Coordinator::realFileOperations(), writingDownloader());
    for (const auto& name : bundleNames()) writeBundle(repository(), name, true);
    // Replaced but not cleaned up: the backup goes.
    writeBackup(repository(), "KokoroAlbert.mlmodelc", false);
    // Backed up, download never finished: the backup comes back (and is then migrated as legacy).
    fs::remove_all(repository() / "KokoroAlignment.mlmodelc");
    writeBackup(repository(), "KokoroAlignment.mlmodelc", true);
    std::ofstream(backupOf(repository(), "KokoroAlignment.mlmodelc") / "mark.txt") << "from backup";
    // Partly downloaded (incomplete) beside its backup: the backup replaces it.
    fs::remove(repository() / "KokoroVocoder.mlmodelc/model.mil");
    writeBackup(repository(), "KokoroVocoder.mlmodelc", true);
    migrate(coordinator);
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(fs::exists(backupOf(repository(), "KokoroAlbert.mlmodelc")));
    EXPECT_EQ(readText(repository() / "KokoroAlignment.mlmodelc/mark.txt"), "from backup");
    EXPECT_TRUE(Coordinator::isComplete(repository() / "KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(log.contains("Recovered interrupted Kokoro ANE cache migration for KokoroAlignment.mlmodelc"));
    EXPECT_TRUE(log.contains("Recovered interrupted Kokoro ANE cache migration for KokoroVocoder.mlmodelc"));
    EXPECT_FALSE(log.contains("Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc"));
}

TEST_F(KokoroMigration, ABackupThatCannotBeRemovedDoesNotFailTheMigration) {
    auto files = Coordinator::realFileOperations();
    auto realRemove = files.remove;
    files.remove = [realRemove](const fs::path& path) {
        if (path.string().ends_with(Coordinator::backupSuffix)) {
            throw fs::filesystem_error("remove refused", path, std::make_error_code(std::errc::permission_denied));
        }
        realRemove(path);
    };
    Coordinator coordinator(files, writingDownloader());
    writeBundle(repository(), "KokoroPostAlbert.mlmodelc", false);
    EXPECT_NO_THROW(migrate(coordinator));
    EXPECT_TRUE(Coordinator::isComplete(repository() / "KokoroPostAlbert.mlmodelc"));
    EXPECT_TRUE(log.contains("Could not remove Kokoro ANE migration backup at " +
                             backupOf(repository(), "KokoroPostAlbert.mlmodelc").string()));
    // The next start finds the backup beside a complete bundle and tries again, only logging.
    EXPECT_NO_THROW(migrate(coordinator));
    EXPECT_TRUE(log.contains("Could not remove stale Kokoro ANE migration backup at "));
}

TEST_F(KokoroMigration, OverlappingCallsForOneFolderRunInTurn) {
    auto release = quill::OneShot::make();
    std::promise<void> entered;
    auto downloaderBody = writingDownloader();
    Coordinator coordinator(Coordinator::realFileOperations(),
                            [&, downloaderBody](Repo r, fs::path p, brooksound::ProgressHandler h) -> asio::awaitable<void> {
                                if (downloads == 0) {
                                    entered.set_value();
                                    co_await release->waitIgnoringCancellation();
                                }
                                co_await downloaderBody(r, p, h);
                            });
    writeBundle(repository(), "KokoroAlbert.mlmodelc", false);
    auto first = quill::spawn([&]() -> asio::awaitable<void> {
        co_await coordinator.migrateIfNeeded(Repo::kokoroAne, root(), repository());
    });
    entered.get_future().wait();
    auto second = quill::spawn([&]() -> asio::awaitable<void> {
        co_await coordinator.migrateIfNeeded(Repo::kokoroAne, root(), repository());
    });
    release->wake();
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(second.get());
    EXPECT_EQ(downloads, 1);
    EXPECT_TRUE(Coordinator::isComplete(repository() / "KokoroAlbert.mlmodelc"));
}

TEST_F(KokoroMigration, TheHubDownloadBringsTheBundlesBack) {
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir published("/tmp/wt-tts-published-");
    kokorotest::writeTinyKokoroFamily(published.path());
    for (const auto& entry : fs::recursive_directory_iterator(published.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), published.path()).string();
        hub.addFile(brooksound::KokoroAneConstants::repositoryId, "main", "ANE/" + relative, readText(entry.path()),
                    relative.ends_with("weight.bin"));
    }
    hub.addFile(brooksound::KokoroAneConstants::repositoryId, "main", "ANE/vocab.json", "{}");
    hub.addFile(brooksound::KokoroAneConstants::repositoryId, "main", "ANE/af_heart.bin", "x");
    Coordinator coordinator(Coordinator::realFileOperations(), Coordinator::hubDownloader());
    writeBundle(repository(), "KokoroTail_v2.mlmodelc", false);
    migrate(coordinator);
    for (const auto& name : bundleNames()) EXPECT_TRUE(Coordinator::isComplete(repository() / name)) << name;
    EXPECT_FALSE(fs::exists(backupOf(repository(), "KokoroTail_v2.mlmodelc")));
}

} // namespace
