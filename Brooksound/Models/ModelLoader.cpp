#include "Brooksound/Models/ModelLoader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/SystemInfo.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace fs = std::filesystem;

namespace brooksound::ModelHub {
namespace {

const AppLogger& log() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

std::mutex& loaderMutex() {
    static std::mutex m;
    return m;
}

ModelLoadFunction& loaderOverride() {
    static ModelLoadFunction f;
    return f;
}

void reportHostOnce() {
    quill::runBlocking([]() -> asio::awaitable<void> { co_await SystemInfo::logHostEnvironmentOnce(log()); });
}

// ["a", "b"]
std::string bracketed(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

std::string revisionOf(Repo repo) {
    return ModelRegistry::resolveRevision(repoRepositoryId(repo), repoDefaultRevision(repo));
}

// Stale, or unmarked for a pinned revision: the folder cannot be trusted, whatever it holds.
bool folderUntrusted(const fs::path& folder, const std::string& revision) {
    auto state = markerState(folder, revision);
    return state == MarkerState::stale || (state == MarkerState::unmarked && revision != "main");
}

void runPresenceCheck(Repo repo, const fs::path& modelsDirectory, const NameSet& requiredNames,
                      const std::optional<std::string>& variant, const DownloadConfig& config,
                      const ProgressHandler& progress, const std::optional<HubSession>& session) {
    const fs::path folder = modelsDirectory / repoFolderName(repo);
    std::vector<std::string> missing;
    if (folderUntrusted(folder, revisionOf(repo))) {
        missing.assign(requiredNames.begin(), requiredNames.end());
    } else {
        for (const auto& name : requiredNames)
            if (isModelMissingOrIncomplete(name, folder)) missing.push_back(name);
    }
    std::sort(missing.begin(), missing.end());
    if (missing.empty()) {
        log().info("Found " + repoFolderName(repo) + " locally, no download needed");
        return;
    }
    if (offlineMode()) {
        log().error("Offline mode: required models missing or incomplete at " + folder.string() + ": " + bracketed(missing));
        throw DownloadError::modelMissing(repoFolderName(repo), missing);
    }
    log().info("Models missing or incomplete in cache at " + folder.string() + ": " + bracketed(missing));
    NameSet base = ModelNames::requiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& n : requiredNames)
        if (!base.count(n)) extra.insert(n);
    downloadRepo(repo, modelsDirectory, variant, extra, config, progress, session);
}

// The shared recovery. `attempt` runs one whole try (presence check or load); `diagnosisNames` are
// compared with the hub after a second failure.
template <class Attempt, class BeforeRetry>
void withLoadRecovery(Repo repo, const fs::path& modelsDirectory, const NameSet& diagnosisNames, Attempt attempt,
                      BeforeRetry beforeRetry, const std::optional<HubSession>& session,
                      const std::vector<std::string>& recoveryDeletes = {}) {
    std::exception_ptr first;
    try {
        attempt();
        return;
    } catch (...) {
        first = std::current_exception();
    }
    const std::string description = errorDescription(first);
    if (offlineMode()) {
        log().warning("Offline mode: load failed and re-download blocked. " + description);
        std::rethrow_exception(first);
    }
    if (RetryPolicy::isCancellation(first)) {
        log().info("Load cancelled; preserving model cache. " + description);
        std::rethrow_exception(first);
    }
    if (RetryPolicy::isTransient(first)) {
        log().warning("Load failed with transient network error; preserving model cache for resume. " + description);
        std::rethrow_exception(first);
    }
    log().warning("First load failed: " + description);
    log().info("Deleting cache and re-downloading\u2026");
    if (recoveryDeletes.empty()) {
        deleteCorruptedCache(modelsDirectory / repoFolderName(repo));
    } else {
        const auto subPath = repoSubPath(repo);
        for (const auto& name : recoveryDeletes)
            deleteCorruptedCache(modelsDirectory / repoFolderName(repo) / (subPath ? fs::path(*subPath) / name : fs::path(name)));
    }
    beforeRetry(); // its failure is thrown as it is
    try {
        attempt();
    } catch (...) {
        auto second = std::current_exception();
        if (!RetryPolicy::isCancellation(second)) diagnoseLoadFailure(repo, modelsDirectory, diagnosisNames, session);
        throw;
    }
}

} // namespace

ModelLoadFunction modelLoadFunction() {
    std::lock_guard lock(loaderMutex());
    if (loaderOverride()) return loaderOverride();
    return [](const fs::path& folder, const quill::ml::MLModelConfiguration& configuration) {
        return quill::ml::MLModel::load(folder, configuration);
    };
}

void setModelLoadFunction(ModelLoadFunction load) {
    std::lock_guard lock(loaderMutex());
    loaderOverride() = std::move(load);
}

LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& modelsDirectory,
                        quill::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const ProgressHandler& progress,
                        const std::optional<HubSession>& session) {
    reportHostOnce();
    fs::create_directories(modelsDirectory);
    const fs::path folder = modelsDirectory / repoFolderName(repo);
    const NameSet required = ModelNames::requiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& n : modelNames)
        if (!required.count(n)) extra.insert(n);
    NameSet needed = required;
    needed.insert(extra.begin(), extra.end());

    std::vector<std::string> missing;
    bool untrusted = folderUntrusted(folder, revisionOf(repo));
    if (untrusted) {
        missing.assign(needed.begin(), needed.end());
    } else {
        for (const auto& n : needed)
            if (isFileMissing(n, folder)) missing.push_back(n);
    }
    std::sort(missing.begin(), missing.end());
    if (missing.empty()) {
        log().info("Found " + repoFolderName(repo) + " locally, no download needed");
        if (progress) progress(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});
    } else if (offlineMode()) {
        log().error("Offline mode: required models missing at " + folder.string() + ": " + bracketed(missing));
        throw DownloadError::modelMissing(repoFolderName(repo), missing);
    } else {
        log().info("Models not found in cache at " + folder.string());
        downloadRepo(repo, modelsDirectory, variant, extra, config, progress, session);
    }

    quill::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto load = modelLoadFunction();
    LoadedModels models;
    const std::size_t n = modelNames.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = modelNames[i];
        fs::path url = folder / name;
        validateCompiledModel(url, name);
        if (progress) progress(DownloadProgress{0.5 + double(i) * 0.5 / double(n), DownloadPhase::compiling(name)});
        auto start = std::chrono::steady_clock::now();
        auto model = load(url, configuration);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%.2f", ms);
        log().info("Compiled model " + name + " in " + formatted + " ms :: " + SystemInfo::summary());
        models[name] = std::move(model);
    }
    if (progress) progress(DownloadProgress{1.0, DownloadPhase::compiling("")});
    return models;
}

