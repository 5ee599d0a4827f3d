#pragma once
// The runtime's one compute pool (OpenMP's, which the matrix kernels run on too), its thread budget and
// the per-op profile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace quill::ml::detail {

// Threads the current op may use on this thread: the budget shared among the predictions in flight.
// Also makes it the pool's thread count for this thread's next parallel work.
int applyThreadShare();

// f(begin, end) over [0, n) split among the pool's threads, parts of at least minPerPart; runs on this
// thread alone for small n, inside another parallel part, or with a share of one thread.
void parallelFor(int64_t n, int64_t minPerPart, const std::function<void(int64_t, int64_t)>& f);

// True while the per-op profile records.
bool profileOn();
void profileAdd(const std::string& model, const char* op, double seconds);

// Counts a prediction in flight for the thread budget and, when profiling, for busy time; prints the
// prediction's op times when QUILL_ML_PROFILE asked for it.
class PredictionScope {
public:
    explicit PredictionScope(const std::string& model);
    ~PredictionScope();
    PredictionScope(const PredictionScope&) = delete;
    PredictionScope& operator=(const PredictionScope&) = delete;

private:
    const std::string& model_;
    bool profiled_;
    bool outer_;
};

}  // namespace quill::ml::detail
