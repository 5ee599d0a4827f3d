#include "Brooksound/Models/DownloadTypes.hpp"

#include <cmath>
#include <cstdio>

namespace brooksound {
namespace {
std::atomic<bool> gOfflineMode{false};
}

std::string httpStatusErrorDescription(int status) {
    return "The operation couldn't be completed. (HTTP error " + std::to_string(status) + ".)";
}

DownloadError DownloadError::rateLimited(std::int64_t statusCode, std::string message) {
    DownloadError e(Kind::rateLimited);
    e.statusCode_ = statusCode;
    e.message_ = std::move(message);
    e.describe();
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path, int httpStatus) {
    DownloadError e(Kind::downloadFailed);
    e.path_ = std::move(path);
    e.statusCode_ = httpStatus;
    e.describe();
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Kind::modelNotFound);
    e.path_ = std::move(path);
    e.describe();
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError e(Kind::htmlErrorResponse);
    e.path_ = std::move(path);
    e.text_ = std::move(snippet);
    e.describe();
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Kind::invalidArtifact);
    e.path_ = std::move(path);
    e.text_ = std::move(reason);
    e.describe();
    return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError e(Kind::stalled);
    e.path_ = std::move(path);
    e.window_ = window;
    e.describe();
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Kind::networkDisabled);
    e.text_ = std::move(operation);
    e.describe();
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    DownloadError e(Kind::modelMissing);
    e.path_ = std::move(repo);
    e.missing_ = std::move(missing);
    e.describe();
    return e;
}

DownloadError DownloadError::invalidResponse() {
    DownloadError e(Kind::invalidResponse);
    e.describe();
    return e;
}

void DownloadError::describe() {
    switch (kind_) {
    case Kind::rateLimited: description_ = "Hugging Face rate limit encountered: " + message_; break;
    case Kind::downloadFailed:
        description_ = "Failed to download " + path_ + ": " + httpStatusErrorDescription(int(statusCode_));
        break;
    case Kind::modelNotFound: description_ = "Model file not found: " + path_; break;
    case Kind::htmlErrorResponse:
        description_ = "HuggingFace returned HTML instead of JSON for " + path_ + " (rate limit or server issue): " + text_;
        break;
    case Kind::invalidArtifact:
        description_ = "Downloaded artifact for " + path_ + " is invalid (" + text_ + "); refusing to cache it.";
        break;
    case Kind::stalled: {
        // Whole seconds, truncated; a window that is no number prints as such.
        std::string seconds;
        if (std::isfinite(window_)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.0f", std::trunc(window_));
            seconds = buf;
        } else {
            seconds = std::isnan(window_) ? "nan" : (window_ > 0 ? "inf" : "-inf");
        }
        description_ = "Download of " + path_ + " stalled (no meaningful progress for " + seconds +
                       "s); cancelled for retry.";
        break;
    }
    case Kind::networkDisabled: description_ = "Brooksound offline mode: " + text_ + " blocked"; break;
    case Kind::modelMissing: {
        std::string joined;
        for (size_t i = 0; i < missing_.size(); ++i) joined += (i ? ", " : "") + missing_[i];
        description_ = "Brooksound offline mode: required models missing for " + path_ + ": " + joined;
        break;
    }
    case Kind::invalidResponse: description_ = "Received an invalid response from Hugging Face."; break;
    }
}

std::string errorDescription(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

namespace ModelHub {
bool offlineMode() { return gOfflineMode.load(); }
void setOfflineMode(bool on) { gOfflineMode.store(on); }
} // namespace ModelHub

} // namespace brooksound
