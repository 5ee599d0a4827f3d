#include "FakeHub.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "Brooksound/Models/Digest.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Log/UnifiedLog.hpp"

namespace quill::testing {
namespace {

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        auto next = s.find(sep, pos);
        out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, size_t from, size_t to, char sep) {
    std::string out;
    for (size_t i = from; i < to && i < parts.size(); ++i) {
        if (i > from) out.push_back(sep);
        out += parts[i];
    }
    return out;
}

} // namespace

std::string FakeHub::sha256Hex(const std::string& data) {
    brooksound::Digest d(brooksound::Digest::Algorithm::sha256);
    d.update(data.data(), data.size());
    return d.finalHex();
}

std::string FakeHub::gitBlobSha1Hex(const std::string& data) {
    brooksound::Digest d(brooksound::Digest::Algorithm::sha1);
    std::string header = "blob " + std::to_string(data.size());
    d.update(header.data(), header.size() + 1); // with the NUL byte
    d.update(data.data(), data.size());
    return d.finalHex();
}

FakeHub::FakeHub() {
    server.setHandler([this](const LoopbackRequest& r) { return handle(r); });
}

void FakeHub::addFolder(const std::string& repoId, const std::string& revision, const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        addFile(repoId, revision, relative, std::string(std::istreambuf_iterator<char>(in), {}), relative.ends_with("weight.bin"));
    }
}

void FakeHub::addFile(const std::string& repoId, const std::string& revision, const std::string& path,
                      const std::string& content, bool lfs) {
    std::lock_guard lock(mutex_);
    File f;
    f.content = content;
    f.lfs = lfs;
    f.etag = "\"etag-" + std::to_string(++etagCounter_) + "\"";
    repos_[repoId + "@" + revision][path] = f;
}

void FakeHub::removeFile(const std::string& repoId, const std::string& revision, const std::string& path) {
    std::lock_guard lock(mutex_);
    repos_[repoId + "@" + revision].erase(path);
}

void FakeHub::setListedSize(const std::string& repoId, const std::string& revision, const std::string& path,
                            std::int64_t size) {
    std::lock_guard lock(mutex_);
    repos_[repoId + "@" + revision][path].listedSize = size;
}

void FakeHub::onNext(const std::string& needle, Tweak tweak) {
    std::lock_guard lock(mutex_);
    tweaks_.emplace_back(needle, std::move(tweak));
}

std::vector<LoopbackRequest> FakeHub::requestsFor(const std::string& needle) const {
    std::vector<LoopbackRequest> out;
    for (auto& r : server.requests())
        if (r.target.find(needle) != std::string::npos) out.push_back(r);
    return out;
}

LoopbackResponse FakeHub::handle(const LoopbackRequest& request) {
    LoopbackResponse response;
    auto parts = split(request.path, '/'); // "", owner, repo, ...
    if (parts.size() >= 6 && parts[1] == "api" && parts[2] == "models" && parts[5] == "tree" && parts.size() >= 7) {
        std::string repoId = parts[3] + "/" + parts[4];
        std::string revision = parts[6];
        std::string folder = percentDecode(join(parts, 7, parts.size(), '/'));
        std::size_t cursor = 0;
        auto q = request.target.find("?cursor=");
        if (q != std::string::npos) cursor = std::stoul(request.target.substr(q + 8));
        response = listing(repoId, revision, folder, cursor, request.path);
    } else if (parts.size() >= 6 && parts[3] == "resolve") {
        std::string repoId = parts[1] + "/" + parts[2];
        std::string revision = parts[4];
        std::string path = percentDecode(join(parts, 5, parts.size(), '/'));
        response = resolve(repoId, revision, path, request);
    } else {
        response = LoopbackResponse::text(404, "{\"error\":\"not found\"}", "application/json");
    }
    Tweak tweak;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tweaks_.begin(); it != tweaks_.end(); ++it)
            if (request.target.find(it->first) != std::string::npos) {
                tweak = it->second;
                tweaks_.erase(it);
                break;
            }
    }
    if (tweak) tweak(request, response);
    return response;
}

