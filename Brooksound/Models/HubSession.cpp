#include "Brooksound/Models/HubSession.hpp"

#include <thread>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace brooksound {

quill::Clock& HubSession::clockOrSystem() const { return clock ? *clock : *quill::Clock::system(); }

void blockingSleep(quill::Clock& clock, double seconds, quill::HttpCancellation* cancellation) {
    if (cancellation && cancellation->isCancelled()) throw quill::CancellationError();
    auto task = quill::spawn([&clock, seconds]() -> asio::awaitable<void> { co_await clock.sleepSeconds(seconds); });
    std::uint64_t id = 0;
    if (cancellation) id = cancellation->addObserver([task] { task.cancel(); });
    struct Unlink {
        quill::HttpCancellation* c;
        std::uint64_t id;
        ~Unlink() {
            if (c && id) c->removeObserver(id);
        }
    } unlink{cancellation, id};
    task.get();
}

asio::awaitable<void> offloadBlocking(std::function<void(const HubSession&)> work, HubSession session) {
    // The work gets a cancellation of its own, linked to the caller's.
    auto parent = session.cancellation;
    auto own = std::make_shared<quill::HttpCancellation>();
    std::uint64_t link = parent ? parent->addObserver([own] { own->cancel(); }) : 0;
    session.cancellation = own;

    // Two wake-ups: a OneShot whose wait was cancelled cannot be waited on again.
    auto done = quill::OneShot::make();
    auto finished = quill::OneShot::make();
    auto error = std::make_shared<std::exception_ptr>();
    std::thread([work = std::move(work), session, done, finished, error] {
        try {
            work(session);
        } catch (...) {
            *error = std::current_exception();
        }
        done->wake();
        finished->wake();
    }).detach();

    bool cancelled = false;
    try {
        co_await done->wait();
    } catch (const quill::CancellationError&) {
        cancelled = true;
    }
    if (cancelled) {
        own->cancel();
        co_await finished->waitIgnoringCancellation();
    }
    if (parent) parent->removeObserver(link);
    if (*error) std::rethrow_exception(*error);
    if (cancelled) throw quill::CancellationError();
}

} // namespace brooksound
