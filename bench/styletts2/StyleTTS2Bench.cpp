// Writes random-weight StyleTTS2 and Cadenza families (the inner widths are this program's choice and are printed
// with the weight counts), speaks 30 s of phonemes with each engine and prints:
//   styletts2_rtfx, cadenza_rtfx            audio seconds / wall seconds
//   styletts2_vs_products, cadenza_vs_products
//                                           seconds OpenBLAS sgemm needs for the same list of products (counted
//                                           while the models are written, run right after each call) / seconds of
//                                           the synthesis calls (host glue included, so the two frame expansions
//                                           of StyleTTS2 are in the list too; target >= 0.5)
//   styletts2_mel_vs_fft                    reference mel of 10 s / the bare 2048-point transforms of the same
//                                           frames (target <= 1.5)
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/TTS/Cadenza/CadenzaManager.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "Platform/Audio/FourierTransform.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;
using Clock = std::chrono::steady_clock;

// Widths (chosen here; only the models' inputs and outputs are given).
constexpr int kText = 512, kTextFfn = 1024, kTextLayers = 3;
constexpr int kBert = 768, kBertFfn = 3072, kBertLayers = 6;
constexpr int kRef = 512;
constexpr int kSampler = 1024, kSamplerSteps = 5;
constexpr int kProsody = 512, kProsodyFfn = 1024, kProsodyLayers = 2;
constexpr int kDecoder = 1024, kUpsample = 1024;
constexpr int kCadenzaWidth = 512, kCadenzaLayers = 4, kCadenzaDecoder = 768;

// Rows of a product: per token, per bucket slot, per frame, per doubled frame, once.
enum class Rows { tokens, bucket, frames, doubled, reference, once };
struct Product {
    Rows rows;
    int in, out;
};

std::mt19937 rng(20261218);

