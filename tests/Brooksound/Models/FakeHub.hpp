#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Brooksound/Models/HubSession.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Support/LoopbackHttpServer.hpp"

namespace quill::testing {

// A model hub on 127.0.0.1: tree listings with paging, "/resolve/" downloads honouring Range and
// If-Range with strong ETags, and scripted misbehaviour for the next matching requests.
class FakeHub {
public:
    using Tweak = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;

    FakeHub();

    std::string baseURL() const { return server.baseURL(); }

    // Adds or replaces a file; its ETag changes with its content.
    void addFile(const std::string& repoId, const std::string& revision, const std::string& path,
                 const std::string& content, bool lfs = false);
    // Every file under the folder, by its path relative to it; the weight blobs ("weight.bin") as LFS files.
    void addFolder(const std::string& repoId, const std::string& revision, const std::filesystem::path& folder);
    void removeFile(const std::string& repoId, const std::string& revision, const std::string& path);
    // A listing entry whose published size differs from the served bytes (truncation diagnosis).
    void setListedSize(const std::string& repoId, const std::string& revision, const std::string& path, std::int64_t size);
    void setPageSize(std::size_t entries) { pageSize_ = entries; }

    // The next request whose target contains `needle` gets its normal answer changed by `tweak`.
    void onNext(const std::string& needle, Tweak tweak);

    // Requests of one kind, in order.
    std::vector<LoopbackRequest> requestsFor(const std::string& needle) const;

    static std::string sha256Hex(const std::string& data);
    static std::string gitBlobSha1Hex(const std::string& data);

    LoopbackHttpServer server;

private:
    struct File {
        std::string content;
        bool lfs = false;
        std::string etag;
        std::int64_t listedSize = -2; // -2: the real size
    };
    LoopbackResponse handle(const LoopbackRequest& request);
    LoopbackResponse listing(const std::string& repoId, const std::string& revision, const std::string& folder,
                             std::size_t cursor, const std::string& selfPath);
    LoopbackResponse resolve(const std::string& repoId, const std::string& revision, const std::string& path,
                             const LoopbackRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, File>> repos_; // "<repo>@<revision>" -> path -> file
    std::deque<std::pair<std::string, Tweak>> tweaks_;
    std::size_t pageSize_ = 1000;
    int etagCounter_ = 0;
};

// A clock whose sleeps end at once, moving its time and noting each wait (retry back-off tests).
class RecordingClock : public quill::Clock {
public:
    Instant now() const override;
    WallTime wallNow() const override;
    asio::awaitable<void> sleep(Duration duration) override;
    std::vector<double> sleeps() const;

private:
    mutable std::mutex mutex_;
    Duration elapsed_{};
    std::vector<double> sleeps_;
};

// Collects log lines of the speech package while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines(const std::string& category = "") const;
    bool contains(const std::string& text) const;
    std::size_t count(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

} // namespace quill::testing
