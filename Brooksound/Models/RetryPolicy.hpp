#pragma once
#include <exception>
#include <functional>
#include <string>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Models/HubSession.hpp"

namespace brooksound {

namespace RetryPolicy {

// Carries the server's Retry-After next to the error to report. Never leaves withRetry.
class RetryAfterHint : public std::exception {
public:
    RetryAfterHint(std::exception_ptr underlying, double retryAfter)
        : underlying_(std::move(underlying)), retryAfter_(retryAfter) {}
    const std::exception_ptr& underlying() const { return underlying_; }
    double retryAfter() const { return retryAfter_; }
    const char* what() const noexcept override { return "retry hint"; }

private:
    std::exception_ptr underlying_;
    double retryAfter_;
};

// Worth another attempt: passing network trouble, rate limits, stalls, bad artifacts, 5xx answers.
bool isTransient(const std::exception_ptr& error);
// The caller's cancellation, however it is wrapped.
bool isCancellation(const std::exception_ptr& error);

} // namespace RetryPolicy

// Runs `operation` (given the attempt number, from 1) up to maxAttempts times with exponential back-off,
// honouring the server's hint up to 30 s. Sleeps through the hub clock, so a cancelled session ends
// the wait at once.
template <class Result>
Result withRetry(int maxAttempts, double baseDelay, const std::string& label, const AppLogger& logger,
                 const std::function<Result(int attempt)>& operation, const HubSession& session);

// Non-template core: returns normally on success, throws the error to report otherwise.
void withRetryCore(int maxAttempts, double baseDelay, const std::string& label, const AppLogger& logger,
                   const std::function<void(int attempt)>& operation, const HubSession& session);

template <class Result>
Result withRetry(int maxAttempts, double baseDelay, const std::string& label, const AppLogger& logger,
                 const std::function<Result(int attempt)>& operation, const HubSession& session) {
    std::optional<Result> result;
    withRetryCore(maxAttempts, baseDelay, label, logger, [&](int attempt) { result = operation(attempt); }, session);
    return std::move(*result);
}

} // namespace brooksound