LoadedModels loadModelsWithRecovery(Repo repo, const std::vector<std::string>& modelNames, const fs::path& modelsDirectory,
                                    quill::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                                    const DownloadConfig& config, const ProgressHandler& progress,
                                    const std::optional<HubSession>& session,
                                    const std::vector<std::string>& recoveryDeletes) {
    reportHostOnce();
    NameSet names = ModelNames::requiredModelNames(repo, variant);
    names.insert(modelNames.begin(), modelNames.end());
    LoadedModels result;
    withLoadRecovery(
        repo, modelsDirectory, names,
        [&] { result = loadModels(repo, modelNames, modelsDirectory, computeUnits, variant, config, progress, session); },
        [] {}, session, recoveryDeletes);
    return result;
}

void prepareAndLoadCore(Repo repo, const fs::path& modelsDirectory, const NameSet& requiredNames,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const ProgressHandler& progress, const std::function<void()>& loadStep,
                        const std::optional<HubSession>& session) {
    reportHostOnce();
    // A download failure of the first presence check is the caller's, without recovery.
    runPresenceCheck(repo, modelsDirectory, requiredNames, variant, config, progress, session);
    withLoadRecovery(
        repo, modelsDirectory, requiredNames, loadStep,
        [&] { runPresenceCheck(repo, modelsDirectory, requiredNames, variant, config, progress, session); }, session);
}

ListingFilter wantedEntryFilter(const std::vector<std::string>& wanted) {
    return [wanted](const std::string& a, bool isDirectory) {
        for (const auto& e : wanted) {
            if (a == e || a.rfind(e + "/", 0) == 0) return true;
            if (isDirectory && e.rfind(a + "/", 0) == 0) return true;
        }
        return false;
    };
}

void diagnoseLoadFailure(Repo repo, const fs::path& modelsDirectory, const NameSet& names,
                         const std::optional<HubSession>& givenSession) noexcept {
    if (offlineMode()) return;
    try {
        const fs::path folder = modelsDirectory / repoFolderName(repo);
        const auto subPath = repoSubPath(repo);
        std::vector<std::string> wanted;
        for (const auto& n : names) wanted.push_back(subPath ? *subPath + "/" + n : n);
        const HubSession session = givenSession ? *givenSession : sharedDownloadSession();
        std::vector<RemoteFile> listing;
        try {
            listing = listTree(repoRepositoryId(repo), revisionOf(repo), subPath.value_or(""), wantedEntryFilter(wanted),
                               session);
        } catch (...) {
            log().warning("Load-failure size diagnosis unavailable: " + errorDescription(std::current_exception()));
            return;
        }
        auto truncated = findTruncatedFiles(listing, folder, subPath);
        if (!truncated.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < truncated.size(); ++i) joined += (i ? ", " : "") + truncated[i];
            log().error("Load still failing and " + std::to_string(truncated.size()) + " " + repoFolderName(repo) +
                        " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                        "clear it (ModelHub.clearCache) and re-download: " +
                        joined);
        } else {
            log().error("Load still failing but all " + std::to_string(listing.size()) + " required " +
                        repoFolderName(repo) +
                        " files match their published HuggingFace sizes \u2014 the download is intact and "
                        "re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see issue "
                        "#828); try a different precision or variant.");
        }
    } catch (...) {
        // The diagnosis only informs; it never replaces the load error.
    }
}

asio::awaitable<LoadedModels> loadModelsWithRecoveryAsync(Repo repo, std::vector<std::string> modelNames,
                                                          fs::path modelsDirectory, quill::ml::MLComputeUnits computeUnits,
                                                          std::optional<std::string> variant, DownloadConfig config,
                                                          ProgressHandler progress, HubSession session) {
    std::function<LoadedModels(const HubSession&)> work = [=](const HubSession& s) {
        return loadModelsWithRecovery(repo, modelNames, modelsDirectory, computeUnits, variant, config, progress, s);
    };
    auto models = co_await offloadBlockingResult<LoadedModels>(std::move(work), std::move(session));
    co_return models;
}

} // namespace brooksound::ModelHub
