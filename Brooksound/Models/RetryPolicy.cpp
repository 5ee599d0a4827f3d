#include "Brooksound/Models/RetryPolicy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Brooksound/Models/DownloadHelpers.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace RetryPolicy {

bool isTransient(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const quill::HttpError& e) {
        switch (e.code()) {
        case quill::HttpErrorCode::timedOut:
        case quill::HttpErrorCode::cannotConnectToHost:
        case quill::HttpErrorCode::cannotFindHost:
        case quill::HttpErrorCode::networkConnectionLost:
        case quill::HttpErrorCode::notConnectedToInternet:
        case quill::HttpErrorCode::dnsLookupFailed:
        case quill::HttpErrorCode::secureConnectionFailed:
        case quill::HttpErrorCode::resourceUnavailable:
            return true;
        default:
            return false;
        }
    } catch (const DownloadError& e) {
        switch (e.kind()) {
        case DownloadError::Kind::rateLimited:
        case DownloadError::Kind::invalidArtifact:
        case DownloadError::Kind::stalled:
            return true;
        case DownloadError::Kind::downloadFailed:
            return e.statusCode() >= 500 && e.statusCode() <= 599;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    // Follow the chain of wrapped errors; a chain of nested exceptions cannot loop.
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const quill::CancellationError&) {
            return true;
        } catch (const quill::HttpError& e) {
            if (e.code() == quill::HttpErrorCode::cancelled) return true;
            if (auto inner = nestedError(e)) {
                current = inner;
                continue;
            }
            return false;
        } catch (const std::system_error& e) {
            if (quill::isCancellation(current)) return true;
            if (auto inner = nestedError(e)) {
                current = inner;
                continue;
            }
            return false;
        } catch (const std::exception& e) {
            if (auto inner = nestedError(e)) {
                current = inner;
                continue;
            }
            return false;
        } catch (...) {
            return false;
        }
    }
    return false;
}

} // namespace RetryPolicy

void withRetryCore(int maxAttempts, double baseDelay, const std::string& label, const AppLogger& logger,
                   const std::function<void(int attempt)>& operation, const HubSession& session) {
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr underlying;
        double hint = 0;
        try {
            operation(attempt);
            return;
        } catch (const RetryPolicy::RetryAfterHint& h) {
            underlying = h.underlying();
            hint = h.retryAfter();
        } catch (...) {
            underlying = std::current_exception();
        }
        if (attempt >= maxAttempts || !RetryPolicy::isTransient(underlying)) std::rethrow_exception(underlying);
        double backoff = baseDelay * std::pow(2.0, attempt - 1);
        double server = std::min(hint, 30.0);
        double delay = backoff <= server ? server : backoff;
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%.1f", delay);
        logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " +
                       errorDescription(underlying) + ". Retrying in " + formatted + "s" +
                       (backoff < server ? " (server Retry-After)" : "") + ".");
        blockingSleep(session.clockOrSystem(), delay, session.cancellation.get());
    }
}

} // namespace brooksound
