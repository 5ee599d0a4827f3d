#include "Brooksound/Models/FileDownload.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "Brooksound/Models/Digest.hpp"
#include "Brooksound/Models/DownloadHelpers.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace fs = std::filesystem;

namespace brooksound {
namespace {

const AppLogger& log() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::optional<std::string> readUtf8File(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = ss.str();
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

[[noreturn]] void throwRateLimited(const quill::HttpResponse& response, const std::string& message) {
    auto error = std::make_exception_ptr(DownloadError::rateLimited(response.statusCode, message));
    if (auto seconds = parseRetryAfter(response)) throw RetryPolicy::RetryAfterHint(error, *seconds);
    std::rethrow_exception(error);
}

std::int64_t parseTotalFromContentRange(const std::string& value) {
    // "bytes 1000-4999/5000": the complete length is the last piece after "/".
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos <= value.size()) {
        auto slash = value.find('/', pos);
        std::string piece = value.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    if (pieces.empty()) return -2;
    const std::string& last = pieces.back();
    if (last.empty() || !std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); })) return -2;
    return std::stoll(last);
}

// What the transfer shares with its stall watchdog, which runs as a task on the session's clock.
struct TransferShared {
    std::atomic<std::int64_t> bytesWritten{0};
    std::atomic<bool> stalled{false};
    std::atomic<bool> finished{false};
    quill::HttpCancellation cancellation;

    // The watchdog's tick: a window that added fewer than minStallBytes cancels the transfer. Returns
    // whether it did; `atWindowStart` carries the count from one window to the next.
    bool checkForStall(std::int64_t minStallBytes, double window, const std::string& path, std::int64_t& atWindowStart) {
        std::int64_t now = bytesWritten.load();
        std::int64_t growth = now - atWindowStart;
        atWindowStart = now;
        if (growth >= minStallBytes) return false;
        stalled.store(true);
        log().warning("Download of " + path + " stalled (<" + std::to_string(minStallBytes) + " bytes in " +
                      std::to_string(static_cast<long long>(window)) + "s); cancelling for retry.");
        cancellation.cancel();
        return true;
    }
};

// State of one transfer: writes the body into the partial file as it arrives. Its callbacks run on the
// transfer's own thread; the watchdog and the caller's cancellation reach it only through TransferShared.
struct StreamingDownloadDelegate {
    fs::path destination;
    std::int64_t resumeOffset = 0;
    std::int64_t listedSize = -1;
    std::int64_t unsizedCap = kMaxUnsizedDownloadBytes;
    std::string path;
    const ByteProgressCallback* onProgress = nullptr;
    const ResponseHook* onResponse = nullptr;
    std::shared_ptr<TransferShared> shared = std::make_shared<TransferShared>();

    int fd = -1;
    std::int64_t bytesWritten = 0;
    std::int64_t expectedTotal = -1;
    std::int64_t byteLimit = -1; // the most this file may reach
    bool oversized = false;
    std::exception_ptr writeError;
    bool hashing = false;
    std::unique_ptr<Digest> digest;

    ~StreamingDownloadDelegate() {
        if (fd >= 0) ::close(fd);
    }

    void recordWriteError(int err, const char* what) {
        if (!writeError)
            writeError = std::make_exception_ptr(
                std::system_error(err, std::generic_category(), std::string(what) + " " + destination.string()));
    }