std::vector<float> randomValues(std::size_t n, float scale) {
    std::normal_distribution<float> d(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

std::string t3(int d) { return "tensor<fp32, [1, ?, " + std::to_string(d) + "]>"; }
std::string perm() { return "tensor<int32, [3]>([0, 2, 1])"; }

struct Model {
    MLProgramWriter w;
    std::string body;
    int n = 0;
    std::vector<Product>* products;
    double* weights;

    std::string name() { return "v" + std::to_string(n++); }
    std::string op(const std::string& type, const std::string& call, std::string y = "") {
        if (y.empty()) y = name();
        body += "        " + type + " " + y + " = " + call + "[name = string(\"" + y + "\")];\n";
        return y;
    }
    // x [1, ?, in] -> [1, ?, out]
    std::string linear(const std::string& x, Rows rows, int in, int out, float gain = 1.0f, float bias = 0.0f,
                       std::string y = "") {
        const std::string wt = name(), b = name();
        body += w.constBlob(wt, "fp32", {out, in}, randomValues(std::size_t(in) * out, gain / std::sqrt(float(in))));
        body += w.constBlob(b, "fp32", {out}, std::vector<float>(std::size_t(out), bias));
        products->push_back({rows, in, out});
        *weights += double(in) * out;
        return op(t3(out), "linear(x = " + x + ", weight = " + wt + ", bias = " + b + ")", y);
    }
    std::string blocks(std::string x, Rows rows, int d, int ffn, int count) {
        for (int i = 0; i < count; ++i) {
            auto h = op(t3(ffn), "gelu(x = " + linear(x, rows, d, ffn) + ", mode = string(\"TANH_APPROXIMATION\"))");
            x = op(t3(d), "add(x = " + x + ", y = " + linear(h, rows, ffn, d, 0.5f) + ")");
        }
        return x;
    }
    std::string transposed(const std::string& x, int d) {  // [1, ?, d] <-> [1, d, ?]
        return op("tensor<fp32, [1, " + std::to_string(d) + ", ?]>", "transpose(x = " + x + ", perm = " + perm() + ")");
    }
    void write(const fs::path& bundle, const std::string& params, const std::string& outputs) {
        w.setProgram(MLProgramWriter::program(params, body, outputs));
        w.write(bundle);
    }
};

void writeBert(const fs::path& bundle, int B, std::vector<Product>& products, double& weights) {
    Model m{{}, {}, 0, &products, &weights};
    const std::string e = m.name();
    m.body += m.w.constBlob(e, "fp32", {178, kBert}, randomValues(178 * kBert, 1.0f));
    auto x = m.op(t3(kBert), "gather(x = " + e + ", indices = tokens, axis = int32(0))");
    x = m.blocks(x, Rows::bucket, kBert, kBertFfn, kBertLayers);
    m.op(t3(kBert), "identity(x = " + x + ")", "bert_dur");
    auto d = m.linear(x, Rows::bucket, kBert, kProsody);
    m.op("tensor<fp32, [1, 512, ?]>", "transpose(x = " + d + ", perm = " + perm() + ")", "d_en");
    const std::string b = std::to_string(B);
    m.write(bundle, "tensor<int32, [1, " + b + "]> tokens, tensor<int32, [1, " + b + "]> attention_mask",
            "bert_dur, d_en");
}

void writeSampler(const fs::path& bundle, int B, std::vector<Product>& products, double& weights) {
    Model m{{}, {}, 0, &products, &weights};
    auto pooled = m.op("tensor<fp32, [1, 1, 768]>", "reduce_mean(x = embedding, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))");
    auto feat = m.op("tensor<fp32, [1, 1, 256]>", "reshape(x = features, shape = tensor<int32, [3]>([1, 1, 256]))");
    auto x = m.op("tensor<fp32, [1, 1, 256]>", "identity(x = noise_init)");
    for (int step = 0; step < kSamplerSteps; ++step) {
        auto in = m.op("tensor<fp32, [1, 1, 1280]>", "concat(values = (" + x + ", " + feat + ", " + pooled + "), axis = int32(2), interleave = bool(false))");
        auto h = m.op(t3(kSampler), "silu(x = " + m.linear(in, Rows::once, 1280, kSampler) + ")");
        auto delta = m.linear(h, Rows::once, kSampler, 256, 0.3f);
        x = m.op("tensor<fp32, [1, 1, 256]>", "sub(x = " + x + ", y = " + delta + ")");
    }
    m.op("tensor<fp32, [1, 256]>", "reshape(x = " + x + ", shape = tensor<int32, [2]>([1, 256]))", "s_pred");
    m.write(bundle,
            "tensor<fp32, [1, 1, 256]> noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux, tensor<fp32, [1, " +
                std::to_string(B) + ", 768]> embedding, tensor<fp32, [1, 256]> features",
            "s_pred");
}

std::vector<Product> writeStyleFamily(const fs::path& repo, double& weights, std::map<int, std::vector<Product>>& buckets) {
    std::vector<Product> products;
    {
        Model m{{}, {}, 0, &products, &weights};
        const std::string e = m.name();
        m.body += m.w.constBlob(e, "fp32", {178, kText}, randomValues(178 * kText, 1.0f));
        auto x = m.op(t3(kText), "gather(x = " + e + ", indices = tokens, axis = int32(0))");
        x = m.blocks(x, Rows::tokens, kText, kTextFfn, kTextLayers);
        m.op("tensor<fp32, [1, 512, ?]>", "transpose(x = " + x + ", perm = " + perm() + ")", "t_en");
        m.write(repo / "text_encoder_fp16.mlmodelc",
                "tensor<int32, [1, ?]> tokens, tensor<int32, [1]> input_lengths, tensor<fp32, [1, ?]> text_mask", "t_en");
    }
    {
        Model m{{}, {}, 0, &products, &weights};
        auto x = m.op("tensor<fp32, [1, 80, ?]>", "reshape(x = mel, shape = tensor<int32, [3]>([1, 80, -1]))");
        x = m.op(t3(80), "transpose(x = " + x + ", perm = " + perm() + ")");
        x = m.op(t3(kRef), "gelu(x = " + m.linear(x, Rows::reference, 80, kRef) + ", mode = string(\"TANH_APPROXIMATION\"))");
        x = m.linear(x, Rows::reference, kRef, 256);
        x = m.op("tensor<fp32, [1, 256]>", "reduce_mean(x = " + x + ", axes = tensor<int32, [1]>([1]), keep_dims = bool(false))", "ref_s");
        m.write(repo / "ref_encoder_fp16.mlmodelc", "tensor<fp32, [1, 1, 80, ?]> mel", "ref_s");
    }
    {
        Model m{{}, {}, 0, &products, &weights};
        auto x = m.op(t3(kProsody), "transpose(x = d_en, perm = " + perm() + ")");
        x = m.blocks(x, Rows::tokens, kProsody, kProsodyFfn, 1);
        m.op(t3(kProsody), "identity(x = " + x + ")", "d");
        // 50 classes whose sigmoids sum to about 6 frames per token.
        m.linear(x, Rows::tokens, kProsody, 50, 0.2f, -2.0f, "duration_logits");
        m.write(repo / "duration_predictor_fp16.mlmodelc",
                "tensor<fp32, [1, 512, ?]> d_en, tensor<fp32, [1, 128]> s, tensor<fp32, [1, ?]> text_mask",
                "d, duration_logits");
    }
    {
        Model m{{}, {}, 0, &products, &weights};
        auto x = m.op(t3(kProsody), "transpose(x = en, perm = " + perm() + ")");
        x = m.blocks(x, Rows::frames, kProsody, kProsodyFfn, kProsodyLayers);
        auto f = m.linear(x, Rows::frames, kProsody, 2, 0.1f);
        auto p = m.op("tensor<fp32, [1, ?, 1]>", "slice_by_size(x = " + f + ", begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>([1, -1, 1]))");
        auto e = m.op("tensor<fp32, [1, ?, 1]>", "slice_by_size(x = " + f + ", begin = tensor<int32, [3]>([0, 0, 1]), size = tensor<int32, [3]>([1, -1, 1]))");
        auto p2 = m.op("tensor<fp32, [1, ?]>", "reshape(x = " + p + ", shape = tensor<int32, [2]>([1, -1]))");
        m.op("tensor<fp32, [1, ?]>", "concat(values = (" + p2 + ", " + p2 + "), axis = int32(1), interleave = bool(true))", "F0_pred");
        auto e2 = m.op("tensor<fp32, [1, ?]>", "reshape(x = " + e + ", shape = tensor<int32, [2]>([1, -1]))");
        m.op("tensor<fp32, [1, ?]>", "concat(values = (" + e2 + ", " + e2 + "), axis = int32(1), interleave = bool(true))", "N_pred");
        auto s = m.op("tensor<fp32, [1, 1, ?]>", "reshape(x = " + p2 + ", shape = tensor<int32, [3]>([1, 1, -1]))");
        m.op("tensor<fp32, [1, 1, ?]>", "tile(x = " + s + ", reps = tensor<int32, [3]>([1, 1, 300]))", "har_source");
        m.write(repo / "fused_f0n_har_source.mlmodelc", "tensor<fp32, [1, 512, ?]> en, tensor<fp32, [1, 128]> s",
                "F0_pred, N_pred, har_source");
    }
    {
        Model m{{}, {}, 0, &products, &weights};
        auto x = m.op(t3(kText), "transpose(x = asr, perm = " + perm() + ")");
        x = m.op(t3(kDecoder), "gelu(x = " + m.linear(x, Rows::frames, kText, kDecoder) + ", mode = string(\"TANH_APPROXIMATION\"))");
        x = m.op(t3(512), "reshape(x = " + x + ", shape = tensor<int32, [3]>([1, -1, 512]))");
        m.op("tensor<fp32, [1, 512, ?]>", "transpose(x = " + x + ", perm = " + perm() + ")", "x_pre");
        m.write(repo / "decoder_pre_fp16.mlmodelc",
                "tensor<fp32, [1, 512, ?]> asr, tensor<fp32, [1, ?]> f0_pred, tensor<fp32, [1, ?]> n_pred, "
                "tensor<fp32, [1, 128]> ref",
                "x_pre");
    }
    {
        Model m{{}, {}, 0, &products, &weights};
        auto x = m.op(t3(512), "transpose(x = x_pre, perm = " + perm() + ")");
        x = m.op(t3(kUpsample), "gelu(x = " + m.linear(x, Rows::doubled, 512, kUpsample) + ", mode = string(\"TANH_APPROXIMATION\"))");
        x = m.op(t3(150), "tanh(x = " + m.linear(x, Rows::doubled, kUpsample, 150, 0.5f) + ")");
        m.op("tensor<fp32, [1, ?]>", "reshape(x = " + x + ", shape = tensor<int32, [2]>([1, -1]))", "waveform");
        m.write(repo / "decoder_upsample_fp16.mlmodelc",
                "tensor<fp32, [1, 512, ?]> x_pre, tensor<fp32, [1, 128]> ref, tensor<fp32, [1, 1, ?]> har_source",
                "waveform");
    }
    for (int B : {57, 64, 128, 256}) {
        std::vector<Product> own;
        double ignored = 0;
        const std::string suffix = B == 57 ? "" : "_t" + std::to_string(B);
        writeBert(repo / ("bert_fp16" + suffix + ".mlmodelc"), B, own, B == 57 ? weights : ignored);
        writeSampler(repo / ("fused_diffusion_sampler_fp16" + suffix + ".mlmodelc"), B, own, B == 57 ? weights : ignored);
        buckets[B] = own;
    }
    return products;
}

std::vector<Product> writeCadenza(const fs::path& repo, int C, double& weights, std::map<int, std::vector<Product>>& buckets) {
    std::vector<Product> products;
    {
        Model m{{}, {}, 0, &products, &weights};
        const std::string e = m.name();
        m.body += m.w.constBlob(e, "fp32", {178, kCadenzaWidth}, randomValues(178 * kCadenzaWidth, 1.0f));
        auto x = m.op("tensor<fp32, [1, 512, " + std::to_string(kCadenzaWidth) + "]>", "gather(x = " + e + ", indices = tokens, axis = int32(0))");
        x = m.blocks(x, Rows::tokens, kCadenzaWidth, 2 * kCadenzaWidth, kCadenzaLayers);
        auto mp = m.linear(x, Rows::tokens, kCadenzaWidth, C, 0.3f);
        auto ls = m.linear(x, Rows::tokens, kCadenzaWidth, C, 0.1f, -2.0f);
        m.op("tensor<fp32, [1, " + std::to_string(C) + ", 512]>", "transpose(x = " + mp + ", perm = " + perm() + ")", "m_p");
        m.op("tensor<fp32, [1, " + std::to_string(C) + ", 512]>", "transpose(x = " + ls + ", perm = " + perm() + ")", "logs_p");
        // About 1.6 frames: ceil gives 2 per id.
        auto w = m.linear(x, Rows::tokens, kCadenzaWidth, 1, 0.01f, 0.47f);
        m.op("tensor<fp32, [1, 512]>", "reshape(x = " + w + ", shape = tensor<int32, [2]>([1, 512]))", "logw");
        m.write(repo / "encoder.mlmodelc", "tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask",
                "m_p, logs_p, logw");
    }
    for (int T : brooksound::ModelNames::Cadenza::capacities) {
        std::vector<Product> own;
        double ignored = 0;
        Model m{{}, {}, 0, &own, T == 1024 ? &weights : &ignored};
        auto x = m.op(t3(C), "transpose(x = z_p, perm = " + perm() + ")");
        x = m.op(t3(kCadenzaDecoder), "gelu(x = " + m.linear(x, Rows::frames, C, kCadenzaDecoder) + ", mode = string(\"TANH_APPROXIMATION\"))");
        x = m.blocks(x, Rows::frames, kCadenzaDecoder, 2 * kCadenzaDecoder, 2);
        x = m.op(t3(256), "tanh(x = " + m.linear(x, Rows::frames, kCadenzaDecoder, 256, 0.5f) + ")");
        m.op("tensor<fp32, [1, ?]>", "reshape(x = " + x + ", shape = tensor<int32, [2]>([1, -1]))", "audio");
        const std::string c = std::to_string(C), t = std::to_string(T);
        m.write(repo / brooksound::ModelNames::Cadenza::synthesizerFileName(T),
                "tensor<fp32, [1, " + c + ", " + t + "]> z_p, tensor<fp32, [1, 1, " + t + "]> y_mask", "audio");
        buckets[T] = own;
    }
    return products;
}

// OpenBLAS time for one call's products (row counts known after the call).
double productSeconds(const std::vector<Product>& products, int tokens, int bucket, int frames, int reference = 1) {
    double seconds = 0;
    for (const auto& p : products) {
        int rows = 1;
        switch (p.rows) {
        case Rows::tokens: rows = tokens; break;
        case Rows::bucket: rows = bucket; break;
        case Rows::frames: rows = frames; break;
        case Rows::doubled: rows = 2 * frames; break;
        case Rows::reference: rows = reference; break;
        case Rows::once: rows = 1; break;
        }
        std::vector<float> a(std::size_t(rows) * p.in, 0.5f), b(std::size_t(p.in) * p.out, 0.25f),
            c(std::size_t(rows) * p.out);
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, p.out, p.in, 1.0f, a.data(), p.in, b.data(), p.in,
                    0.0f, c.data(), p.out);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

// The synthesizer's own two frame expansions: [512, T] x [T, F] each.
double expansionSeconds(int tokens, int frames) {
    std::vector<float> a(std::size_t(512) * tokens, 0.5f), b(std::size_t(tokens) * frames, 1.0f),
        c(std::size_t(512) * frames);
    const auto start = Clock::now();
    for (int i = 0; i < 2; ++i) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 512, frames, tokens, 1.0f, a.data(), tokens, b.data(),
                    frames, 0.0f, c.data(), frames);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string randomPhonemes(std::size_t symbols) {
    const std::vector<std::string> pool{"h", "ə", "l", "ˈ", "o", "ʊ", "w", "ɜ", "d", "k", "æ", "t", "s", "ɪ", "n", "ŋ"};
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < symbols; ++i) out += (i % 7 == 6) ? std::string(" ") : pool[pick(rng)];
    return out;
}

template <typename F>
auto blocking(F f) {
    return quill::runBlocking([&]() -> decltype(f()) { co_return co_await f(); });
}

}  // namespace

int main() {
    quill::testing::TempDir work("/tmp/wt-tts-bench-");
    const fs::path root = work.path();

    // StyleTTS2.
    double styleWeights = 0;
    std::map<int, std::vector<Product>> styleBuckets;
    const auto styleProducts = writeStyleFamily(root / "styletts2", styleWeights, styleBuckets);
    std::printf("styletts2_weights_m=%.1f\n", styleWeights / 1e6);
    std::printf("styletts2_widths=text %d ffn %d x%d, bert %d ffn %d x%d, ref %d, sampler %d x%d steps, prosody %d "
                "ffn %d x%d, decoder %d, upsample %d\n",
                kText, kTextFfn, kTextLayers, kBert, kBertFfn, kBertLayers, kRef, kSampler, kSamplerSteps, kProsody,
                kProsodyFfn, kProsodyLayers, kDecoder, kUpsample);
    auto store = std::make_shared<brooksound::StyleTTS2ModelStore>(root, quill::ml::MLComputeUnits::cpuOnly);
    blocking([&] { return store->loadIfNeeded(); });
    brooksound::StyleTTS2Synthesizer synthesizer(store);
    std::vector<float> referenceAudio(24000 * 3);
    for (std::size_t i = 0; i < referenceAudio.size(); ++i) referenceAudio[i] = 0.3f * std::sin(float(i) * 0.05f);
    const auto [mel, melFrames] = brooksound::StyleTTS2MelExtractor().extract(referenceAudio);
    {
        auto warm = brooksound::StyleTTS2TextCleaner::encode("həlˈoʊ", true);
        blocking([&] { return synthesizer.synthesize(warm, mel, melFrames, 1, 0.3f, 0.7f); });
    }
    double audio = 0, wall = 0, blas = 0;
    int chunkIndex = 0;
    while (audio < 30.0) {
        const auto chunks = brooksound::splitTextIntoChunks(randomPhonemes(400), 255, brooksound::sentenceBreakCharacters(), false);
        for (const auto& chunk : chunks) {
            auto ids = brooksound::StyleTTS2TextCleaner::encode(chunk, true);
            const int T = int(ids.size());
            const int B = brooksound::StyleTTS2Synthesizer::tokenBucket(T);
            const auto start = Clock::now();
            const auto samples = blocking([&] { return synthesizer.synthesize(ids, mel, melFrames, std::uint64_t(++chunkIndex), 0.3f, 0.7f); });
            wall += std::chrono::duration<double>(Clock::now() - start).count();
            const int F = int((samples.size() + 50) / 300);
            audio += double(samples.size()) / 24000.0;
            blas += productSeconds(styleProducts, T, B, F, melFrames) + productSeconds(styleBuckets[B], T, B, F) +
                    expansionSeconds(T, F);
        }
    }
    std::printf("styletts2_audio_seconds=%.2f\n", audio);
    std::printf("styletts2_wall_seconds=%.3f\n", wall);
    std::printf("styletts2_blas_seconds=%.3f\n", blas);
    std::printf("styletts2_rtfx=%.2f\n", audio / wall);
    std::printf("styletts2_vs_products=%.3f\n", blas / wall);

    // Cadenza micro.
    double cadenzaWeights = 0;
    std::map<int, std::vector<Product>> cadenzaBuckets;
    const int C = brooksound::CadenzaConstants::latentChannels(brooksound::CadenzaVariant::micro);
    const auto encoderProducts = writeCadenza(root / "cadenza-v2-coreml/micro", C, cadenzaWeights, cadenzaBuckets);
    std::printf("cadenza_weights_m=%.1f\n", cadenzaWeights / 1e6);
    std::printf("cadenza_widths=encoder %d ffn %d x%d, latent %d, decoder %d ffn %d x2, hop 256\n", kCadenzaWidth,
                2 * kCadenzaWidth, kCadenzaLayers, C, kCadenzaDecoder, 2 * kCadenzaDecoder);
    auto cadenzaStore = std::make_shared<brooksound::CadenzaModelStore>(brooksound::CadenzaVariant::micro, root,
                                                                       quill::ml::MLComputeUnits::cpuOnly);
    blocking([&] { return cadenzaStore->loadIfNeeded(); });
    const brooksound::CadenzaSynthesizer cadenza{cadenzaStore, brooksound::CadenzaVariant::micro};
    {
        auto warm = brooksound::CadenzaManager::interleaveBlanks(brooksound::CadenzaManager::tokenize("həlˈoʊ"));
        blocking([&] { return cadenza.synthesize(warm, 0.667f, 1.0f, 1); });
    }
    audio = wall = blas = 0;
    while (audio < 30.0) {
        const auto chunks = brooksound::splitTextIntoChunks(randomPhonemes(700), 240, brooksound::sentenceBreakCharacters(), false);
        for (const auto& chunk : chunks) {
            auto ids = brooksound::CadenzaManager::interleaveBlanks(brooksound::CadenzaManager::tokenize(chunk));
            const auto start = Clock::now();
            const auto samples = blocking([&] { return cadenza.synthesize(ids, 0.667f, 1.0f, std::uint64_t(++chunkIndex)); });
            wall += std::chrono::duration<double>(Clock::now() - start).count();
            const int frames = int(samples.size() / 256);
            const int bucket = brooksound::CadenzaModelStore::bucket(frames);
            audio += double(samples.size()) / 24000.0;
            blas += productSeconds(encoderProducts, 512, 0, 0) + productSeconds(cadenzaBuckets[bucket], 0, 0, bucket);
        }
    }
    std::printf("cadenza_audio_seconds=%.2f\n", audio);
    std::printf("cadenza_wall_seconds=%.3f\n", wall);
    std::printf("cadenza_blas_seconds=%.3f\n", blas);
    std::printf("cadenza_rtfx=%.2f\n", audio / wall);
    std::printf("cadenza_vs_products=%.3f\n", blas / wall);

    // Reference mel of 10 s against the bare transforms of its frames.
    std::vector<float> tenSeconds(240000);
    for (std::size_t i = 0; i < tenSeconds.size(); ++i) tenSeconds[i] = 0.3f * std::sin(float(i) * 0.013f);
    const brooksound::StyleTTS2MelExtractor extractor;
    double bestMel = 1e9, bestFft = 1e9;
    int frames = 0;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        frames = extractor.extract(tenSeconds).second;
        bestMel = std::min(bestMel, std::chrono::duration<double>(Clock::now() - start).count());
        auto dft = quill::audio::ForwardDFT::make(2048);
        const auto padded = brooksound::StyleTTS2MelExtractor::reflectPad(tenSeconds, 1024);
        std::vector<float> zeros(2048, 0.0f), re(2048), im(2048);
        float sink = 0;
        start = Clock::now();
        for (int t = 0; t < frames; ++t) {
            dft->execute(padded.data() + std::size_t(t) * 300, zeros.data(), re.data(), im.data());
            sink += re[1];
        }
        bestFft = std::min(bestFft, std::chrono::duration<double>(Clock::now() - start).count());
        if (std::isnan(sink)) std::printf("transform check failed\n");
    }
    std::printf("styletts2_mel_frames=%d\n", frames);
    std::printf("styletts2_mel_ms=%.3f\n", bestMel * 1000);
    std::printf("styletts2_fft_ms=%.3f\n", bestFft * 1000);
    std::printf("styletts2_mel_vs_fft=%.2f\n", bestMel / bestFft);
    return 0;
}
