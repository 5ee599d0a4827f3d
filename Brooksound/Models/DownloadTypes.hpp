#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace brooksound {

// The one error of the hub client. `underlying` of downloadFailed is the answer's HTTP status.
class DownloadError : public std::exception {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(std::int64_t statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, int httpStatus);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const { return kind_; }
    std::int64_t statusCode() const { return statusCode_; } // rateLimited; the HTTP status of downloadFailed
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    const std::string& snippet() const { return text_; }
    const std::string& reason() const { return text_; }
    const std::string& operation() const { return text_; }
    const std::string& repo() const { return path_; }
    double window() const { return window_; }
    const std::vector<std::string>& missing() const { return missing_; }

    // The user-facing description.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit DownloadError(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    std::int64_t statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::string text_;
    double window_ = 0;
    std::vector<std::string> missing_;
    std::string description_;
};

// Text of an "HTTP" error with the given status, as downloadFailed prints it.
std::string httpStatusErrorDescription(int status);

struct DownloadConfig {
    double timeout = 1800;
    std::int64_t minStallBytes = 1048576;
    double stallWindow = 120;
    std::int64_t maxConcurrentFiles = 4;

    static DownloadConfig defaultConfig() { return DownloadConfig{}; }
};

struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };
    Kind kind = Kind::listing;
    std::int64_t completedFiles = 0; // downloading
    std::int64_t totalFiles = 0;     // downloading
    std::string modelName;           // compiling

    static DownloadPhase downloading(std::int64_t completed, std::int64_t total) {
        return {Kind::downloading, completed, total, {}};
    }
    static DownloadPhase compiling(std::string name) { return {Kind::compiling, 0, 0, std::move(name)}; }
    static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }
    friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

using ProgressHandler = std::function<void(const DownloadProgress&)>;

// The description of any error the hub client may see, as the user would read it.
std::string errorDescription(const std::exception_ptr& error);

namespace ModelHub {
// Process-wide switch: while set, nothing of the hub client touches the network.
bool offlineMode();
void setOfflineMode(bool on);
} // namespace ModelHub

} // namespace brooksound