    bool response(const quill::HttpResponse& head) {
        if (onResponse && *onResponse) (*onResponse)(head);
        if (!isSuccess(head.statusCode)) return true; // body dropped; the caller judges the status
        int f = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f < 0) {
            recordWriteError(errno, "Could not open");
            return false;
        }
        std::int64_t base = 0;
        if (head.statusCode == 206) {
            if (::lseek(f, 0, SEEK_END) < 0) {
                recordWriteError(errno, "Could not seek in");
                ::close(f);
                return false;
            }
            base = resumeOffset;
        } else if (::ftruncate(f, 0) != 0) {
            // A server that ignores the range sends the whole file; it replaces the old bytes.
            recordWriteError(errno, "Could not truncate");
            ::close(f);
            return false;
        }
        if (hashing) {
            digest = std::make_unique<Digest>(Digest::Algorithm::sha256);
            // A resumed file's digest starts with the bytes already on disk.
            if (base > 0 && !digest->updateFromFile(destination, base)) digest.reset();
        }
        std::int64_t total = -1;
        std::int64_t fromRange = -2;
        if (auto range = head.headers.value("Content-Range")) fromRange = parseTotalFromContentRange(*range);
        if (fromRange >= 0) total = fromRange;
        else if (head.expectedContentLength >= 0) total = head.expectedContentLength + base;
        fd = f;
        bytesWritten = base;
        shared->bytesWritten.store(base);
        expectedTotal = total;
        // The listing is trusted over the server's head; with neither, the session's cap holds.
        byteLimit = listedSize >= 1 ? listedSize : total >= 0 ? total : unsizedCap;
        if (total >= 0) byteLimit = std::min(byteLimit, total);
        return true;
    }

    bool data(const char* bytes, std::size_t size) {
        if (fd < 0 || writeError) return true;
        if (byteLimit >= 0 && std::int64_t(size) > byteLimit - bytesWritten) {
            oversized = true;
            return false;
        }
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, bytes + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                recordWriteError(errno, "Could not write");
                return false;
            }
            done += std::size_t(n);
        }
        bytesWritten += std::int64_t(size);
        shared->bytesWritten.store(bytesWritten, std::memory_order_relaxed);
        if (digest) digest->update(bytes, size);
        if (onProgress && *onProgress) (*onProgress)(bytesWritten, expectedTotal);
        return true;
    }
};

// Repeats every window: a window that added fewer than minStallBytes cancels the transfer. The first
// window counts from 0, so a resumed transfer's first window includes the resumed bytes.
quill::Task<void> startWatchdog(std::shared_ptr<TransferShared> shared, std::shared_ptr<quill::Clock> clock,
                                std::int64_t minStallBytes, double window, std::string path) {
    return quill::spawn([shared, clock, minStallBytes, window, path]() -> asio::awaitable<void> {
        std::int64_t atWindowStart = 0;
        for (;;) {
            co_await clock->sleepSeconds(window);
            if (shared->finished.load()) co_return;
            if (shared->checkForStall(minStallBytes, window, path, atWindowStart)) co_return;
        }
    });
}

// A file whose listing names its SHA-256 must match it; a mismatch is a bad artifact, retried afresh.
void verifySHA256(const fs::path& file, const std::string& path, const std::optional<std::string>& expected,
                  const std::optional<std::string>& computedOnTheWay) {
    if (!expected) return;
    std::string want = lower(*expected);
    std::string got = computedOnTheWay.value_or("");
    if (got.empty()) {
        Digest d(Digest::Algorithm::sha256);
        if (!d.updateFromFile(file)) throw DownloadError::invalidArtifact(path, "unreadable file");
        got = d.finalHex();
    }
    if (got != want)
        throw DownloadError::invalidArtifact(path, "SHA-256 mismatch (expected " + want + ", got " + got + ")");
}

} // namespace

fs::path partialPathFor(const fs::path& file) { return fs::path(file.string() + ".partial"); }
fs::path validatorPathFor(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

void writeFileAtomically(const fs::path& file, const std::string& content) {
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&content));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::system_error(errno, std::generic_category(), "Could not write " + temp.string());
        out << content;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::system_error(EIO, std::generic_category(), "Could not write " + temp.string());
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("Could not replace file", file, ec);
    }
}

