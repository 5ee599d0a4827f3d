#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/PoolEnd.hpp"

#include <atomic>
#include <mutex>
#include <vector>
#include <typeinfo>
#include <openssl/crypto.h>

namespace quill {

static_assert(asio::execution::is_executor_v<MainExecutor>);

namespace {
// Pool threads draw random numbers (UUIDs) and so hold per-thread state of the crypto library, freed
// as each thread ends, but only while the library is alive. Initialising it before a pool is built
// registers its exit clean-up first, so it runs after the pool's destructor has joined the threads.
// (Options of 0 would return before initialising anything; loading the configuration happens anyway.)
bool cryptoOutlivesThreads() {
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    return initialised;
}
} // namespace

namespace {
struct CooperativePool {
    asio::thread_pool pool{std::max(2u, std::thread::hardware_concurrency())};
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    bool ended = false;

    void runHooks() {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(hooks);
        }
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)();
    }
    // The hooks run before the members go. Work still running in the pool may register one (a client
    // first used while the process exits): those run once the threads have joined, while the strands'
    // service still exists.
    ~CooperativePool() { end(); }
    void end() {
        runHooks();
        pool.stop();
        pool.join();
        runHooks();
        std::lock_guard lock(mutex);
        ended = true;
    }
};

CooperativePool& poolHolder() {
    [[maybe_unused]] static const bool cryptoFirst = cryptoOutlivesThreads();
    static CooperativePool holder;
    return holder;
}
} // namespace

asio::thread_pool& cooperativePool() { return poolHolder().pool; }

void endCooperativePool() { poolHolder().end(); }

void beforeCooperativePoolEnds(std::function<void()> hook) {
    auto& holder = poolHolder();
    std::lock_guard lock(holder.mutex);
    if (!holder.ended) holder.hooks.push_back(std::move(hook));
}

Executor makeSerialExecutor() { return asio::make_strand(cooperativePool().get_executor()); }

bool runningInThisThread(const Executor& executor) {
    using Strand = asio::strand<asio::thread_pool::executor_type>;
    // Asio's target() does not check the type: ask for it first.
    if (executor.target_type() == typeid(Strand)) return executor.target<Strand>()->running_in_this_thread();
    if (executor.target_type() == typeid(MainExecutor)) {
        return executor.target<MainExecutor>()->dispatcher()->isRunningInThisThread();
    }
    return false;
}

namespace {
// The manual loop whose work the calling thread is running, if any.
thread_local const ManualMainLoop* runningLoop = nullptr;

std::atomic<MainDispatcher*>& installedDispatcher() {
    static std::atomic<MainDispatcher*> dispatcher{nullptr};
    return dispatcher;
}
} // namespace

void setMainDispatcher(MainDispatcher* dispatcher) { installedDispatcher().store(dispatcher); }

MainDispatcher& mainDispatcher() {
    if (auto* d = installedDispatcher().load()) return *d;
    // Headless runs without an installed dispatcher get a main thread of their own.
    [[maybe_unused]] static const bool cryptoFirst = cryptoOutlivesThreads();
    static ThreadMainDispatcher fallback;
    MainDispatcher* expected = nullptr;
    installedDispatcher().compare_exchange_strong(expected, &fallback);
    return *installedDispatcher().load();
}

Executor mainExecutor() { return Executor(MainExecutor(&mainDispatcher())); }

void ManualMainLoop::post(UniqueFunction<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_all();
}

size_t ManualMainLoop::runUntilIdle() {
    size_t ran = 0;
    for (;;) {
        UniqueFunction<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        const ManualMainLoop* outer = runningLoop;
        runningLoop = this;
        try {
            work();
        } catch (...) {
            runningLoop = outer;
            throw;
        }
        runningLoop = outer;
        ++ran;
    }
}

bool ManualMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            lock.unlock();
            runUntilIdle();
            return done();
        }
    }
}

bool ManualMainLoop::isRunningInThisThread() const { return runningLoop == this; }

size_t ManualMainLoop::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

ThreadMainDispatcher::ThreadMainDispatcher() {
    thread_ = std::thread([this] {
        for (;;) {
            UniqueFunction<void()> work;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    });
}

ThreadMainDispatcher::~ThreadMainDispatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ThreadMainDispatcher::post(UniqueFunction<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_one();
}

ScopedManualMainLoop::ScopedManualMainLoop() : loop_(new ManualMainLoop), previous_(installedDispatcher().load()) {
    setMainDispatcher(loop_);
}

ScopedManualMainLoop::~ScopedManualMainLoop() {
    loop_->runUntilIdle();
    setMainDispatcher(previous_);
    // Kept reachable, so leak checkers see a retired loop rather than a lost one; what arrives later stays queued.
    static auto* retired = new std::vector<ManualMainLoop*>;
    static std::mutex retiredMutex;
    std::lock_guard lock(retiredMutex);
    retired->push_back(loop_);
}

} // namespace quill
