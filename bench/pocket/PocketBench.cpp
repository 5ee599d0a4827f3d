// Writes a random-weight 24-layer PocketTTS pack of the real shapes (flow LM width 1024 = 16 heads x 64,
// caches of 512 positions; the flow-decoder and Mimi widths are this program's choice and are printed),
// speaks through the gpu placement and prints:
//   pocket_rtfx                  audio seconds / wall seconds (prefill, steps, decoding; models loaded before)
//   pocket_vs_products           seconds OpenBLAS sgemm needs for one frame's products (run right after each
//                                frame) / seconds of the frame's predictions (target >= 0.6)
//   pocket_cache_step_vs_memcpy  one flow-LM step through the engine's step function / one memcpy of the
//                                24 layers' [2, 1, 512, 16, 64] Float32 caches (target <= 2.0);
//                                pocket_step_beyond_products_vs_memcpy takes the step's sgemm time off first
// On a machine shared with other work, OpenBLAS's own threads spend most of their time yielding to each
// other and to the runtime's workers; run with OPENBLAS_NUM_THREADS=1 for what the products cost.
#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "Brooksound/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsResourceDownloader.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "ModelBuilder.hpp"
#include "Platform/Concurrency.hpp"
#include "PocketFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyPocketModels.hpp"

namespace {

namespace fs = std::filesystem;
namespace S = brooksound::PocketTtsSynthesizer;
using brooksound::PocketTtsConstants;
using brooksound::PocketTtsLanguage;
using Clock = std::chrono::steady_clock;

constexpr int kLayers = 24, kWidth = 1024, kHeads = 16, kHeadDim = 64, kFfn = 4096, kCache = 512;
// Chosen widths (not given for these two models).
constexpr int kFlowWidth = 512, kFlowBlocks = 6;
constexpr int kMimiWidth = 512, kMimiFfn = 2048, kMimiBlocks = 4;
constexpr int kFrameSamples = 1920;
constexpr int kEndFrames = 125;  // 10 s at 12.5 frames per second
constexpr PocketTtsLanguage kLanguage = PocketTtsLanguage::french24L;
const char* kText = "Le matin, nous marchons vers la mer et nous parlons de tout ce que nous avons vu hier soir.";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One product of a frame: `count` times [m, k] x [k, n].
struct Product {
    int m, k, n, count;
};

// The shared builder at one row, noting every product for the sgemm baseline.
struct Net {
    benchmodels::Builder b{benchmodels::EncoderShape{kLayers, kWidth, kHeads, kFfn, 1, 1, 1, 1}};
    std::vector<Product>* products;
    std::string lin(const std::string& x, int in, int out, float gain = 1.0f) {
        products->push_back({1, in, out, 1});
        return b.linear(x, 1, in, out, gain);
    }
    std::string put(const std::string& type, const std::string& call) {
        auto y = b.tmp();
        b.body += benchmodels::op(type, y, call);
        return y;
    }
    void named(const std::string& type, const std::string& y, const std::string& call) { b.body += benchmodels::op(type, y, call); }
    void write(const fs::path& folder, const std::string& params, const std::string& outputs) {
        b.w.setProgram(benchmodels::MLProgramWriter::program(params, b.body, outputs));
        fs::remove_all(folder);
        b.w.write(folder);
        brooksound::pocket_test::writeFile(folder / "coremldata.bin", {1});
    }
};

std::string f32(std::initializer_list<int64_t> d) { return benchmodels::f32(d); }
std::string ints(std::initializer_list<int64_t> v) { return benchmodels::ints(v); }

// The flow-LM step with combined caches: input projection (NaN rows replaced by bos_emb), 24 pre-norm
// layers writing their key and value at the position and attending to the positions written so far,
// and an EOS head that crosses the threshold once `endPosition` is reached.
void writeFlowLMStep(const fs::path& folder, int64_t endPosition, std::vector<Product>& products) {
    benchmodels::rng.seed(70);
    Net n;
    n.products = &products;
    const std::string cacheType = f32({2, 1, kCache, kHeads, kHeadDim});
    std::string params = "tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [32]> bos_emb";
    std::string outputs;
    auto real = n.put("tensor<bool, [1, 1, 32]>", "equal(x = sequence, y = sequence)");
    auto seq = n.put(f32({1, 1, 32}), "select(cond = " + real + ", a = sequence, b = bos_emb)");
    std::string x = n.lin(seq, 32, kWidth);
    n.b.body += "        tensor<int32, [" + std::to_string(kCache) + "]> idx = range_1d(end = int32(" + std::to_string(kCache) +
                "), start = int32(0), step = int32(1))[name = string(\"idx\")];\n";
    for (int i = 0; i < kLayers; ++i) {
        const std::string l = std::to_string(i), cache = "cache" + l, position = "position" + l;
        params += ", " + cacheType + " " + cache + ", tensor<fp32, [1]> " + position;
        auto p = n.put("tensor<int32, [1]>", "cast(x = " + position + ", dtype = string(\"int32\"))");
        auto p1 = n.put("tensor<int32, [1]>", "add(x = " + p + ", y = int32(1))");
        auto bg = n.put("tensor<int32, [5]>", "concat(values = (tensor<int32, [2]>([0, 0]), " + p + ", tensor<int32, [2]>([0, 0])), axis = int32(0))");
        auto en = n.put("tensor<int32, [5]>", "concat(values = (tensor<int32, [2]>([2, 1]), " + p1 + ", tensor<int32, [2]>([16, 64])), axis = int32(0))");
        auto h = n.b.layerNorm(x, 1);
        auto q = n.lin(h, kWidth, kWidth), k = n.lin(h, kWidth, kWidth), v = n.lin(h, kWidth, kWidth);
        auto k5 = n.put(f32({1, 1, 1, kHeads, kHeadDim}), "reshape(x = " + k + ", shape = " + ints({1, 1, 1, kHeads, kHeadDim}) + ")");
        auto v5 = n.put(f32({1, 1, 1, kHeads, kHeadDim}), "reshape(x = " + v + ", shape = " + ints({1, 1, 1, kHeads, kHeadDim}) + ")");
        auto kv = n.put(f32({2, 1, 1, kHeads, kHeadDim}), "concat(values = (" + k5 + ", " + v5 + "), axis = int32(0))");
        // Output names that sort into layer order only by their numbers, as the published packs do.
        const std::string updated = "new_cache_" + std::to_string(2 * i + 1) + "_k";
        n.named(cacheType, updated, "slice_update(x = " + cache + ", update = " + kv + ", begin = " + bg + ", end = " + en + ")");
        auto kc = n.b.tmp(), vc = n.b.tmp();
        n.b.body += "        (" + f32({1, 1, kCache, kHeads, kHeadDim}) + " " + kc + ", " + f32({1, 1, kCache, kHeads, kHeadDim}) + " " + vc +
                    ") = split(x = " + updated + ", num_splits = int32(2), axis = int32(0))[name = string(\"" + kc + "\")];\n";
        const std::string rows3 = f32({kCache, kHeads, kHeadDim});
        auto k3 = n.put(rows3, "reshape(x = " + kc + ", shape = " + ints({kCache, kHeads, kHeadDim}) + ")");
        auto v3 = n.put(rows3, "reshape(x = " + vc + ", shape = " + ints({kCache, kHeads, kHeadDim}) + ")");
        auto q3 = n.put(f32({1, kHeads, kHeadDim}), "reshape(x = " + q + ", shape = " + ints({1, kHeads, kHeadDim}) + ")");
        auto s = n.put(f32({kCache, kHeads}), "reduce_sum(x = " + n.put(rows3, "mul(x = " + k3 + ", y = " + q3 + ")") +
                                                  ", axes = " + ints({2}) + ", keep_dims = bool(false))");
        auto scaled = n.put(f32({kCache, kHeads}), "mul(x = " + s + ", y = fp32(0.125))");
        auto visible = n.put("tensor<bool, [" + std::to_string(kCache) + "]>", "less_equal(x = idx, y = " + p + ")");
        auto visible2 = n.put("tensor<bool, [" + std::to_string(kCache) + ", 1]>", "expand_dims(x = " + visible + ", axes = " + ints({1}) + ")");
        auto masked = n.put(f32({kCache, kHeads}), "select(cond = " + visible2 + ", a = " + scaled + ", b = fp32(-30000))");
        auto weights = n.put(f32({kCache, kHeads}), "softmax(x = " + masked + ", axis = int32(0))");
        auto w3 = n.put(f32({kCache, kHeads, 1}), "expand_dims(x = " + weights + ", axes = " + ints({2}) + ")");
        auto o = n.put(f32({kHeads, kHeadDim}), "reduce_sum(x = " + n.put(rows3, "mul(x = " + v3 + ", y = " + w3 + ")") +
                                                    ", axes = " + ints({0}) + ", keep_dims = bool(false))");
        products.push_back({1, kHeadDim, kCache, kHeads});  // scores
        products.push_back({1, kCache, kHeadDim, kHeads});  // weighted values
        auto o3 = n.put(f32({1, 1, kWidth}), "reshape(x = " + o + ", shape = " + ints({1, 1, kWidth}) + ")");
        x = n.put(f32({1, 1, kWidth}), "add(x = " + x + ", y = " + n.lin(o3, kWidth, kWidth, benchmodels::kAttentionOutGain) + ")");
        auto f = n.put(f32({1, 1, kFfn}), "gelu(x = " + n.lin(n.b.layerNorm(x, 1), kWidth, kFfn) + ", mode = string(\"EXACT\"))");
        x = n.put(f32({1, 1, kWidth}), "add(x = " + x + ", y = " + n.lin(f, kFfn, kWidth, 0.5f) + ")");
        n.named("tensor<fp32, [1]>", "new_position" + l, "add(x = " + position + ", y = fp32(1))");
        outputs += updated + ", new_position" + l + ", ";
    }
    n.named(f32({1, 1, kWidth}), "hidden", "identity(x = " + n.b.layerNorm(x, 1) + ")");
    auto head = n.lin("hidden", kWidth, 1, 0.01f);
    auto pos3 = n.put(f32({1, 1, 1}), "reshape(x = position0, shape = " + ints({1, 1, 1}) + ")");
    // Half a step above the threshold once the end position is reached.
    const float offset = float(-double(endPosition) + double(PocketTtsConstants::eosThreshold) + 0.5);
    auto shifted = n.put(f32({1, 1, 1}), "add(x = " + pos3 + ", y = fp32(" + std::to_string(offset) + "))");
    n.named(f32({1, 1, 1}), "eos_out", "add(x = " + shifted + ", y = " + head + ")");
    n.write(folder, params, outputs + "hidden, eos_out");
}

// Flow decoder: the latent noise and the transformer output through residual blocks at the chosen width.
void writeFlowDecoder(const fs::path& folder, std::vector<Product>& products) {
    benchmodels::rng.seed(71);
    Net n;
    n.products = &products;
    const std::string t = f32({1, 1, kFlowWidth});
    auto c = n.put(f32({1, 1, kWidth}), "reshape(x = transformer_out, shape = " + ints({1, 1, kWidth}) + ")");
    auto z = n.put(f32({1, 1, 32}), "reshape(x = latent_init, shape = " + ints({1, 1, 32}) + ")");
    std::string x = n.put(t, "add(x = " + n.lin(c, kWidth, kFlowWidth) + ", y = " + n.lin(z, 32, kFlowWidth) + ")");
    for (int i = 0; i < kFlowBlocks; ++i) {
        auto h = n.put(t, "silu(x = " + n.lin(x, kFlowWidth, kFlowWidth) + ")");
        x = n.put(t, "add(x = " + x + ", y = " + n.lin(h, kFlowWidth, kFlowWidth, 0.5f) + ")");
    }
    auto out = n.lin(x, kFlowWidth, 32, 0.1f);
    n.named("tensor<fp32, [1, 32]>", "latent_final", "reshape(x = " + out + ", shape = " + ints({1, 32}) + ")");
    n.write(folder, "tensor<fp32, [1, 1024]> transformer_out, tensor<fp32, [1, 32]> latent_init", "latent_final");
}

// Mimi decoder: the latent and its carried state through feed-forward blocks to one frame of samples,
// with the state inputs and outputs the engine pairs by name.
void writeMimiDecoder(const fs::path& folder, std::vector<Product>& products) {
    benchmodels::rng.seed(72);
    Net n;
    n.products = &products;
    const std::string t = f32({1, 1, kMimiWidth});
    auto l3 = n.put(f32({1, 1, 32}), "reshape(x = latent, shape = " + ints({1, 1, 32}) + ")");
    auto s3 = n.put(f32({1, 1, 4}), "reshape(x = conv0_prev, shape = " + ints({1, 1, 4}) + ")");
    std::string x = n.put(t, "add(x = " + n.lin(l3, 32, kMimiWidth) + ", y = " + n.lin(s3, 4, kMimiWidth) + ")");
    for (int i = 0; i < kMimiBlocks; ++i) {
        auto h = n.put(f32({1, 1, kMimiFfn}), "gelu(x = " + n.lin(x, kMimiWidth, kMimiFfn) + ", mode = string(\"EXACT\"))");
        x = n.put(t, "add(x = " + x + ", y = " + n.lin(h, kMimiFfn, kMimiWidth, 0.5f) + ")");
    }
    auto samples = n.put(f32({1, 1, kFrameSamples}), "tanh(x = " + n.lin(x, kMimiWidth, kFrameSamples, 0.1f) + ")");
    n.named(f32({1, 1, kFrameSamples}), "audio", "identity(x = " + samples + ")");
    auto carry = n.lin(x, kMimiWidth, 4, 0.1f);
    n.named("tensor<fp32, [1, 4]>", "out_4", "reshape(x = " + carry + ", shape = " + ints({1, 4}) + ")");
    n.named("tensor<fp32, [1]>", "offset_next_1", "add(x = attn0_offset, y = fp32(1))");
    n.write(folder, "tensor<fp32, [1, 32]> latent, tensor<fp32, [1, 4]> conv0_prev, tensor<fp32, [1]> attn0_offset",
            "audio, out_4, offset_next_1");
}

// OpenBLAS on the same products, with weight matrices as large as the largest product.
struct Baseline {
    std::vector<float> a, b, c;
    explicit Baseline(const std::vector<Product>& products) {
        size_t maxA = 1, maxB = 1, maxC = 1;
        for (const auto& p : products) {
            maxA = std::max(maxA, size_t(p.m) * p.k);
            maxB = std::max(maxB, size_t(p.k) * p.n);
            maxC = std::max(maxC, size_t(p.m) * p.n);
        }
        std::mt19937 r(7);
        std::normal_distribution<float> d(0.0f, 0.02f);
        a.resize(maxA);
        b.resize(maxB);
        c.resize(maxC);
        for (auto& v : a) v = d(r);
        for (auto& v : b) v = d(r);
    }
    double run(const std::vector<Product>& products) {
        const auto start = Clock::now();
        for (const auto& p : products)
            for (int i = 0; i < p.count; ++i)
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, p.m, p.n, p.k, 1.0f, a.data(), p.k, b.data(), p.k, 0.0f,
                            c.data(), p.n);
        return since(start);
    }
};

