#include "Platform/Concurrency/Clock.hpp"

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "Platform/Concurrency/Cancellation.hpp"

namespace quill {
namespace {

// One thread runs every real timer; sleepers are woken through their own executors.
class TimerThread {
public:
    TimerThread() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~TimerThread() {
        guard_.reset();
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }
    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

TimerThread& timerThread() {
    static TimerThread instance;
    return instance;
}

} // namespace

std::shared_ptr<Clock> Clock::system() {
    static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

asio::awaitable<void> RealClock::sleep(Duration duration) {
    co_await checkCancellation();
    if (duration <= Duration::zero()) co_return;
    auto w = OneShot::make();
    auto& context = timerThread().context();
    auto timer = std::make_shared<asio::steady_timer>(context);
    asio::post(context, [timer, w, duration] {
        timer->expires_after(duration);
        timer->async_wait([w](const std::error_code& ec) {
            if (!ec) w->wake();
        });
    });
    try {
        co_await w->wait();
    } catch (const CancellationError&) {
        asio::post(context, [timer] { timer->cancel(); });
        throw;
    }
}

VirtualClock::VirtualClock(WallTime wallStart) : wallStart_(wallStart) {}

Clock::Instant VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::WallTime VirtualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

asio::awaitable<void> VirtualClock::sleep(Duration duration) {
    co_await checkCancellation();
    if (duration <= Duration::zero()) co_return;
    auto w = OneShot::make();
    std::multimap<Instant, std::shared_ptr<OneShot>>::iterator entry;
    {
        std::lock_guard lock(mutex_);
        entry = sleepers_.emplace(now_ + duration, w);
    }
    try {
        co_await w->wait();
    } catch (const CancellationError&) {
        std::lock_guard lock(mutex_);
        for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
            if (it->second == w) {
                sleepers_.erase(it);
                break;
            }
        }
        throw;
    }
}

void VirtualClock::advance(Duration duration) {
    Instant target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + duration;
    }
    for (;;) {
        std::shared_ptr<OneShot> due;
        {
            std::lock_guard lock(mutex_);
            auto first = sleepers_.begin();
            if (first == sleepers_.end() || first->first > target) {
                now_ = target;
                return;
            }
            now_ = first->first;
            due = first->second;
            sleepers_.erase(first);
        }
        due->wake();
    }
}

bool VirtualClock::advanceToNextDeadline() {
    Duration step;
    {
        std::lock_guard lock(mutex_);
        if (sleepers_.empty()) return false;
        step = sleepers_.begin()->first - now_;
    }
    advance(step);
    return true;
}

size_t VirtualClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

bool VirtualClock::waitForSleepers(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sleeperCount() >= count) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return sleeperCount() >= count;
}

} // namespace quill
