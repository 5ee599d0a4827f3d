#pragma once
// The machine's fp32 vector peak, measured with a register-blocked FMA loop on the widest ISA the CPU
// reports (AVX-512, else AVX2 with FMA): twelve independent accumulators, so that the loop is bound by the
// FMA units' throughput rather than their latency.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace benchmodels {

struct FmaPeak {
    std::string isa;
    double gflops1t = 0;     // one thread
    double gflopsAll = 0;    // every core at once
    int threads = 0;
};

namespace fmapeak_detail {

__attribute__((target("avx512f"))) inline double loop512(int64_t iters) {
    __m512 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_ps(float(i) * 1e-3f);
    const __m512 m = _mm512_set1_ps(0.999999f), c = _mm512_set1_ps(1e-7f);
    for (int64_t k = 0; k < iters; ++k)
        for (int i = 0; i < 12; ++i) a[i] = _mm512_fmadd_ps(a[i], m, c);
    __m512 s = a[0];
    for (int i = 1; i < 12; ++i) s = _mm512_add_ps(s, a[i]);
    return double(_mm512_reduce_add_ps(s));
}

__attribute__((target("avx2,fma"))) inline double loop256(int64_t iters) {
    __m256 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_ps(float(i) * 1e-3f);
    const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
    for (int64_t k = 0; k < iters; ++k)
        for (int i = 0; i < 12; ++i) a[i] = _mm256_fmadd_ps(a[i], m, c);
    __m256 s = a[0];
    for (int i = 1; i < 12; ++i) s = _mm256_add_ps(s, a[i]);
    alignas(32) float out[8];
    _mm256_store_ps(out, s);
    double r = 0;
    for (float v : out) r += v;
    return r;
}

// GFLOP/s of `threads` threads running the loop at once; best of `rounds` (load from other processes only
// ever lowers a round).
inline double measure(bool wide, int threads, int rounds) {
    const int lanes = wide ? 16 : 8;
    const int64_t iters = 20'000'000 / (wide ? 2 : 1);
    const double flops = double(iters) * 12 * lanes * 2;
    double best = 0;
    volatile double sink = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::thread> pool;
        std::vector<double> results(static_cast<size_t>(threads), 0.0);
        const auto t0 = std::chrono::steady_clock::now();
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] { results[size_t(t)] = wide ? loop512(iters) : loop256(iters); });
        for (auto& th : pool) th.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (double v : results) sink = sink + v;
        best = std::max(best, flops * threads / s / 1e9);
    }
    return best;
}

}  // namespace fmapeak_detail

inline FmaPeak measureFmaPeak(int rounds = 3) {
    FmaPeak p;
    const bool wide = __builtin_cpu_supports("avx512f");
    if (!wide && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return p;
    p.isa = wide ? "avx512" : "avx2";
    p.threads = int(std::max(1u, std::thread::hardware_concurrency()));
    p.gflops1t = fmapeak_detail::measure(wide, 1, rounds);
    p.gflopsAll = fmapeak_detail::measure(wide, p.threads, rounds);
    return p;
}

}  // namespace benchmodels