quill::HttpResponse streamDownload(const quill::HttpRequest& request, const fs::path& destination,
                                   std::int64_t resumeOffset, std::int64_t listedSize, const std::string& path, std::int64_t minStallBytes,
                                   double stallWindow, const HubSession& session,
                                   const ByteProgressCallback& onProgress, const ResponseHook& onResponse,
                                   std::string* sha256Out) {
    StreamingDownloadDelegate t;
    t.hashing = sha256Out != nullptr;
    t.destination = destination;
    t.resumeOffset = resumeOffset;
    t.listedSize = listedSize;
    t.unsizedCap = session.maxUnsizedDownloadBytes;
    t.path = path;
    t.onProgress = &onProgress;
    t.onResponse = &onResponse;

    // The caller's cancellation reaches this transfer; the watchdog's stays here.
    std::uint64_t link = 0;
    if (session.cancellation)
        link = session.cancellation->addObserver([shared = t.shared] { shared->cancellation.cancel(); });
    struct Unlink {
        const HubSession& s;
        std::uint64_t id;
        ~Unlink() {
            if (s.cancellation && id) s.cancellation->removeObserver(id);
        }
    } unlink{session, link};

    std::optional<quill::Task<void>> watchdog;
    if (minStallBytes >= 1 && stallWindow > 0)
        watchdog = startWatchdog(t.shared, session.clock ? session.clock : quill::Clock::system(), minStallBytes,
                                 stallWindow, path);
    struct StopWatchdog {
        std::shared_ptr<TransferShared> shared;
        std::optional<quill::Task<void>>& task;
        ~StopWatchdog() {
            shared->finished.store(true);
            if (task) task->cancel();
        }
    } stopWatchdog{t.shared, watchdog};

    quill::HttpStreamDelegate delegate;
    delegate.onResponse = [&t](const quill::HttpResponse& head) { return t.response(head); };
    delegate.onData = [&t](const char* data, std::size_t size) { return t.data(data, size); };

    quill::HttpResponse head;
    std::exception_ptr transportError;
    try {
        head = quill::httpStream(request, session.configuration, delegate, &t.shared->cancellation);
    } catch (...) {
        transportError = std::current_exception();
    }
    if (t.fd >= 0) {
        ::close(t.fd);
        t.fd = -1;
    }
    t.shared->finished.store(true);
    if (t.oversized) {
        removePartialDownload(destination);
        throw DownloadError::invalidArtifact(path, "more bytes than expected (over " + std::to_string(t.byteLimit) +
                                                       " bytes)");
    }
    if (t.shared->stalled.load()) throw DownloadError::stalled(path, stallWindow);
    if (t.writeError) std::rethrow_exception(t.writeError);
    if (transportError) std::rethrow_exception(transportError);
    if (head.statusCode <= 0) throw DownloadError::invalidResponse();
    if (sha256Out) *sha256Out = t.digest ? t.digest->finalHex() : std::string();
    return head;
}

std::int64_t partialFileSize(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return ec ? 0 : std::int64_t(size);
}

void removePartialDownload(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(validatorPathFor(file), ec);
}

