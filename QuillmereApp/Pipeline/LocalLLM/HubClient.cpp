#include "QuillmereApp/Pipeline/LocalLLM/HubClient.hpp"

#include <atomic>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "Brooksound/Models/FileDownload.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Platform/LLM/LLMError.hpp"

namespace quillmere {
namespace fs = std::filesystem;

namespace {

bool validPart(const std::string& part) {
    if (part.empty() || part.find("..") != std::string::npos) return false;
    if (!std::isalnum(static_cast<unsigned char>(part[0]))) return false;
    for (char c : part)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

} // namespace

std::optional<HubRepoID> HubRepoID::parse(const std::string& id) {
    auto slash = id.find('/');
    if (slash == std::string::npos || id.find('/', slash + 1) != std::string::npos) return std::nullopt;
    HubRepoID r{id.substr(0, slash), id.substr(slash + 1)};
    if (!validPart(r.owner) || !validPart(r.name)) return std::nullopt;
    return r;
}

HubClient::HubClient(std::optional<fs::path> cacheRoot, std::optional<brooksound::HubSession> session)
    : root_(cacheRoot ? *cacheRoot : defaultCacheRoot()), session_(std::move(session)) {}

fs::path HubClient::defaultCacheRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Quillmere" / "hub";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "Quillmere" / "hub";
}

fs::path HubClient::repositoryFolder(const HubRepoID& repo) const { return root_ / "models" / repo.owner / repo.name; }

fs::path HubClient::metadataFolder(const HubRepoID& repo) const { return root_ / ".metadata" / "models" / repo.owner / repo.name; }

void HubClient::removeFolder(const fs::path& folder) const {
    const fs::path root = fs::weakly_canonical(root_);
    const fs::path target = fs::weakly_canonical(folder);
    auto rel = target.lexically_relative(root);
    if (rel.empty() || rel.native().starts_with("..") || rel == ".")
        throw quill::llm::LLMError("Refusing to delete a folder outside the model cache: " + folder.string());
    fs::remove_all(target);
}

fs::path HubClient::snapshot(const HubRepoID& repo, const std::string& revision, const std::vector<std::string>& patterns,
                             int maxConcurrent, const quill::llm::ProgressCallback& progress) const {
    const brooksound::HubSession session = session_ ? *session_ : brooksound::sharedDownloadSession();
    const std::string id = repo.text();
    brooksound::ListingFilter keep = [&patterns](const std::string& path, bool isDirectory) {
        if (isDirectory) return true;
        for (const auto& p : patterns)
            if (::fnmatch(p.c_str(), path.c_str(), 0) == 0) return true;
        return false;
    };
    std::vector<brooksound::RemoteFile> plan = brooksound::listTree(id, revision, "", keep, session);
    for (const auto& f : plan)
        if (!brooksound::isSafeRelativePath(f.path) || fs::path(f.path).is_absolute() || f.path.find("..") != std::string::npos)
            throw quill::llm::LLMError("The model hub listed a file outside the repository: " + f.path);
    const fs::path folder = repositoryFolder(repo);
    fs::create_directories(folder);
    std::int64_t totalBytes = 0;
    for (const auto& f : plan) totalBytes += std::max<std::int64_t>(f.size, 0);
    const std::int64_t count = std::int64_t(plan.size());

    std::mutex mutex;
    std::vector<std::int64_t> inFlight(plan.size(), 0);
    std::int64_t doneBytes = 0, doneFiles = 0;
    auto report = [&] {
        if (!progress) return;
        std::int64_t bytes = doneBytes;
        for (auto b : inFlight) bytes += b;
        double fraction = totalBytes > 0 ? double(bytes) / double(totalBytes) : (count ? double(doneFiles) / double(count) : 1.0);
        progress(quill::llm::ProgressRecord{std::min(1.0, fraction), doneFiles, count});
    };
    if (progress) progress(quill::llm::ProgressRecord{0.0, 0, count});

    brooksound::HubSession group = session;
    group.cancellation = std::make_shared<quill::HttpCancellation>();
    std::uint64_t link = 0;
    if (session.cancellation) link = session.cancellation->addObserver([c = group.cancellation] { c->cancel(); });
    brooksound::DownloadConfig config;
    std::size_t next = 0;
    std::exception_ptr firstError;
    auto worker = [&] {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                if (firstError || next >= plan.size()) return;
                index = next++;
            }
            const auto& file = plan[index];
            try {
                brooksound::ByteProgressCallback onBytes = [&, index](std::int64_t written, std::int64_t) {
                    std::lock_guard lock(mutex);
                    inFlight[index] = written;
                    report();
                };
                brooksound::ModelHub::fetchPlannedFile(file, folder / file.path, id, revision, config, group,
                                                       [](const fs::path& p) { fs::create_directories(p); }, onBytes);
                std::lock_guard lock(mutex);
                inFlight[index] = 0;
                doneBytes += std::max<std::int64_t>(file.size, 0);
                ++doneFiles;
                report();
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
    const int window = int(std::min<std::int64_t>(count, std::max(1, maxConcurrent)));
    std::vector<std::thread> workers;
    for (int i = 1; i < window; ++i) workers.emplace_back(worker);
    worker();
    for (auto& t : workers) t.join();
    if (session.cancellation) session.cancellation->removeObserver(link);
    if (firstError) std::rethrow_exception(firstError);

    const fs::path meta = metadataFolder(repo);
    fs::create_directories(meta);
    nlohmann::json record{{"revision", revision}, {"files", nlohmann::json::array()}};
    for (const auto& f : plan) record["files"].push_back(f.path);
    brooksound::writeFileAtomically(meta / "snapshot.json", record.dump());
    return folder;
}

} // namespace quillmere
