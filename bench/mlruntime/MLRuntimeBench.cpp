// Prints the runtime's GFLOP/s on a 1024x4096 feed-forward block over 188 frames, the same products
// called directly on OpenBLAS and on the kernel library's sgemm, the runtime against the better of the two
// (runtime_vs_blas), the machine's fp32 FMA peak measured in the same run (fma_peak_gflops_1t,
// fma_peak_gflops) with the block's share of it, the microseconds per call of a tiny joint-sized model, and the
// speed of an int8-weight linear layer relative to the same layer in fp32.
#include <cblas.h>
#include <dnnl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "FmaPeak.hpp"
#include "Platform/MLRuntime/MLModel.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

using namespace quill::ml;
using quill::testing::MLProgramWriter;

namespace {

std::vector<float> randomValues(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.05f, 0.05f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Alternates the two and keeps the best time of each, so that load from other processes affects both alike.
template <typename A, typename B>
std::pair<double, double> bestOfPair(A runA, B runB, int reps) {
    for (int i = 0; i < 3; ++i) {
        runA();
        runB();
    }
    double bestA = 1e30, bestB = 1e30;
    for (int i = 0; i < reps; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        runA();
        auto t1 = std::chrono::steady_clock::now();
        runB();
        auto t2 = std::chrono::steady_clock::now();
        bestA = std::min(bestA, seconds(t0, t1));
        bestB = std::min(bestB, seconds(t1, t2));
    }
    return {bestA, bestB};
}

}  // namespace

int main() {
    const int T = 188, D = 1024, F = 4096;
    quill::testing::TempDir dir("quill-mlbench-");
    auto w1 = randomValues(size_t(F) * D, 1), b1 = randomValues(F, 2), w2 = randomValues(size_t(D) * F, 3), b2 = randomValues(D, 4);

    MLProgramWriter ffn;
    std::string body = ffn.constBlob("w1", "fp32", {F, D}, w1) + ffn.constBlob("b1", "fp32", {F}, b1) +
                       ffn.constBlob("w2", "fp32", {D, F}, w2) + ffn.constBlob("b2", "fp32", {D}, b2) +
                       "        tensor<fp32, [1, 188, 4096]> h = linear(x = x, weight = w1, bias = b1)[name = string(\"h\")];\n"
                       "        tensor<fp32, [1, 188, 4096]> a = silu(x = h)[name = string(\"a\")];\n"
                       "        tensor<fp32, [1, 188, 1024]> y = linear(x = a, weight = w2, bias = b2)[name = string(\"y\")];\n";
    ffn.setProgram(MLProgramWriter::program("tensor<fp32, [1, 188, 1024]> x", body, "y"));
    auto model = MLModel::load(ffn.write(dir / "ffn.mlmodelc"));
    auto x = MLMultiArray::fromFloats(randomValues(size_t(T) * D, 5), {1, T, D});
    MLDictionaryFeatureProvider in{{"x", x}};

    const double flops = 2.0 * 2.0 * T * D * F;
    std::vector<float> h(size_t(T) * F), y(size_t(T) * D);
    auto blasRun = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, F, D, 1.0f, x->data<float>(), D, w1.data(), D, 0.0f, h.data(), F);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, D, F, 1.0f, h.data(), F, w2.data(), F, 0.0f, y.data(), D);
    };
    auto libraryRun = [&] {
        dnnl_sgemm('N', 'T', T, F, D, 1.0f, x->data<float>(), D, w1.data(), D, 0.0f, h.data(), F);
        dnnl_sgemm('N', 'T', T, D, F, 1.0f, h.data(), F, w2.data(), F, 0.0f, y.data(), D);
    };
    auto [bestRuntime, bestBlas] = bestOfPair([&] { model->prediction(in); }, blasRun, 20);
    auto [bestRuntime2, bestLibrary] = bestOfPair([&] { model->prediction(in); }, libraryRun, 20);
    bestRuntime = std::min(bestRuntime, bestRuntime2);
    double runtimeGflops = flops / bestRuntime / 1e9;
    double openblasGflops = flops / bestBlas / 1e9;
    double libraryGflops = flops / bestLibrary / 1e9;
    double blasGflops = std::max(openblasGflops, libraryGflops);
    const auto peak = benchmodels::measureFmaPeak();

    // A transducer joint: encoder and prediction projections, sum, relu, vocabulary projection, argmax.
    const int E = 1024, P = 640, J = 640, V = 1030;
    MLProgramWriter joint;
    std::string jb = joint.constBlob("we", "fp16", {J, E}, randomValues(size_t(J) * E, 6)) + joint.constBlob("be", "fp32", {J}, randomValues(J, 7)) +
                     joint.constBlob("wp", "fp16", {J, P}, randomValues(size_t(J) * P, 8)) + joint.constBlob("bp", "fp32", {J}, randomValues(J, 9)) +
                     joint.constBlob("wo", "fp16", {V, J}, randomValues(size_t(V) * J, 10)) + joint.constBlob("bo", "fp32", {V}, randomValues(V, 11)) +
                     "        tensor<fp32, [1, 1, 640]> e = linear(x = enc, weight = we, bias = be)[name = string(\"e\")];\n"
                     "        tensor<fp32, [1, 1, 640]> p = linear(x = pred, weight = wp, bias = bp)[name = string(\"p\")];\n"
                     "        tensor<fp32, [1, 1, 640]> s = add(x = e, y = p)[name = string(\"s\")];\n"
                     "        tensor<fp32, [1, 1, 640]> r = relu(x = s)[name = string(\"r\")];\n"
                     "        tensor<fp32, [1, 1, 1030]> logits = linear(x = r, weight = wo, bias = bo)[name = string(\"logits\")];\n"
                     "        tensor<int32, [1, 1]> token = reduce_argmax(x = logits, axis = int32(-1), keep_dims = bool(false))[name = string(\"token\")];\n";
    joint.setProgram(MLProgramWriter::program("tensor<fp32, [1, 1, 1024]> enc, tensor<fp32, [1, 1, 640]> pred", jb, "logits, token"));
    auto jm = MLModel::load(joint.write(dir / "joint.mlmodelc"));
    MLDictionaryFeatureProvider jin{{"enc", MLMultiArray::fromFloats(randomValues(E, 12), {1, 1, E})},
                                    {"pred", MLMultiArray::fromFloats(randomValues(P, 13), {1, 1, P})}};
    for (int i = 0; i < 200; ++i) jm->prediction(jin);
    const int calls = 3000;
    auto t4 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) jm->prediction(jin);
    auto t5 = std::chrono::steady_clock::now();
    double tinyUs = seconds(t4, t5) / calls * 1e6;

    // Fixed cost of a call: three elementwise ops on 640 values.
    MLProgramWriter small;
    small.setProgram(MLProgramWriter::program(
        "tensor<fp32, [1, 640]> a, tensor<fp32, [1, 640]> b",
        "        tensor<fp32, [1, 640]> s = add(x = a, y = b)[name = string(\"s\")];\n"
        "        tensor<fp32, [1, 640]> r = relu(x = s)[name = string(\"r\")];\n"
        "        tensor<fp32, [1, 640]> y = mul(x = r, y = fp32(0.5))[name = string(\"y\")];\n",
        "y"));
    auto sm = MLModel::load(small.write(dir / "small.mlmodelc"));
    MLDictionaryFeatureProvider sin{{"a", MLMultiArray::fromFloats(randomValues(640, 14), {1, 640})},
                                    {"b", MLMultiArray::fromFloats(randomValues(640, 15), {1, 640})}};
    for (int i = 0; i < 1000; ++i) sm->prediction(sin);
    auto t6 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) sm->prediction(sin);
    auto t7 = std::chrono::steady_clock::now();
    double overheadUs = seconds(t6, t7) / 20000 * 1e6;

    // One 1024 -> 4096 linear layer over 188 frames with int8 weights (per-row scale and zero point, in the
    // converter's attribute form) against the same layer with the dequantized weights stored as fp32.
    std::vector<float> q(size_t(F) * D), zp(F), sc(F), deq(size_t(F) * D);
    {
        std::mt19937 rng(16);
        std::uniform_int_distribution<int> qd(-128, 127);
        for (int r = 0; r < F; ++r) {
            zp[size_t(r)] = float(qd(rng) / 16);
            sc[size_t(r)] = 0.0005f * float(1 + r % 7);
            for (int k = 0; k < D; ++k) {
                q[size_t(r) * D + k] = float(qd(rng));
                deq[size_t(r) * D + k] = (q[size_t(r) * D + k] - zp[size_t(r)]) * sc[size_t(r)];
            }
        }
    }
    MLProgramWriter i8;
    std::string ib = "        tensor<fp32, [4096, 1024]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = " +
                     i8.blob("int8", {F, D}, q) + ", scale = " + i8.blob("fp32", {F}, sc) + ", zero_point = " + i8.blob("int8", {F}, zp) + "];\n" +
                     i8.constBlob("b", "fp32", {F}, b1) +
                     "        tensor<fp32, [1, 188, 4096]> y = linear(x = x, weight = w, bias = b)[name = string(\"y\")];\n";
    i8.setProgram(MLProgramWriter::program("tensor<fp32, [1, 188, 1024]> x", ib, "y"));
    auto int8Model = MLModel::load(i8.write(dir / "int8.mlmodelc"));
    MLProgramWriter f32;
    f32.setProgram(MLProgramWriter::program("tensor<fp32, [1, 188, 1024]> x",
                                            f32.constBlob("w", "fp32", {F, D}, deq) + f32.constBlob("b", "fp32", {F}, b1) +
                                                "        tensor<fp32, [1, 188, 4096]> y = linear(x = x, weight = w, bias = b)[name = string(\"y\")];\n",
                                            "y"));
    auto fp32Model = MLModel::load(f32.write(dir / "fp32.mlmodelc"));
    auto [bestInt8, bestFp32] = bestOfPair([&] { int8Model->prediction(in); }, [&] { fp32Model->prediction(in); }, 20);

    std::printf("ffn_runtime_gflops=%.2f\n", runtimeGflops);
    std::printf("ffn_openblas_gflops=%.2f\n", openblasGflops);
    std::printf("ffn_sgemm_library_gflops=%.2f\n", libraryGflops);
    std::printf("ffn_blas_gflops=%.2f\n", blasGflops);
    std::printf("fma_isa=%s\n", peak.isa.c_str());
    std::printf("fma_peak_gflops_1t=%.1f\n", peak.gflops1t);
    std::printf("fma_peak_gflops=%.1f\n", peak.gflopsAll);
    if (peak.gflopsAll > 0) std::printf("ffn_vs_peak=%.3f\n", runtimeGflops / peak.gflopsAll);
    std::printf("runtime_vs_blas=%.3f\n", runtimeGflops / blasGflops);
    std::printf("tiny_call_us=%.1f\n", tinyUs);
    std::printf("overhead_call_us=%.2f\n", overheadUs);
    std::printf("int8_linear_vs_fp32=%.3f\n", bestFp32 / bestInt8);
    return 0;
}
