// Built with -fopenmp (this file only): the runtime's parallel loops share OpenMP's pool with the matrix
// kernels, so that one process has one compute pool.
#include "Platform/MLRuntime/detail/Compute.hpp"

#include <omp.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/MLRuntime/MLCompute.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

int defaultBudget() {
    if (const char* env = std::getenv("QUILL_ML_THREADS")) {
        int n = std::atoi(env);
        if (n > 0) return n;
    }
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

std::atomic<int>& budget() {
    static std::atomic<int> b{defaultBudget()};
    return b;
}
std::atomic<int> inFlight{0};

bool envProfile() {
    const char* env = std::getenv("QUILL_ML_PROFILE");
    return env && *env && std::string(env) != "0";
}
const bool kPrintProfile = envProfile();
std::atomic<bool> recording{kPrintProfile};

struct ProfileStore {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, OpProfileEntry> totals;
    int active = 0;
    std::chrono::steady_clock::time_point busySince;
    double busy = 0;
};
ProfileStore& store() {
    static ProfileStore* s = new ProfileStore;  // never destroyed: predictions may end while statics die
    return *s;
}

// One prediction's op times on this thread (nested predictions, e.g. folding, add to the outer one).
struct Local {
    std::map<std::string, std::pair<int64_t, double>> ops;
    int depth = 0;
};
thread_local Local tLocal;
thread_local int tShare = 0;

// Cores not taken by other processes: the machine's one-minute load average less this process's own
// CPU use averaged the same way. A team of threads waits at every join for its slowest member, and on a
// machine whose cores are busy with other work a member is often not running, so more threads than free
// cores make the work slower than one thread would. Re-estimated at most every 250 ms.
class FreeCores {
public:
    int get() {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        int64_t last = lastMs_.load(std::memory_order_relaxed);
        if (now - last >= 250 && lastMs_.compare_exchange_strong(last, now)) refresh(now);
        return value_.load(std::memory_order_relaxed);
    }

private:
    void refresh(int64_t nowMs) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        std::lock_guard lock(mutex_);
        if (lastWallMs_ > 0 && nowMs > lastWallMs_) {
            const double dt = double(nowMs - lastWallMs_) / 1000.0;
            const double decay = std::exp(-dt / 60.0);  // the load average's own time constant
            ownCores_ = ownCores_ * decay + (cpu - lastCpu_) / dt * (1.0 - decay);
        }
        lastWallMs_ = nowMs;
        lastCpu_ = cpu;
        double load[1] = {0};
        if (getloadavg(load, 1) != 1) return;
        const double others = std::max(0.0, load[0] - ownCores_);
        value_.store(std::max(1, cores_ - int(std::lround(others))), std::memory_order_relaxed);
    }

    const int cores_ = int(std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int64_t> lastMs_{-1000000};
    std::atomic<int> value_{cores_};
    std::mutex mutex_;
    int64_t lastWallMs_ = 0;
    double lastCpu_ = 0, ownCores_ = 0;
};

FreeCores& freeCores() {
    static FreeCores* f = new FreeCores;  // never destroyed: predictions may run while statics die
    return *f;
}

std::atomic<bool> loadAware{[] {
    const char* env = std::getenv("QUILL_ML_LOAD_AWARE");
    return !(env && std::string(env) == "0");
}()};

}  // namespace

int applyThreadShare() {
    int share = 1;
    if (!callingThreadOnly()) {
        int threads = budget().load(std::memory_order_relaxed);
        if (loadAware.load(std::memory_order_relaxed)) threads = std::min(threads, freeCores().get());
        share = std::max(1, threads / std::max(1, inFlight.load(std::memory_order_relaxed)));
    }
    if (share != tShare) {
        omp_set_num_threads(share);
        tShare = share;
    }
    return share;
}

void parallelFor(int64_t n, int64_t minPerPart, const std::function<void(int64_t, int64_t)>& f) {
    if (n <= 0) return;
    int threads = omp_in_parallel() ? 1 : applyThreadShare();
    int64_t parts = std::min<int64_t>(threads, std::max<int64_t>(1, n / std::max<int64_t>(1, minPerPart)));
    if (parts <= 1) {
        f(0, n);
        return;
    }
    std::exception_ptr error;
    std::mutex errorMutex;
#pragma omp parallel for num_threads(int(parts)) schedule(static, 1)
    for (int64_t p = 0; p < parts; ++p) {
        try {
            f(n * p / parts, n * (p + 1) / parts);
        } catch (...) {
            std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

bool profileOn() { return recording.load(std::memory_order_relaxed); }

void profileAdd(const std::string&, const char* op, double seconds) {
    auto& e = tLocal.ops[op];
    e.first += 1;
    e.second += seconds;
}

PredictionScope::PredictionScope(const std::string& model) : model_(model), profiled_(profileOn()), outer_(tLocal.depth == 0) {
    ++tLocal.depth;
    if (outer_) inFlight.fetch_add(1, std::memory_order_relaxed);
    if (profiled_ && outer_) {
        ProfileStore& s = store();
        std::lock_guard lock(s.mutex);
        if (s.active++ == 0) s.busySince = std::chrono::steady_clock::now();
    }
}

PredictionScope::~PredictionScope() {
    --tLocal.depth;
    if (outer_) inFlight.fetch_sub(1, std::memory_order_relaxed);
    if (!profiled_ || !outer_) return;
    ProfileStore& s = store();
    std::vector<std::pair<std::string, std::pair<int64_t, double>>> mine(tLocal.ops.begin(), tLocal.ops.end());
    tLocal.ops.clear();
    {
        std::lock_guard lock(s.mutex);
        if (--s.active == 0) s.busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - s.busySince).count();
        for (const auto& [op, v] : mine) {
            auto& e = s.totals[{model_, op}];
            e.model = model_;
            e.op = op;
            e.calls += v.first;
            e.seconds += v.second;
        }
    }
    if (kPrintProfile) {
        std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
        std::string text = "[ml profile] " + model_ + ":";
        for (const auto& [op, v] : mine) {
            char buf[128];
            std::snprintf(buf, sizeof buf, " %s=%.3fms/%lld", op.c_str(), v.second * 1e3, static_cast<long long>(v.first));
            text += buf;
        }
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

}  // namespace quill::ml::detail

namespace quill::ml {

void setComputeThreads(int threads) { detail::budget().store(std::max(1, threads)); }
void setLoadAwareThreads(bool on) { detail::loadAware.store(on); }
int computeThreads() { return detail::budget().load(); }

void setProfiling(bool on) { detail::recording.store(on || detail::kPrintProfile); }
bool profiling() { return detail::profileOn(); }

std::vector<OpProfileEntry> profileTotals() {
    auto& s = detail::store();
    std::lock_guard lock(s.mutex);
    std::vector<OpProfileEntry> out;
    for (const auto& [k, e] : s.totals) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
    return out;
}

double profileBusySeconds() {
    auto& s = detail::store();
    std::lock_guard lock(s.mutex);
    double b = s.busy;
    if (s.active > 0) b += std::chrono::duration<double>(std::chrono::steady_clock::now() - s.busySince).count();
    return b;
}

void resetProfile() {
    auto& s = detail::store();
    std::lock_guard lock(s.mutex);
    s.totals.clear();
    s.busy = 0;
    if (s.active > 0) s.busySince = std::chrono::steady_clock::now();
}

}  // namespace quill::ml