int64_t promptPosition(const fs::path& pack) {
    auto constants = brooksound::PocketTtsConstantsLoader::loadConstants(pack);
    auto voice = brooksound::PocketTtsConstantsLoader::loadVoice("alba", pack);
    auto prepared = S::prepareText(S::normalizeText(kText, kLanguage), false, kLanguage);
    return S::voiceCachePosition(voice) + int64_t(S::tokenize(prepared.text, *constants.tokenizer).size());
}

}  // namespace

int main() {
    quill::testing::TempDir dir("wt-pocket-bench-");
    const fs::path pack = brooksound::PocketTtsResourceDownloader::repositoryFolder(dir.path()) /
                          brooksound::repositorySubpath(kLanguage);
    const auto writeStart = Clock::now();
    brooksound::pocket_test::writeTinyPack(pack, kLayers);
    const int64_t prompt = promptPosition(pack);
    std::vector<Product> stepProducts, flowProducts, mimiProducts;
    writeFlowLMStep(pack / "flowlm_step.mlmodelc", prompt + kEndFrames, stepProducts);
    writeFlowDecoder(pack / "flow_decoder_fused.mlmodelc", flowProducts);
    writeMimiDecoder(pack / "mimi_decoder.mlmodelc", mimiProducts);
    // Present so that loading a 24-layer pack looks for nothing on the network.
    brooksound::pocket_test::writeFile(pack / "constants_bin" / "speaker_proj_weight.bin", brooksound::pocket_test::floatBytes({0}));
    brooksound::pocket_test::writeFile(pack.parent_path().parent_path() / "encoder_recover_pinv.bin",
                                       brooksound::pocket_test::floatBytes({0}));
    std::vector<Product> frameProducts = stepProducts;
    frameProducts.insert(frameProducts.end(), flowProducts.begin(), flowProducts.end());
    frameProducts.insert(frameProducts.end(), mimiProducts.begin(), mimiProducts.end());
    double frameFlops = 0, stepWeights = 0;
    for (const auto& p : frameProducts) frameFlops += 2.0 * p.m * p.k * p.n * p.count;
    for (const auto& p : stepProducts)
        if (p.count == 1) stepWeights += double(p.k) * p.n;
    std::printf("pocket_layers=%d\npocket_width=%d\npocket_heads=%d\npocket_ffn=%d\npocket_cache_positions=%d\n", kLayers, kWidth,
                kHeads, kFfn, kCache);
    std::printf("pocket_flow_decoder_width=%d\npocket_flow_decoder_blocks=%d\n", kFlowWidth, kFlowBlocks);
    std::printf("pocket_mimi_width=%d\npocket_mimi_ffn=%d\npocket_mimi_blocks=%d\n", kMimiWidth, kMimiFfn, kMimiBlocks);
    std::printf("pocket_flowlm_weights_millions=%.1f\npocket_frame_gflop=%.3f\npocket_prompt_positions=%lld\n", stepWeights / 1e6,
                frameFlops / 1e9, (long long)prompt);
    std::printf("pocket_write_seconds=%.2f\n", since(writeStart));

    brooksound::PocketTtsModelStore store(kLanguage, dir.path(), brooksound::PocketTtsPrecision::fp16,
                                          brooksound::PocketTtsModelPlacement::gpu, {});
    const auto loadStart = Clock::now();
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await store.loadIfNeeded(); });
    std::printf("pocket_load_seconds=%.2f\n", since(loadStart));

    // The whole path: chunking, prefill, steps, decoding.
    const auto speakStart = Clock::now();
    auto result = quill::runBlocking([&]() -> asio::awaitable<S::SynthesisResult> {
        co_return co_await S::synthesize(S::ModelStoreContext{&store}, kText, std::string("alba"), 0.7f, uint64_t(1), false, 200,
                                         kLanguage);
    });
    const double speakWall = since(speakStart);
    const double audioSeconds = double(result.samples.size()) / PocketTtsConstants::sampleRate;
    std::printf("pocket_frames=%lld\npocket_audio_seconds=%.2f\npocket_wall_seconds=%.2f\n", (long long)result.frameCount,
                audioSeconds, speakWall);
    std::printf("pocket_rtfx=%.3f\n", audioSeconds / speakWall);

    // The generation loop again, each frame's products through sgemm right after the frame.
    auto loaded = quill::runBlocking([&]() -> asio::awaitable<brooksound::PocketTtsModelStore::Loaded> { co_return co_await store.snapshot(); });
    const auto constants = brooksound::PocketTtsModelStore::constants(loaded);
    auto voice = brooksound::PocketTtsConstantsLoader::loadVoice("alba", pack);
    auto prepared = S::prepareText(S::normalizeText(kText, kLanguage), false, kLanguage);
    auto embeddings = S::embedTokens(S::tokenize(prepared.text, *constants.tokenizer), constants);
    auto cond = brooksound::PocketTtsModelStore::condPrefill(loaded);
    auto cache = S::prefillKVCache(voice.audioPrompt, voice.promptLength, voice.cacheSnapshot, embeddings, constants.bosBeforeVoice,
                                   *cond, *loaded.condLayerKeys, cond.get(), loaded.condPrefillLayerKeys, true);
    auto stepModel = brooksound::PocketTtsModelStore::flowlmStep(loaded);
    auto flowModel = brooksound::PocketTtsModelStore::flowDecoder(loaded);
    auto mimiModel = brooksound::PocketTtsModelStore::mimiDecoder(loaded);
    auto bosEmb = S::bosEmbeddingInput(constants);
    S::MimiState mimiState;
    mimiState.tensors = S::loadMimiInitialState(*loaded.languageRoot, loaded.mimiKeys->stateShapes);
    brooksound::SeededRNG rng(1);
    std::atomic<bool> cancelled{false};
    Baseline baseline(frameProducts);
    double predictions = 0, blas = 0;
    int64_t frames = 0;
    auto frameStart = Clock::now();
    S::ChunkModels models{constants, *stepModel, *flowModel, *mimiModel, *loaded.flowlmLayerKeys, *loaded.mimiKeys, bosEmb, 0.7f};
    S::generateChunkFrames(
        models, cache, prepared.text, prepared.eosTailFrames, mimiState, rng, cancelled,
        [&](std::vector<float>, int64_t) {
            predictions += since(frameStart);
            blas += baseline.run(frameProducts);
            ++frames;
            frameStart = Clock::now();
        },
        "Bench chunk");
    std::printf("pocket_frame_prediction_ms=%.2f\npocket_frame_sgemm_ms=%.2f\n", predictions / double(frames) * 1e3,
                blas / double(frames) * 1e3);
    std::printf("pocket_vs_products=%.3f\n", blas / predictions);

    // One step against one copy of the caches it carries, best of five each.
    auto stepCache = S::prefillKVCache(voice.audioPrompt, voice.promptLength, voice.cacheSnapshot, embeddings,
                                       constants.bosBeforeVoice, *cond, *loaded.condLayerKeys, cond.get(),
                                       loaded.condPrefillLayerKeys, true);
    auto sequence = S::zeroedFloatArray({1, 1, PocketTtsConstants::latentDim});
    double bestStep = 1e9, bestStepProducts = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        S::flowLMStep(sequence, bosEmb, stepCache, *stepModel, *loaded.flowlmLayerKeys);
        bestStep = std::min(bestStep, since(start));
        bestStepProducts = std::min(bestStepProducts, baseline.run(stepProducts));
    }
    const size_t cacheFloats = size_t(2) * kCache * kHeads * kHeadDim;
    std::vector<std::vector<float>> from(kLayers, std::vector<float>(cacheFloats, 1.0f)), to(kLayers, std::vector<float>(cacheFloats, 0.0f));
    double bestCopy = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        for (int l = 0; l < kLayers; ++l) std::memcpy(to[size_t(l)].data(), from[size_t(l)].data(), cacheFloats * sizeof(float));
        bestCopy = std::min(bestCopy, since(start));
    }
    std::printf("pocket_step_ms=%.2f\npocket_cache_memcpy_ms=%.2f\n", bestStep * 1e3, bestCopy * 1e3);
    std::printf("pocket_cache_step_vs_memcpy=%.3f\n", bestStep / bestCopy);
    // What the step spends beside its products, in cache copies.
    std::printf("pocket_step_sgemm_ms=%.2f\npocket_step_beyond_products_vs_memcpy=%.3f\n", bestStepProducts * 1e3,
                (bestStep - bestStepProducts) / bestCopy);
    return 0;
}
