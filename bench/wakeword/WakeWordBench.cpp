// Prints onnx_vs_direct: the time per inference of an embedding-shaped convolutional network (random
// weights, written here as an ONNX file) through the ONNX front end, divided by the time of the same
// kernels compiled directly as one program; and wakeword_cpu_s_per_hour: the process CPU seconds the
// stream processor spends per hour of audio with that network as its embedding model.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/OnnxModel.hpp"
#include "Platform/MLRuntime/detail/Interpreter.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"
#include "QuillmereApp/Services/Audio/WakeWordDetector.hpp"
#include "QuillmereApp/Services/Audio/WakeWordStreamProcessor.hpp"
#include "Support/OnnxModelWriter.hpp"
#include "Support/TempDir.hpp"
#include "WakeWord/TinyWakeWordModels.hpp"

using namespace quill::ml;

namespace {

std::vector<float> randomValues(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.1f, 0.1f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

struct Layer {
    const char* name;
    std::vector<int64_t> dims;
};
const Layer kLayers[] = {{"w1", {32, 1, 3, 3}}, {"w2", {64, 32, 3, 3}}, {"w3", {96, 64, 3, 3}}};

quill::testing::OnnxModelWriter embeddingNetwork() {
    quill::testing::OnnxModelWriter w(R"(<ir_version: 8, opset_import: ["" : 13]>
emb (float[w,76,32,1] input_1) => (float conv2d_19) {
    t = Transpose <perm = [0, 3, 1, 2]> (input_1)
    c1 = Conv <pads = [1, 1, 1, 1]> (t, w1)
    a1 = LeakyRelu <alpha = 0.2> (c1)
    p1 = MaxPool <kernel_shape = [2, 2], strides = [2, 2]> (a1)
    c2 = Conv <pads = [1, 1, 1, 1]> (p1, w2)
    a2 = LeakyRelu <alpha = 0.2> (c2)
    p2 = MaxPool <kernel_shape = [2, 2], strides = [2, 2]> (a2)
    c3 = Conv (p2, w3)
    m = ReduceMax <axes = [2, 3], keepdims = 1> (c3)
    s = Constant <value = int64[4] {0, 1, 1, 96}> ()
    conv2d_19 = Reshape(m, s)
})");
    uint32_t seed = 1;
    for (const auto& l : kLayers) {
        size_t n = 1;
        for (auto d : l.dims) n *= size_t(d);
        w.floats(l.name, l.dims, randomValues(n, seed++));
    }
    return w;
}

// The same network as a program of the interpreter's ops, compiled without the ONNX layer.
std::shared_ptr<detail::CompiledFunction> directNetwork() {
    using namespace detail;
    auto tensorArg = [](const Tensor& t) {
        ArgValue v;
        v.kind = ArgValue::Kind::literal;
        v.literal.type.dtype = t.dtype;
        for (int i = 0; i < t.shape.rank; ++i) v.literal.type.dims.push_back(t.shape[i]);
        v.literal.type.scalar = t.shape.rank == 0;
        v.literal.value.kind = Payload::Kind::tensor;
        v.literal.value.tensor = std::make_shared<Tensor>(t);
        return v;
    };
    auto ints = [&](std::vector<int64_t> v) {
        Tensor t = Tensor::alloc(DType::int32, Shape{int64_t(v.size())});
        for (size_t k = 0; k < v.size(); ++k) t.i()[k] = int32_t(v[k]);
        return tensorArg(t);
    };
    auto text = [](const char* s) {
        ArgValue v;
        v.kind = ArgValue::Kind::literal;
        v.literal.type.dtype = DType::string;
        v.literal.type.scalar = true;
        v.literal.value.kind = Payload::Kind::string;
        v.literal.value.text = s;
        return v;
    };
    auto ref = [](const char* n) {
        ArgValue v;
        v.ref = n;
        return v;
    };
    Function f;
    f.name = "main";
    Param in;
    in.name = "input_1";
    in.type.dims = {-1, 76, 32, 1};
    f.params.push_back(in);
    auto op = [&](const char* name, const char* out, std::vector<NamedArg> args) {
        Statement s;
        s.op = name;
        TypeSpec t;
        t.unknownRank = true;
        s.outputs.push_back({t, out});
        s.args = std::move(args);
        f.body.push_back(std::move(s));
    };
    uint32_t seed = 1;
    std::vector<ArgValue> weights;
    for (const auto& l : kLayers) {
        Tensor t = Tensor::alloc(DType::fp32, Shape::of(l.dims));
        auto v = randomValues(size_t(t.count()), seed++);
        std::copy(v.begin(), v.end(), t.f());
        weights.push_back(tensorArg(t));
    }
    Tensor alpha = Tensor::scalarF(0.2f);
    op("transpose", "t", {{"x", ref("input_1")}, {"perm", ints({0, 3, 1, 2})}});
    op("conv", "c1", {{"x", ref("t")}, {"weight", weights[0]}, {"pad_type", text("custom")}, {"pad", ints({1, 1, 1, 1})}});
    op("leaky_relu", "a1", {{"x", ref("c1")}, {"alpha", tensorArg(alpha)}});
    op("max_pool", "p1", {{"x", ref("a1")}, {"kernel_sizes", ints({2, 2})}, {"strides", ints({2, 2})}, {"pad_type", text("valid")}});
    op("conv", "c2", {{"x", ref("p1")}, {"weight", weights[1]}, {"pad_type", text("custom")}, {"pad", ints({1, 1, 1, 1})}});
    op("leaky_relu", "a2", {{"x", ref("c2")}, {"alpha", tensorArg(alpha)}});
    op("max_pool", "p2", {{"x", ref("a2")}, {"kernel_sizes", ints({2, 2})}, {"strides", ints({2, 2})}, {"pad_type", text("valid")}});
    op("conv", "c3", {{"x", ref("p2")}, {"weight", weights[2]}, {"pad_type", text("valid")}});
    op("reduce_max", "m", {{"x", ref("c3")}, {"axes", ints({2, 3})}, {"keep_dims", tensorArg(Tensor::scalarI(1, DType::boolean))}});
    op("reshape", "conv2d_19", {{"x", ref("m")}, {"shape", ints({0, 1, 1, 96})}});
    f.outputs.push_back("conv2d_19");
    return CompiledFunction::compile(f, {});
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
    quill::testing::TempDir dir;
    embeddingNetwork().save(dir / "embedding_model.onnx");
    auto onnx = OnnxSession::load(nullptr, dir / "embedding_model.onnx");
    auto direct = directNetwork();
    std::vector<float> window = randomValues(76 * 32, 99);
    auto runOnnx = [&] { onnx->run({{"input_1", OnnxTensor{{1, 76, 32, 1}, window}}}, "conv2d_19"); };
    auto runDirect = [&] {
        // As the session does with one intra-op thread.
        detail::CallingThreadOnlyScope oneThread(true);
        std::vector<detail::Tensor> slots(size_t(direct->numSlots));
        detail::Tensor in = detail::Tensor::alloc(detail::DType::fp32, detail::Shape{1, 76, 32, 1});
        std::copy(window.begin(), window.end(), in.f());
        slots[size_t(direct->inputs[0].slot)] = in;
        direct->run(slots, nullptr);
    };
    for (int i = 0; i < 5; ++i) {
        runOnnx();
        runDirect();
    }
    double bestOnnx = 1e30, bestDirect = 1e30;
    for (int i = 0; i < 100; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        runOnnx();
        auto t1 = std::chrono::steady_clock::now();
        runDirect();
        auto t2 = std::chrono::steady_clock::now();
        bestOnnx = std::min(bestOnnx, seconds(t0, t1));
        bestDirect = std::min(bestDirect, seconds(t1, t2));
    }
    std::printf("onnx_ms_per_inference=%.3f\n", bestOnnx * 1e3);
    std::printf("direct_ms_per_inference=%.3f\n", bestDirect * 1e3);
    std::printf("onnx_vs_direct=%.3f\n", bestOnnx / bestDirect);

    // The whole stream processor over a minute of audio: quiet noise with a loud tone now and then.
    quillmere::testing::tinyMelModel().save(dir / "melspectrogram.onnx");
    quillmere::testing::tinyClassifierModel().save(dir / "hey_voice.onnx");
    auto detector = std::make_shared<quillmere::WakeWordDetector>(std::vector<std::filesystem::path>{dir.path()});
    auto processor = std::make_shared<quillmere::WakeWordStreamProcessor>(quill::makeSerialExecutor(), detector, nullptr,
                                                                          quillmere::WakeWordTriggerGate{0.5f, 3, 0}, nullptr,
                                                                          [](quillmere::WakeWordStreamProcessor&, float) {});
    const double audioSeconds = 60.0;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
    std::vector<float> batch(2048);
    size_t sample = 0;
    double cpu0 = cpuSeconds();
    while (sample < size_t(audioSeconds * 16000)) {
        for (auto& v : batch) {
            double t = double(sample++) / 16000.0;
            v = noise(rng) + (std::fmod(t, 6.0) < 2.0 ? float(0.3 * std::sin(2 * M_PI * 440 * t)) : 0.0f);
        }
        processor->ingest(batch);
    }
    double cpu = cpuSeconds() - cpu0;
    std::printf("wakeword_scored_hops=%lld\n", static_cast<long long>(processor->scoredHopCount()));
    std::printf("wakeword_cpu_s_per_hour=%.2f\n", cpu / audioSeconds * 3600.0);
    return 0;
}
