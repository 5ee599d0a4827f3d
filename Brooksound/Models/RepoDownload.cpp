#include "Brooksound/Models/RepoDownload.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "Brooksound/Models/DownloadPlanning.hpp"
#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/ProgressAggregation.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Net/Url.hpp"

namespace fs = std::filesystem;

namespace brooksound::ModelHub {
namespace {

const AppLogger& log() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

bool isHex(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string fileDownloadURL(const std::string& hubRepo, const std::string& revision, const std::string& path) {
    std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::resolveRepoId(hubRepo) + "/resolve/" + revision +
                       "/" + quill::percentEncodePath(path);
    if (!quill::parseUrl(text)) throw ModelRegistry::Error(text);
    return text;
}

// Refuses a plan whose paths would land outside the folder they are meant for.
void checkPlanPaths(const std::vector<RemoteFile>& plan, const std::optional<std::string>& prefix) {
    for (const auto& f : plan) {
        if (!isSafeRelativePath(f.path) || !isSafeRelativePath(relativeListingPath(f.path, prefix))) {
            log().error("Refusing listed path outside the model folder: " + f.path);
            throw DownloadError::invalidResponse();
        }
    }
}

} // namespace

FetchOutcome fetchPlannedFile(const RemoteFile& file, const fs::path& local, const std::string& hubRepo,
                              const std::string& revision, const DownloadConfig& config, const HubSession& session,
                              const std::function<void(const fs::path&)>& makeParent,
                              const ByteProgressCallback& onBytes) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(local, ec))) return FetchOutcome::present;
    makeParent(local.parent_path());
    if (file.size == 0) {
        std::ofstream(local, std::ios::binary); // a failure shows in the final presence check
        return FetchOutcome::fetched;
    }
    quill::HttpRequest request;
    request.url = fileDownloadURL(hubRepo, revision, file.path);
    request.timeoutSeconds = config.timeout;
    authorizeForHub(request);
    std::optional<std::string> sha;
    if (file.contentID && file.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256 &&
        file.contentID->value.size() == 64 && isHex(file.contentID->value))
        sha = file.contentID->value;
    fs::path partial = partialPathFor(local);
    fs::path validator = validatorPathFor(partial);
    fs::path result = withRetry<fs::path>(4, 1.0, file.path, log(), [&](int attempt) {
        return downloadFileAttempt(attempt, file.path, request, partial, validator, file.size, config.minStallBytes,
                                   config.stallWindow, session, onBytes, sha);
    }, session);
    if (fs::exists(fs::symlink_status(local, ec))) fs::remove_all(local);
    fs::rename(result, local);
    return FetchOutcome::fetched;
}

namespace {

HubSession sessionFor(const std::optional<HubSession>& given) { return given ? *given : sharedDownloadSession(); }

} // namespace

std::string fileURL(Repo repo, const std::string& path) {
    const std::string hubRepo = repoRepositoryId(repo);
    return fileDownloadURL(hubRepo, ModelRegistry::resolveRevision(hubRepo, repoDefaultRevision(repo)), path);
}

void downloadRepo(Repo repo, const fs::path& modelsDirectory, const std::optional<std::string>& variant,
                  const std::set<std::string>& additionalNames, const DownloadConfig& config,
                  const ProgressHandler& progress, const std::optional<HubSession>& givenSession) {
    const std::string folderName = repoFolderName(repo);
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");
    log().info("Downloading " + folderName + " from HuggingFace...");
    const HubSession session = sessionFor(givenSession);
    const std::string hubRepo = repoRepositoryId(repo);
    const std::string revision = ModelRegistry::resolveRevision(hubRepo, repoDefaultRevision(repo));
    const fs::path cacheFolder = modelsDirectory / folderName;
    const auto subPath = repoSubPath(repo);
    if (progress) progress(DownloadProgress{0.0, DownloadPhase::listing()});

    NameSet needed = ModelNames::requiredModelNames(repo, variant);
    needed.insert(additionalNames.begin(), additionalNames.end());
    std::vector<std::string> patterns;
    for (const auto& n : needed) patterns.push_back(subPath ? *subPath + "/" + n : n);
    auto plan = listTree(hubRepo, revision, subPath.value_or(""), requiredFileFilter(subPath, patterns), session);
    if (subPath) {
        std::set<std::string> found;
        for (const auto& f : plan) found.insert(f.path.substr(f.path.rfind('/') + 1));
        auto support = missingSupportFiles(needed, found);
        if (!support.empty()) {
            auto extras = listTree(hubRepo, revision, "", rootSupportFileFilter(support), session);
            plan.insert(plan.end(), extras.begin(), extras.end());
        }
    }
    std::set<std::string> listedPaths;
    for (const auto& f : plan) listedPaths.insert(f.path);
    plan = mergeUnmarkedCacheFiles(std::move(plan), cacheFolder, repo, revision, subPath, true, session);
    checkPlanPaths(plan, subPath);

    adoptUnmarkedCache(cacheFolder, revision, plan, subPath);
    prepareCacheForRevision(cacheFolder, revision);
    plan.erase(std::remove_if(plan.begin(), plan.end(), [&](const RemoteFile& f) { return !listedPaths.count(f.path); }),
               plan.end());
    const std::int64_t count = std::int64_t(plan.size());
    log().info("Found " + std::to_string(count) + " files to download");
    std::int64_t totalBytes = 0;
    for (const auto& f : plan) totalBytes += std::max<std::int64_t>(f.size, 0);

    std::int64_t completedBytes = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const RemoteFile& file = plan[std::size_t(i)];
        fs::path local = cacheFolder / relativeListingPath(file.path, subPath);
        ByteProgressCallback onBytes;
        if (progress)
            onBytes = [&, i](std::int64_t received, std::int64_t) {
                ProgressReporter::reportFileBytes(received, completedBytes, totalBytes, i, count, {progress, 0.5});
            };
        auto outcome = fetchPlannedFile(file, local, hubRepo, revision, config, session,
                                        [&](const fs::path& parent) { ensureDirectory(parent, modelsDirectory); }, onBytes);
        completedBytes += std::max<std::int64_t>(file.size, 0);
        if (outcome == FetchOutcome::present) continue;
        if ((i + 1) % 10 == 0 || i + 1 == count)
            log().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        if (progress) {
            double fraction = totalBytes >= 1 ? double(completedBytes) / double(totalBytes) : double(i + 1) / double(count);
            progress(DownloadProgress{0.5 * std::min(1.0, fraction), DownloadPhase::downloading(i + 1, count)});
        }
    }

    std::vector<std::string> missing;
    for (const auto& n : needed)
        if (isFileMissing(n, cacheFolder)) missing.push_back(n);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    log().info("Downloaded all required models for " + folderName);
}

