// Writes a random-weight seven-stage Kokoro family (about 82 M weights; the inner widths are this program's
// choice and are printed), speaks 30 s of phonemes through the manager and prints:
//   kokoro_rtfx            audio seconds / wall seconds
//   kokoro_vs_products     seconds OpenBLAS sgemm needs for the same products / seconds of the seven predictions
//                          (target >= 0.5)
//   kokoro_glue_vs_memcpy  host time spent on input tensors, conversions and copies between stages for one
//                          510-token chunk of 2000 frames / time to memcpy the bytes the synthesizer moves
//                          (target <= 3.0); kokoro_outside_predictions_ms adds the hops between tasks
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneManager.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;
using Clock = std::chrono::steady_clock;

// Inner widths (chosen here; only the stages' inputs and outputs are given).
constexpr int kHidden = 768, kAlbertFfn = 3072, kAlbertLayers = 12;
constexpr int kText = 512, kTextFfn = 1024, kTextLayers = 3;
constexpr int kProsodyFfn = 1024, kProsodyLayers = 2;
constexpr int kSource = 64;
constexpr int kVocoder = 512, kVocoderFfn = 2048, kVocoderLayers = 9;
constexpr int kHop = 300;  // samples per frame
constexpr int kVocabulary = 64;

enum class Rows { tokens, frames };
struct Product {
    Rows rows;
    int in, out;
};

std::mt19937 rng(20261217);