std::optional<std::string> resumeValidator(const quill::HttpResponse& response) {
    if (auto etag = response.headers.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    if (auto modified = response.headers.value("Last-Modified")) return modified;
    return std::nullopt;
}

ResponseHook recordResumeValidator(const fs::path& validatorFile) {
    return [validatorFile](const quill::HttpResponse& response) {
        int status = response.statusCode;
        if (status == 206 || !isSuccess(status)) return;
        if (auto validator = resumeValidator(response)) {
            try {
                writeFileAtomically(validatorFile, *validator);
            } catch (...) {
            }
        } else {
            std::error_code ec;
            fs::remove(validatorFile, ec);
        }
    };
}

void validateDownloadedFile(const fs::path& file, const std::optional<quill::HttpResponse>& response,
                            const std::string& path, std::int64_t expectedSize) {
    if (response) {
        if (auto type = response->headers.value("Content-Type")) {
            std::string lowered = lower(*type);
            if (lowered.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
        }
    }
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    if (std::ifstream in{file, std::ios::binary}) {
        char head[512];
        in.read(head, sizeof head);
        if (looksLikeHTML(std::string_view(head, std::size_t(in.gcount()))))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    if (expectedSize >= 1 && std::int64_t(size) != expectedSize)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

fs::path downloadFileAttempt(int attempt, const std::string& path, const quill::HttpRequest& request,
                             const fs::path& partialFile, const fs::path& validatorFile, std::int64_t expectedSize,
                             std::int64_t minStallBytes, double stallWindow, const std::optional<HubSession>& session,
                             const ByteProgressCallback& onProgress, const std::optional<std::string>& expectedSHA256) {
    if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
    quill::HttpRequest copy = request;
    std::int64_t current = partialFileSize(partialFile);
    std::int64_t resumeOffset = 0;
    auto validatorText = readUtf8File(validatorFile);
    if (!validatorText) {
        if (current >= 1) removePartialDownload(partialFile);
    } else {
        std::string validator = trimWhitespace(*validatorText);
        if (current <= 0) {
            resumeOffset = 0;
        } else if (validator.empty()) {
            removePartialDownload(partialFile);
        } else if (expectedSize < 1 || current < expectedSize) {
            copy.headers.set("Range", "bytes=" + std::to_string(current) + "-");
            copy.headers.set("If-Range", validator);
            log().info("Resuming " + path + " from byte " + std::to_string(current) + " (attempt " +
                       std::to_string(attempt) + ")");
            resumeOffset = current;
        } else {
            try {
                validateDownloadedFile(partialFile, std::nullopt, path, expectedSize);
                verifySHA256(partialFile, path, expectedSHA256, std::nullopt);
                std::error_code ec;
                fs::remove(validatorFile, ec);
                return partialFile;
            } catch (const DownloadError&) {
                removePartialDownload(partialFile);
            }
        }
    }

    const HubSession& s = session ? *session : sharedDownloadSession();
    std::string computed;
    quill::HttpResponse response = streamDownload(copy, partialFile, resumeOffset, expectedSize, path, minStallBytes, stallWindow, s,
                                                  onProgress, recordResumeValidator(validatorFile),
                                                  expectedSHA256 ? &computed : nullptr);
    int status = response.statusCode;
    if (status == 429 || status == 503)
        throwRateLimited(response, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")");
    if (status == 416) {
        removePartialDownload(partialFile);
        throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (!isSuccess(status)) throw DownloadError::downloadFailed(path, status);
    try {
        validateDownloadedFile(partialFile, response, path, expectedSize);
        verifySHA256(partialFile, path, expectedSHA256, computed);
    } catch (...) {
        removePartialDownload(partialFile);
        throw;
    }
    std::error_code ec;
    fs::remove(validatorFile, ec);
    return partialFile;
}

std::string fetchFileAttempt(const std::string& path, const HubSession& session, const quill::HttpRequest& request) {
    if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + path + ")");
    quill::HttpResponse response = quill::httpSend(request, session.configuration, session.cancellation.get());
    int status = response.statusCode;
    if (status <= 0) throw DownloadError::invalidResponse();
    if (status == 429 || status == 503)
        throwRateLimited(response, "Rate limited while fetching " + path + " (HTTP " + std::to_string(status) + ")");
    if (!isSuccess(status)) throw DownloadError::downloadFailed(path, status);
    if (auto type = response.headers.value("Content-Type")) {
        std::string lowered = lower(*type);
        if (lowered.find("text/html") != std::string::npos)
            throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
    }
    if (response.body.empty()) throw DownloadError::invalidArtifact(path, "empty file");
    if (looksLikeHTML(response.body))
        throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    return std::move(response.body);
}

quill::HttpResponse fetchWithAuth(const std::string& url) {
    std::string label = "fetchWithAuth(" + url + ")";
    if (ModelHub::offlineMode()) throw DownloadError::networkDisabled(label);
    quill::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 1800;
    authorizeForHub(request);
    const HubSession& s = sharedDownloadSession();
    return quill::httpSend(request, s.configuration, s.cancellation.get());
}

} // namespace brooksound