void downloadFolder(Repo repo, const std::string& folder, const fs::path& destination, const DownloadConfig& config,
                    const ProgressHandler& progress, const ExclusionPredicate& exclude,
                    const std::optional<HubSession>& givenSession) {
    const std::string folderName = repoFolderName(repo);
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + "/" + folder + ")");
    const HubSession outer = sessionFor(givenSession);
    const std::string hubRepo = repoRepositoryId(repo);
    const std::string revision = ModelRegistry::resolveRevision(hubRepo, repoDefaultRevision(repo));
    const fs::path cacheFolder = folder.empty() ? destination : destination / folder;
    const std::optional<std::string> prefix = folder.empty() ? std::nullopt : std::optional<std::string>(folder);
    if (progress) progress(DownloadProgress{0.0, DownloadPhase::listing()});

    ListingFilter keep = [&exclude](const std::string& p, bool dir) { return !(exclude && exclude(p, dir)); };
    auto plan = listTree(hubRepo, revision, folder, keep, outer);
    std::set<std::string> listedPaths;
    for (const auto& f : plan) listedPaths.insert(f.path);
    plan = mergeUnmarkedCacheFiles(std::move(plan), cacheFolder, repo, revision, prefix, false, outer);
    checkPlanPaths(plan, prefix);
    adoptUnmarkedCache(cacheFolder, revision, plan, prefix);
    prepareCacheForRevision(cacheFolder, revision);
    plan.erase(std::remove_if(plan.begin(), plan.end(), [&](const RemoteFile& f) { return !listedPaths.count(f.path); }),
               plan.end());
    const std::int64_t count = std::int64_t(plan.size());
    log().info("Found " + std::to_string(count) + " files in " + folder);
    std::int64_t totalBytes = 0;
    for (const auto& f : plan) totalBytes += std::max<std::int64_t>(f.size, 0);

    if (progress) progress(DownloadProgress{count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});
    ConcurrentProgress aggregate(ProgressReporter{progress, 1.0}, totalBytes, count);

    // The group's own cancellation: the caller's reaches it, and the first failure fires it.
    HubSession group = outer;
    group.cancellation = std::make_shared<quill::HttpCancellation>();
    std::uint64_t link = 0;
    if (outer.cancellation) link = outer.cancellation->addObserver([c = group.cancellation] { c->cancel(); });

    std::mutex mutex;
    std::int64_t nextIndex = 0;
    std::int64_t completed = 0;
    std::exception_ptr firstError;
    auto worker = [&] {
        for (;;) {
            std::int64_t index;
            {
                std::lock_guard lock(mutex);
                if (firstError || nextIndex >= count) return;
                index = nextIndex++;
            }
            const RemoteFile& file = plan[std::size_t(index)];
            try {
                ByteProgressCallback onBytes;
                if (file.size >= 1 && progress)
                    onBytes = [&aggregate, index](std::int64_t received, std::int64_t) {
                        aggregate.updateInFlight(index, received);
                    };
                auto outcome = fetchPlannedFile(file, destination / file.path, hubRepo, revision, config, group,
                                                [](const fs::path& parent) { fs::create_directories(parent); }, onBytes);
                aggregate.completeFile(index, file.size);
                std::lock_guard lock(mutex);
                ++completed;
                if (outcome == FetchOutcome::fetched && (completed % 5 == 0 || completed == count))
                    log().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) + " " + folder +
                               " files");
            } catch (...) {
                {
                    std::lock_guard lock(mutex);
                    if (!firstError) firstError = std::current_exception();
                }
                group.cancellation->cancel();
                return;
            }
        }
    };
    const std::int64_t window = std::min<std::int64_t>(count, std::max<std::int64_t>(1, config.maxConcurrentFiles));
    std::vector<std::thread> workers;
    for (std::int64_t i = 1; i < window; ++i) workers.emplace_back(worker);
    worker();
    for (auto& t : workers) t.join();
    if (outer.cancellation) outer.cancellation->removeObserver(link);
    if (firstError) std::rethrow_exception(firstError);
    log().info("Downloaded " + folder + " from " + folderName);
}

std::string fetchFile(const std::string& url, const std::string& name, int maxAttempts, double baseDelay,
                      const std::optional<HubSession>& givenSession) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + name + ")");
    const HubSession session = sessionFor(givenSession);
    quill::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 1800;
    authorizeForHub(request);
    return withRetry<std::string>(maxAttempts, baseDelay, name, log(),
                                  [&](int) { return fetchFileAttempt(name, session, request); }, session);
}

} // namespace brooksound::ModelHub
