#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Net/Http.hpp"

namespace brooksound {

// What the hub client's requests go through: connection settings, the caller's cancellation and the
// clock of retry waits and stall windows (tests give a virtual one).
//
// The hub client's operations block their thread (transfers run on it); coroutines reach them through
// offloadBlocking, which runs them on a thread of their own and turns task cancellation into a
// cancellation of the session.
// The most one file download may write when neither the listing nor the server gives its size: a lying
// or endless answer is stopped there instead of filling the disk. The largest model files are a few GiB.
inline constexpr std::int64_t kMaxUnsizedDownloadBytes = std::int64_t(16) << 30;

struct HubSession {
    quill::HttpSessionConfiguration configuration;
    std::shared_ptr<quill::HttpCancellation> cancellation; // empty: not cancellable
    std::shared_ptr<quill::Clock> clock;                   // empty: the system clock
    std::int64_t maxUnsizedDownloadBytes = kMaxUnsizedDownloadBytes;

    quill::Clock& clockOrSystem() const;
};

// The process-wide session: proxies from the environment, read once.
const HubSession& sharedDownloadSession();

// Waits on the clock from plain code; a cancellation ends the wait with quill::CancellationError.
void blockingSleep(quill::Clock& clock, double seconds, quill::HttpCancellation* cancellation);

// Runs blocking hub work on a thread of its own and awaits it. Cancelling the awaiting task cancels
// the work's session (passed to `work`), and the call ends once the work has ended.
asio::awaitable<void> offloadBlocking(std::function<void(const HubSession&)> work, HubSession session);

template <class T>
asio::awaitable<T> offloadBlockingResult(std::function<T(const HubSession&)> work, HubSession session) {
    std::optional<T> result;
    // Named, not temporaries: GCC 12 may destroy temporaries of a co_await expression twice.
    std::function<void(const HubSession&)> run = [&result, &work](const HubSession& s) { result.emplace(work(s)); };
    co_await offloadBlocking(std::move(run), std::move(session));
    co_return std::move(*result);
}

} // namespace brooksound
