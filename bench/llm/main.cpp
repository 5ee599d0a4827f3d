// Prints key=value figures for a 0.8B-class hybrid and a 4B dense random-weight model (4-bit, group 64).
// Usage: bench_llm [hybrid|dense|all] [work folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <cblas.h>

#include "Platform/LLM/LanguageModel.hpp"
#include "Support/LLMModelWriter.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quill::llm::LanguageModel;

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

double copyBandwidth() {
    const std::size_t n = std::size_t(1) << 30;
    auto a = std::make_unique<char[]>(n), b = std::make_unique<char[]>(n);
    std::memset(a.get(), 1, n);
    std::memset(b.get(), 2, n);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        std::memcpy(b.get(), a.get(), n);
        best = std::min(best, seconds(t));
    }
    return double(n) / best; // bytes read per second
}

// Multiply-adds per token of every linear map (the output head included).
double macsPerToken(const quill::llm::ModelConfig& c) {
    double h = c.hiddenSize, total = h * c.vocabSize;
    for (int i = 0; i < c.layers; ++i) {
        if (c.linearAttention[std::size_t(i)]) {
            double conv = 2.0 * c.linearKeyHeads * c.linearKeyHeadDim + double(c.linearValueHeads) * c.linearValueHeadDim;
            double v = double(c.linearValueHeads) * c.linearValueHeadDim;
            total += h * (conv + v + 2.0 * c.linearValueHeads) + v * h;
        } else {
            double q = double(c.heads) * c.headDim * (c.family == quill::llm::ModelFamily::qwen3_5 ? 2 : 1);
            total += h * (q + 2.0 * c.kvHeads * c.headDim) + double(c.heads) * c.headDim * h;
        }
        total += 3.0 * h * c.intermediateSize;
    }
    return total;
}

double sgemmGflops(const quill::llm::ModelConfig& c, int rows) {
    const int k = c.hiddenSize, n = c.intermediateSize;
    std::vector<float> a(std::size_t(rows) * k, 0.5f), b(std::size_t(n) * k, 0.25f), y(std::size_t(rows) * n);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, y.data(), n);
        best = std::min(best, seconds(t));
    }
    return 2.0 * rows * double(n) * k / best / 1e9;
}

void run(const std::string& label, quill::testing::LLMTestModelSpec spec, const fs::path& work, double bandwidth, bool cleanup) {
    const fs::path folder = work / label;
    auto t0 = Clock::now();
    spec.keepWeights = false;
    quill::testing::writeLLMTestModel(folder, spec);
    std::printf("%s_write_s=%.1f\n", label.c_str(), seconds(t0));
    auto model = LanguageModel::load(folder);
    const auto& c = model->config();
    std::vector<int> prompt(64);
    for (int i = 0; i < 64; ++i) prompt[std::size_t(i)] = (i * 7919) % c.vocabSize;
    auto state = model->newState();
    auto logits = model->prefill(prompt, *state);
    const int steps = 16;
    auto t = Clock::now();
    for (int i = 0; i < steps; ++i) {
        int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        logits = model->forward(&next, 1, *state);
    }
    const double tokS = steps / seconds(t);
    const double bound = bandwidth / double(model->weightBytesPerToken());
    std::printf("%s llm_decode_tok_s=%.2f\n%s llm_decode_bound_tok_s=%.2f\n%s llm_decode_vs_membw=%.3f\n", label.c_str(), tokS,
                label.c_str(), bound, label.c_str(), tokS / bound);
    std::vector<int> longPrompt(512);
    for (int i = 0; i < 512; ++i) longPrompt[std::size_t(i)] = (i * 104729) % c.vocabSize;
    auto fresh = model->newState();
    t = Clock::now();
    model->prefill(longPrompt, *fresh, 512);
    const double prefillGflops = 2.0 * macsPerToken(c) * 512 / seconds(t) / 1e9;
    const double sgemm = sgemmGflops(c, 512);
    std::printf("%s llm_prefill_gflops=%.1f\n%s sgemm_gflops=%.1f\n%s llm_prefill_vs_sgemm=%.3f\n", label.c_str(), prefillGflops,
                label.c_str(), sgemm, label.c_str(), prefillGflops / sgemm);
    if (cleanup) {
        // A 60-word transcript with the default prompt comes to about 200 tokens; the reply is 80.
        std::vector<int> cleanupPrompt(200);
        for (int i = 0; i < 200; ++i) cleanupPrompt[std::size_t(i)] = (i * 31337) % c.vocabSize;
        t = Clock::now();
        auto s = model->newState();
        auto l = model->prefill(cleanupPrompt, *s, 512);
        for (int i = 0; i < 80; ++i) {
            int next = int(std::max_element(l.begin(), l.end()) - l.begin());
            l = model->forward(&next, 1, *s);
        }
        std::printf("%s cleanup_ms=%.0f\n", label.c_str(), seconds(t) * 1000);
    }
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "bench-llm";
    fs::create_directories(work);
    const double bandwidth = copyBandwidth();
    std::printf("copy_bandwidth_gb_s=%.2f\n", bandwidth / 1e9);
    if (which == "all" || which == "hybrid") {
        quill::testing::LLMTestModelSpec s;
        s.family = "qwen3_5";
        s.hidden = 1024;
        s.layers = 24;
        for (int i = 0; i < 24; ++i) s.layerTypes.push_back((i + 1) % 4 == 0 ? "full_attention" : "linear_attention");
        s.heads = 8;
        s.kvHeads = 2;
        s.headDim = 256;
        s.linearKeyHeads = 16;
        s.linearValueHeads = 16;
        s.linearKeyDim = 128;
        s.linearValueDim = 128;
        s.intermediate = 3584;
        s.vocab = 248320;
        s.partialRotary = 0.25f;
        s.tiedEmbeddings = true;
        s.nested = true;
        run("hybrid_0.8b", s, work, bandwidth, true);
    }
    if (which == "all" || which == "dense") {
        quill::testing::LLMTestModelSpec s;
        s.hidden = 2560;
        s.layers = 36;
        s.heads = 32;
        s.kvHeads = 8;
        s.headDim = 128;
        s.intermediate = 9728;
        s.vocab = 151936;
        s.tiedEmbeddings = true;
        run("dense_4b", s, work, bandwidth, false);
    }
    fs::remove_all(work);
    return 0;
}