LoopbackResponse FakeHub::listing(const std::string& repoId, const std::string& revision, const std::string& folder,
                                  std::size_t cursor, const std::string& selfPath) {
    std::lock_guard lock(mutex_);
    auto repo = repos_.find(repoId + "@" + revision);
    if (repo == repos_.end())
        return LoopbackResponse::text(404, "{\"error\":\"Repository not found\"}", "application/json");
    // Direct children of the folder: files and sub-folders.
    std::string prefix = folder.empty() ? "" : folder + "/";
    std::map<std::string, const File*> files;
    std::set<std::string> dirs;
    for (const auto& [path, file] : repo->second) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = path.substr(prefix.size());
        auto slash = rest.find('/');
        if (slash == std::string::npos) files[path] = &file;
        else dirs.insert(prefix + rest.substr(0, slash));
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& d : dirs) entries.push_back({{"type", "directory"}, {"path", d}, {"oid", "0000"}, {"size", 0}});
    for (const auto& [path, file] : files) {
        std::int64_t size = file->listedSize == -2 ? std::int64_t(file->content.size()) : file->listedSize;
        nlohmann::json e = {{"type", "file"}, {"path", path}, {"oid", gitBlobSha1Hex(file->content)}};
        if (size >= 0) e["size"] = size;
        if (file->lfs) e["lfs"] = {{"oid", sha256Hex(file->content)}, {"size", size}, {"pointerSize", 134}};
        entries.push_back(e);
    }
    nlohmann::json page = nlohmann::json::array();
    for (std::size_t i = cursor; i < entries.size() && i < cursor + pageSize_; ++i) page.push_back(entries[i]);
    LoopbackResponse r = LoopbackResponse::text(200, page.dump(), "application/json");
    if (cursor + pageSize_ < entries.size())
        r.headers.emplace_back("Link", "<" + server.baseURL() + selfPath + "?cursor=" + std::to_string(cursor + pageSize_) +
                                           ">; rel=\"next\"");
    return r;
}

LoopbackResponse FakeHub::resolve(const std::string& repoId, const std::string& revision, const std::string& path,
                                  const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    auto repo = repos_.find(repoId + "@" + revision);
    if (repo == repos_.end() || !repo->second.count(path))
        return LoopbackResponse::text(404, "Entry not found", "text/plain");
    const File& file = repo->second.at(path);
    LoopbackResponse r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.headers.emplace_back("ETag", file.etag);
    auto range = request.header("Range");
    auto ifRange = request.header("If-Range");
    bool honourRange = range && range->rfind("bytes=", 0) == 0 && (!ifRange || *ifRange == file.etag);
    if (honourRange) {
        std::int64_t from = std::stoll(range->substr(6));
        std::int64_t size = std::int64_t(file.content.size());
        if (from >= size) {
            r.status = 416;
            r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return r;
        }
        r.status = 206;
        r.headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
        r.body = file.content.substr(std::size_t(from));
        return r;
    }
    r.status = 200;
    r.body = file.content;
    return r;
}

quill::Clock::Instant RecordingClock::now() const {
    std::lock_guard lock(mutex_);
    return Instant(elapsed_);
}

quill::Clock::WallTime RecordingClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return WallTime(std::chrono::seconds(1'700'000'000)) + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

asio::awaitable<void> RecordingClock::sleep(Duration duration) {
    co_await quill::checkCancellation();
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    sleeps_.push_back(std::chrono::duration<double>(duration).count());
}

std::vector<double> RecordingClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

LogCapture::LogCapture() {
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& r) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(r.category, r.message);
    });
}

LogCapture::~LogCapture() { quill::UnifiedLog::setSinkForTesting({}); }

std::vector<std::string> LogCapture::lines(const std::string& category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [c, m] : lines_)
        if (category.empty() || c == category) out.push_back(m);
    return out;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

std::size_t LogCapture::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::size_t(std::count_if(lines_.begin(), lines_.end(),
                                     [&](const auto& l) { return l.second.find(text) != std::string::npos; }));
}

} // namespace quill::testing
