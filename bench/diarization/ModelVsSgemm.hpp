#pragma once
// The model-against-sgemm figure the streaming diarizer benches share.
#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchModels.hpp"

namespace diarizationbench {

// The conformer's feed-forward pair over all rows, weights [out, in] as the runtime stores them.
struct SgemmPair {
    int rows;
    static constexpr int D = 512, FF = 2048;
    std::vector<float> x, w1, h, w2, y;
    explicit SgemmPair(int r)
        : rows(r), x(benchmodels::randomWeights(size_t(r) * D, 1)), w1(benchmodels::randomWeights(size_t(FF) * D, D)),
          h(size_t(r) * FF), w2(benchmodels::randomWeights(size_t(D) * FF, FF)), y(size_t(r) * D) {}
    double flops() const { return 2.0 * 2.0 * rows * D * FF; }
    void run() {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, FF, D, 1, x.data(), D, w1.data(), D, 0, h.data(), FF);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, D, FF, 1, h.data(), FF, w2.data(), FF, 0, y.data(), D);
    }
};

// Prints <prefix>_chunk_gflop, _chunk_ms, _model_gflops, _sgemm_gflops and <prefix>_model_vs_sgemm: the model's
// GFLOP/s over its steps against sgemm on the feed-forward pair over `rows`, each sgemm run right after a step
// for as long as that step took, so that both see the same machine load.
inline void printModelVsSgemm(const std::string& prefix, const std::function<void()>& step, double chunkFlops, int rows) {
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    SgemmPair blas(rows);
    step();  // warm-up: first touch of buffers and thread start
    blas.run();
    double modelSeconds = 0, blasSeconds = 0, blasFlops = 0;
    const int runs = 6;
    for (int i = 0; i < runs; ++i) {
        auto t = std::chrono::steady_clock::now();
        step();
        const double e = since(t);
        modelSeconds += e;
        t = std::chrono::steady_clock::now();
        do {
            blas.run();
            blasFlops += blas.flops();
        } while (since(t) < e);
        blasSeconds += since(t);
    }
    const double modelGflops = chunkFlops * runs / modelSeconds / 1e9, blasGflops = blasFlops / blasSeconds / 1e9;
    const char* p = prefix.c_str();
    std::printf("%s_chunk_gflop=%.2f %s_chunk_ms=%.1f %s_model_gflops=%.1f %s_sgemm_gflops=%.1f\n", p, chunkFlops / 1e9, p,
                modelSeconds / runs * 1000, p, modelGflops, p, blasGflops);
    std::printf("%s_model_vs_sgemm=%.3f\n", p, modelGflops / blasGflops);
    std::fflush(stdout);
}

} // namespace diarizationbench
