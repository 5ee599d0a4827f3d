#include "Platform/LLM/ComputePool.hpp"

#include <algorithm>

namespace quill::llm {

ComputePool::ComputePool(int threads) {
    for (int i = 1; i < std::max(1, threads); ++i) workers_.emplace_back([this, i] { run(i); });
}

ComputePool::~ComputePool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ComputePool::run(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(std::int64_t, std::int64_t)>* job;
        std::int64_t n;
        int parts;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            job = job_;
            n = jobSize_;
            parts = parts_;
        }
        if (index < parts) (*job)(n * index / parts, n * (index + 1) / parts);
        {
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        }
    }
}

void ComputePool::parallelFor(std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>& fn, std::int64_t minPerPart) {
    if (n <= 0) return;
    int parts = int(std::min<std::int64_t>(threads(), std::max<std::int64_t>(1, n / std::max<std::int64_t>(1, minPerPart))));
    if (parts <= 1 || workers_.empty()) {
        fn(0, n);
        return;
    }
    std::lock_guard call(callMutex_);
    {
        std::lock_guard lock(mutex_);
        job_ = &fn;
        jobSize_ = n;
        parts_ = parts;
        pending_ = int(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    fn(0, n / parts);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
}

ComputePool& computePool() {
    static ComputePool pool(int(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))));
    return pool;
}

} // namespace quill::llm
