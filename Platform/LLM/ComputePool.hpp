#pragma once
// A fixed set of compute threads for the runtime's kernels, apart from the actors' strands.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quill::llm {

class ComputePool {
public:
    explicit ComputePool(int threads);
    ~ComputePool();
    int threads() const { return int(workers_.size()) + 1; }
    // Runs fn(begin, end) over [0, n) split into contiguous parts, the caller taking one; returns when
    // all are done. Calls from several threads at once are serialised.
    void parallelFor(std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>& fn, std::int64_t minPerPart = 1);

private:
    void run(int index);
    std::mutex callMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    const std::function<void(std::int64_t, std::int64_t)>* job_ = nullptr;
    std::int64_t jobSize_ = 0;
    int parts_ = 0;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

// The runtime's pool: one thread per core, at most 8.
ComputePool& computePool();

} // namespace quill::llm