std::vector<float> randomValues(size_t n, float scale) {
    std::normal_distribution<float> d(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

struct Stage {
    MLProgramWriter w;
    std::string body;
    int n = 0;
    std::vector<Product>* products;
    double weights = 0;

    std::string name() { return "v" + std::to_string(n++); }
    std::string op(const std::string& type, const std::string& call) {
        std::string y = name();
        body += "        " + type + " " + y + " = " + call + "[name = string(\"" + y + "\")];\n";
        return y;
    }
    std::string named(const std::string& type, const std::string& y, const std::string& call) {
        body += "        " + type + " " + y + " = " + call + "[name = string(\"" + y + "\")];\n";
        return y;
    }
    // x [1, ?, in] -> [1, ?, out]
    std::string linear(const std::string& x, Rows rows, int in, int out, float gain = 1.0f) {
        const std::string wt = name(), b = name();
        body += w.constBlob(wt, "fp16", {out, in}, randomValues(size_t(in) * out, gain / std::sqrt(float(in))));
        body += w.constBlob(b, "fp16", {out}, std::vector<float>(size_t(out), 0.0f));
        products->push_back({rows, in, out});
        weights += double(in) * out;
        return op("tensor<fp32, [1, ?, " + std::to_string(out) + "]>",
                  "linear(x = " + x + ", weight = " + wt + ", bias = " + b + ")");
    }
    // Residual feed-forward blocks at width d.
    std::string blocks(std::string x, Rows rows, int d, int ffn, int count) {
        const std::string type = "tensor<fp32, [1, ?, " + std::to_string(d) + "]>";
        for (int i = 0; i < count; ++i) {
            auto h = linear(x, rows, d, ffn);
            h = op("tensor<fp32, [1, ?, " + std::to_string(ffn) + "]>", "gelu(x = " + h + ", mode = string(\"EXACT\"))");
            auto y = linear(h, rows, ffn, d, 0.5f);
            x = op(type, "add(x = " + x + ", y = " + y + ")");
        }
        return x;
    }
    std::string toFloat(const std::string& x, const std::string& type) {
        return op(type, "cast(x = " + x + ", dtype = string(\"fp32\"))");
    }
    void write(const fs::path& bundle, const std::string& params, const std::string& outputs, bool tokenSchema) {
        const std::string marker =
            " [FlexibleShapeInformation = tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>"
            "(((\"DefaultShapes\", {{\"input_ids\", [1, 1]}}), (\"RangeDims\", {{\"input_ids\", [[1, 1], [1, 512]]}})))]";
        std::string program = MLProgramWriter::program(params, body, outputs);
        program.insert(program.find(") {\n") + 1, marker);
        w.setProgram(program);
        if (tokenSchema) {
            w.setMetadata(nlohmann::json::array({{{"inputSchema", nlohmann::json::array({
                {{"name", "input_ids"}, {"shape", "[1, 1]"}, {"shapeRange", "[[1, 1], [1, 512]]"}},
                {{"name", "attention_mask"}, {"shape", "[1, 1]"}, {"shapeRange", "[[1, 1], [1, 512]]"}}})}}}));
        }
        w.write(bundle);
    }
};

std::string t3(int d) { return "tensor<fp32, [1, ?, " + std::to_string(d) + "]>"; }

// Frames per token id: 3-8 by id (the head adds less than half a frame, so rounding keeps the table's value).
int framesOf(int id) { return 3 + id % 6; }

double writeFamily(const fs::path& folder, std::vector<Product>& products) {
    double total = 0;
    {  // albert
        Stage s;
        s.products = &products;
        std::string e = s.name();
        s.body += s.w.constBlob(e, "fp16", {kVocabulary, 128}, randomValues(size_t(kVocabulary) * 128, 1.0f));
        auto x = s.op(t3(128), "gather(x = " + e + ", indices = input_ids, axis = int32(0))");
        x = s.linear(x, Rows::tokens, 128, kHidden);
        x = s.blocks(x, Rows::tokens, kHidden, kAlbertFfn, kAlbertLayers);
        s.named("tensor<fp16, [1, ?, 768]>", "bert_dur", "cast(x = " + x + ", dtype = string(\"fp16\"))");
        s.write(folder / "KokoroAlbert.mlmodelc", "tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask",
                "bert_dur", true);
        total += s.weights;
    }
    {  // postAlbert: text encoder, duration head shaped to 3-8 frames
        Stage s;
        s.products = &products;
        auto x = s.toFloat("bert_dur", t3(kHidden));
        x = s.linear(x, Rows::tokens, kHidden, kText);
        x = s.blocks(x, Rows::tokens, kText, kTextFfn, kTextLayers);
        auto head = s.linear(x, Rows::tokens, kText, 1, 0.1f);
        auto squeezed = s.op("tensor<fp32, [1, ?]>", "squeeze(x = " + head + ", axes = tensor<int32, [1]>([2]))");
        auto bounded = s.op("tensor<fp32, [1, ?]>", "tanh(x = " + squeezed + ")");
        auto small = s.op("tensor<fp32, [1, ?]>", "mul(x = " + bounded + ", y = fp32(0.4))");
        std::vector<float> table(kVocabulary);
        for (int i = 0; i < kVocabulary; ++i) table[size_t(i)] = float(framesOf(i));
        std::string t = s.name();
        s.body += s.w.constBlob(t, "fp32", {kVocabulary}, table);
        auto base = s.op("tensor<fp32, [1, ?]>", "gather(x = " + t + ", indices = input_ids, axis = int32(0))");
        s.named("tensor<fp32, [1, ?]>", "duration", "add(x = " + base + ", y = " + small + ")");
        s.named("tensor<fp16, [1, ?, 512]>", "d", "cast(x = " + x + ", dtype = string(\"fp16\"))");
        auto tr = s.op("tensor<fp32, [1, 512, ?]>", "transpose(x = " + x + ", perm = tensor<int32, [3]>([0, 2, 1]))");
        s.named("tensor<fp16, [1, 512, ?]>", "t_en", "cast(x = " + tr + ", dtype = string(\"fp16\"))");
        s.write(folder / "KokoroPostAlbert.mlmodelc",
                "tensor<fp16, [1, ?, 768]> bert_dur, tensor<int32, [1, ?]> input_ids, tensor<fp16, [1, 128]> style_s, "
                "tensor<fp16, [1]> speed, tensor<int32, [1, ?]> attention_mask",
                "duration, d, t_en", true);
        total += s.weights;
    }
    {  // alignment: token features spread over their frames
        Stage s;
        s.products = &products;
        auto pd = s.op("tensor<fp32, [1, ?]>", "cast(x = pred_dur, dtype = string(\"fp32\"))");
        auto ends = s.op("tensor<fp32, [1, ?]>", "cumsum(x = " + pd + ", axis = int32(1), exclusive = bool(false), reverse = bool(false))");
        auto starts = s.op("tensor<fp32, [1, ?]>", "sub(x = " + ends + ", y = " + pd + ")");
        auto total = s.op("tensor<int32, []>", "reduce_sum(x = pred_dur, axes = tensor<int32, [2]>([0, 1]), keep_dims = bool(false))");
        auto idx = s.op("tensor<int32, [?]>", "range_1d(end = " + total + ", start = int32(0), step = int32(1))");
        auto f = s.op("tensor<fp32, [?]>", "cast(x = " + idx + ", dtype = string(\"fp32\"))");
        auto f2 = s.op("tensor<fp32, [1, ?]>", "expand_dims(x = " + f + ", axes = tensor<int32, [1]>([0]))");
        auto s2 = s.op("tensor<fp32, [?, 1]>", "reshape(x = " + starts + ", shape = tensor<int32, [2]>([-1, 1]))");
        auto e2 = s.op("tensor<fp32, [?, 1]>", "reshape(x = " + ends + ", shape = tensor<int32, [2]>([-1, 1]))");
        auto after = s.op("tensor<fp32, [?, ?]>", "sub(x = " + f2 + ", y = " + s2 + ")");
        auto afterOne = s.op("tensor<fp32, [?, ?]>", "add(x = " + after + ", y = fp32(1))");
        auto ge = s.op("tensor<fp32, [?, ?]>", "clip(x = " + afterOne + ", alpha = fp32(0), beta = fp32(1))");
        auto before = s.op("tensor<fp32, [?, ?]>", "sub(x = " + e2 + ", y = " + f2 + ")");
        auto lt = s.op("tensor<fp32, [?, ?]>", "clip(x = " + before + ", alpha = fp32(0), beta = fp32(1))");
        auto mask = s.op("tensor<fp32, [?, ?]>", "mul(x = " + ge + ", y = " + lt + ")");
        auto text = s.toFloat("t_en", "tensor<fp32, [1, 512, ?]>");
        auto en = s.op("tensor<fp32, [1, 512, ?]>", "matmul(x = " + text + ", y = " + mask + ")");
        products.push_back({Rows::frames, -1, kText});  // [512, N] x [N, F]
        s.named("tensor<fp16, [1, 512, ?]>", "en", "cast(x = " + en + ", dtype = string(\"fp16\"))");
        auto enT = s.op(t3(kText), "transpose(x = " + en + ", perm = tensor<int32, [3]>([0, 2, 1]))");
        auto a = s.linear(enT, Rows::frames, kText, kVocoder);
        s.named("tensor<fp16, [1, ?, 512]>", "asr", "cast(x = " + a + ", dtype = string(\"fp16\"))");
        s.write(folder / "KokoroAlignment.mlmodelc",
                "tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, 512]> d, tensor<fp16, [1, 512, ?]> t_en", "en, asr",
                false);
        total += s.weights;
    }
    {  // prosody: F0 and energy per frame
        Stage s;
        s.products = &products;
        auto x = s.toFloat("en", "tensor<fp32, [1, 512, ?]>");
        x = s.op(t3(kText), "transpose(x = " + x + ", perm = tensor<int32, [3]>([0, 2, 1]))");
        x = s.blocks(x, Rows::frames, kText, kProsodyFfn, kProsodyLayers);
        auto f0 = s.linear(x, Rows::frames, kText, 1, 0.1f);
        auto nn = s.linear(x, Rows::frames, kText, 1, 0.1f);
        auto f0s = s.op("tensor<fp32, [1, ?]>", "squeeze(x = " + f0 + ", axes = tensor<int32, [1]>([2]))");
        auto ns = s.op("tensor<fp32, [1, ?]>", "squeeze(x = " + nn + ", axes = tensor<int32, [1]>([2]))");
        s.named("tensor<fp16, [1, ?]>", "F0", "cast(x = " + f0s + ", dtype = string(\"fp16\"))");
        s.named("tensor<fp16, [1, ?]>", "N", "cast(x = " + ns + ", dtype = string(\"fp16\"))");
        s.write(folder / "KokoroProsody_v2.mlmodelc", "tensor<fp16, [1, 512, ?]> en, tensor<fp16, [1, 128]> style_s",
                "F0, N", false);
        total += s.weights;
    }
    {  // noise: harmonic sources from F0
        Stage s;
        s.products = &products;
        auto f = s.op("tensor<fp32, [1, ?, 1]>", "expand_dims(x = F0_curve, axes = tensor<int32, [1]>([2]))");
        auto h = s.linear(f, Rows::frames, 1, kSource);
        auto x0 = s.op(t3(kSource), "sin(x = " + h + ")");
        s.named(t3(kSource), "x_source_0", "identity(x = " + x0 + ")");
        auto x1 = s.linear(x0, Rows::frames, kSource, kSource);
        s.named(t3(kSource), "x_source_1", "tanh(x = " + x1 + ")");
        s.write(folder / "KokoroNoise_v2.mlmodelc", "tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre",
                "x_source_0, x_source_1", false);
        total += s.weights;
    }
    {  // vocoder: frames to samples
        Stage s;
        s.products = &products;
        auto a = s.toFloat("asr", t3(kVocoder));
        auto src = s.toFloat("x_source_1", t3(kSource));
        auto srcUp = s.linear(src, Rows::frames, kSource, kVocoder);
        auto x = s.op(t3(kVocoder), "add(x = " + a + ", y = " + srcUp + ")");
        x = s.blocks(x, Rows::frames, kVocoder, kVocoderFfn, kVocoderLayers);
        auto out = s.linear(x, Rows::frames, kVocoder, kHop, 0.2f);
        s.named("tensor<fp16, [1, 1, ?]>", "x_pre",
                "cast(x = " + s.op("tensor<fp32, [1, 1, ?]>", "reshape(x = " + out + ", shape = tensor<int32, [3]>([1, 1, -1]))") +
                    ", dtype = string(\"fp16\"))");
        s.write(folder / "KokoroVocoder.mlmodelc",
                "tensor<fp16, [1, ?, 512]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                "tensor<fp16, [1, ?, 64]> x_source_0, tensor<fp16, [1, ?, 64]> x_source_1, tensor<fp16, [1, 128]> style_timbre",
                "x_pre", false);
        total += s.weights;
    }
    {  // tail: one frame of samples at a time
        Stage s;
        s.products = &products;
        auto x = s.op(t3(kHop), "reshape(x = x_pre, shape = tensor<int32, [3]>([1, -1, 300]))");
        auto y = s.linear(x, Rows::frames, kHop, kHop, 0.5f);
        auto t = s.op(t3(kHop), "tanh(x = " + y + ")");
        s.named("tensor<fp32, [1, 1, ?]>", "audio", "reshape(x = " + t + ", shape = tensor<int32, [3]>([1, 1, -1]))");
        s.write(folder / "KokoroTail_v2.mlmodelc", "tensor<fp32, [1, 1, ?]> x_pre", "audio", false);
        total += s.weights;
    }
    return total;
}

// The same products through OpenBLAS for a chunk of `tokens` ids and `frames` frames.
double productSeconds(const std::vector<Product>& products, int tokens, int frames) {
    static std::vector<float> a, b, c;
    double seconds = 0;
    for (const auto& p : products) {
        int m = p.rows == Rows::tokens ? tokens : frames, k = p.in, n = p.out;
        if (p.in < 0) m = kText, k = tokens, n = frames;  // the alignment's [512, N] x [N, F]
        a.assign(size_t(m) * k, 0.01f);
        b.assign(size_t(k) * n, 0.02f);
        c.assign(size_t(m) * n, 0.0f);
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

std::string phonemesFor(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += char('a' + id - 1);
    return out;
}

}  // namespace

int main() {
    quill::testing::TempDir dir("/tmp/wt-tts-bench-");
    const fs::path root = dir.path() / "Models";
    const fs::path repository = root / "kokoro-82m-coreml/ANE";
    std::vector<Product> products;
    const double weights = writeFamily(repository, products);
    nlohmann::json vocab = nlohmann::json::object();
    for (int i = 1; i <= 26; ++i) vocab[std::string(1, char('a' + i - 1))] = i;
    std::ofstream(repository / "vocab.json") << vocab.dump();
    std::vector<std::uint8_t> voice;
    for (float v : randomValues(510 * 256, 0.3f)) brooksound::mandarin::appendF32LE(voice, v);
    std::ofstream(repository / "af_heart.bin", std::ios::binary).write(reinterpret_cast<const char*>(voice.data()),
                                                                         std::streamsize(voice.size()));
    std::printf("kokoro_weights_m=%.1f\n", weights / 1e6);
    std::printf("kokoro_widths=hidden %d ffn %d x%d layers, text %d ffn %d x%d, prosody ffn %d x%d, vocoder %d ffn %d "
                "x%d, hop %d\n",
                kHidden, kAlbertFfn, kAlbertLayers, kText, kTextFfn, kTextLayers, kProsodyFfn, kProsodyLayers, kVocoder,
                kVocoderFfn, kVocoderLayers, kHop);

    brooksound::KokoroAneManager manager(brooksound::KokoroAneVariant::english, std::nullopt, root);
    auto speak = [&](const std::string& phonemes) {
        return quill::runBlocking([&]() -> asio::awaitable<brooksound::KokoroAneSynthesisResult> {
            co_return co_await manager.synthesizeDetailedPhonemes(phonemes);
        });
    };
    speak("abc");  // loads the models

    // 30 s of audio: chunks of 224 tokens, 3-8 frames each.
    std::uniform_int_distribution<int> letter(1, 26);
    double audioSeconds = 0, wall = 0, predictions = 0, blas = 0;
    while (audioSeconds < 30.0) {
        std::vector<int> ids(224);
        for (auto& id : ids) id = letter(rng);
        const auto start = Clock::now();
        const auto result = speak(phonemesFor(ids));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        predictions += result.timings.total() / 1000.0;
        audioSeconds += result.duration();
        blas += productSeconds(products, int(result.encoderTokens), int(result.acousticFrames));
    }
    std::printf("kokoro_audio_seconds=%.2f\n", audioSeconds);
    std::printf("kokoro_wall_seconds=%.3f\n", wall);
    std::printf("kokoro_prediction_seconds=%.3f\n", predictions);
    std::printf("kokoro_blas_seconds=%.3f\n", blas);
    std::printf("kokoro_rtfx=%.2f\n", audioSeconds / wall);
    std::printf("kokoro_vs_products=%.3f\n", blas / predictions);

    // One 510-token chunk of exactly 2000 frames: 2 boundary ids of 3 frames, 464 tokens of 4 and 46 of 3.
    std::vector<int> ids;
    for (int i = 0; i < 464; ++i) ids.push_back(1);   // 'a': 4 frames
    for (int i = 0; i < 46; ++i) ids.push_back(6);    // 'f': 3 frames
    double bestGlue = 1e9, bestCopy = 1e9, bestOutside = 1e9;
    long long frames = 0;
    for (int round = 0; round < 8; ++round) {
        const auto start = Clock::now();
        const auto result = speak(phonemesFor(ids));
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        frames = result.acousticFrames;
        bestGlue = std::min(bestGlue, result.hostMilliseconds / 1000.0);
        // Everything outside the predictions, the hops between actors and tasks included.
        bestOutside = std::min(bestOutside, total - result.timings.total() / 1000.0);
        // The bytes the synthesizer builds and copies between stages for this chunk.
        const double T = double(result.encoderTokens), F = double(result.acousticFrames);
        const double bytes = 2 * 4 * T + 2 * 128 * 2 + 128 * 4 + 2  // inputs
                             + 768 * T * 2                           // bert_dur
                             + T * 4 + 512 * T * 2 * 2 + T * 4       // duration, d, t_en, pred_dur
                             + 512 * F * 2 * 2                       // en, asr
                             + F * 4 + F * 2 * 2                     // F0 as single and half, N as half
                             + 2 * kSource * F * 2                   // x sources
                             + F * kHop * 4                          // x_pre
                             + F * kHop * 4;                         // audio
        const auto byteCount = static_cast<size_t>(bytes);
        std::vector<char> from(byteCount), to(byteCount);
        std::memset(from.data(), 1, from.size());
        const auto copyStart = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(Clock::now() - copyStart).count());
        if (to[byteCount / 2] != 1) std::printf("copy check failed\n");
    }
    std::printf("kokoro_glue_chunk_frames=%lld\n", frames);
    std::printf("kokoro_glue_ms=%.3f\n", bestGlue * 1000);
    std::printf("kokoro_outside_predictions_ms=%.3f\n", bestOutside * 1000);
    std::printf("kokoro_memcpy_ms=%.3f\n", bestCopy * 1000);
    std::printf("kokoro_glue_vs_memcpy=%.2f\n", bestGlue / bestCopy);
    return 0;
}
