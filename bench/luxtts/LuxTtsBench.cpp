// Writes random-weight LuxTTS models (the inner widths are this program's choice and are printed; only the
// inputs and outputs are given), speaks 30 s of tokens with a 3 s prompt through the manager and prints:
//   luxtts_rtfx          audio seconds / wall seconds
//   luxtts_vs_products   seconds OpenBLAS sgemm needs for the same products (run right after each pass) /
//                        seconds of the predictions (target >= 0.5)
//   luxtts_mel_vs_fft    mel frames of a 5 s prompt / the bare 1024-point transforms of the same frames
//                        (target <= 1.5)
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "BenchModels.hpp"
#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsManager.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Platform/Audio/FourierTransform.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;
using Clock = std::chrono::steady_clock;

// Inner widths (chosen here).
constexpr int kVocabulary = 64;
constexpr int kText = 256, kTextFfn = 1024, kTextLayers = 4;
constexpr int kDecoder = 512, kDecoderFfn = 1536, kDecoderLayers = 6;
constexpr int kVocoder = 384, kVocoderFfn = 1536, kVocoderLayers = 4;

struct Product {
    int rows, in, out;
};

std::mt19937 rng(20261218);

struct Model {
    MLProgramWriter w;
    std::string body;
    int n = 0;
    int rows = 0;
    std::vector<Product> products;
    double weights = 0;

    std::string name() { return "v" + std::to_string(n++); }
    std::string op(const std::string& type, const std::string& call, std::string y = {}) {
        if (y.empty()) y = name();
        body += "        " + type + " " + y + " = " + call + "[name = string(\"" + y + "\")];\n";
        return y;
    }
    std::string t3(int d) const { return "tensor<fp32, [1, " + std::to_string(rows) + ", " + std::to_string(d) + "]>"; }
    std::string linear(const std::string& x, int in, int out, float gain = 1.0f) {
        const std::string wt = name(), b = name();
        body += w.constBlob(wt, "fp16", {out, in}, benchmodels::randomWeights(size_t(in) * out, in, gain));
        body += w.constBlob(b, "fp16", {out}, std::vector<float>(size_t(out), 0.0f));
        products.push_back({rows, in, out});
        weights += double(in) * out;
        return op(t3(out), "linear(x = " + x + ", weight = " + wt + ", bias = " + b + ")");
    }
    std::string blocks(std::string x, int d, int ffn, int count) {
        for (int i = 0; i < count; ++i) {
            auto h = linear(x, d, ffn);
            h = op(t3(ffn), "gelu(x = " + h + ", mode = string(\"TANH_APPROXIMATION\"))");
            auto y = linear(h, ffn, d, 0.5f);
            x = op(t3(d), "add(x = " + x + ", y = " + y + ")");
        }
        return x;
    }
    void write(const fs::path& bundle, const std::string& params, const std::string& outputs) {
        w.setProgram(MLProgramWriter::program(params, body, outputs));
        w.write(bundle);
    }
};

struct Family {
    std::vector<Product> perPass;  // the text encoder and the decoder's four calls
    std::map<int, std::vector<Product>> vocoder;  // by bucket
    double weights = 0;
};

Family writeRepository(const fs::path& repo) {
    Family family;
    {
        Model m;
        m.rows = 256;
        m.body += m.w.constBlob("table", "fp16", {kVocabulary, kText}, benchmodels::randomWeights(size_t(kVocabulary) * kText, 1));
        auto e = m.op("tensor<fp16, [1, 256, " + std::to_string(kText) + "]>",
                      "gather(x = table, indices = tokens, axis = int32(0))");
        auto x = m.op(m.t3(kText), "cast(x = " + e + ", dtype = string(\"fp32\"))");
        x = m.blocks(x, kText, kTextFfn, kTextLayers);
        auto y = m.linear(x, kText, 100);
        m.op(m.t3(100), "identity(x = " + y + ")", "token_embeds");
        m.write(repo / "gpu/TextEncoder.mlmodelc", "tensor<int32, [1, 256]> tokens, tensor<fp32, [1, 256]> padding_mask",
                "token_embeds");
        family.perPass = m.products;
        family.weights += m.weights + kVocabulary * kText;
    }
    {
        Model m;
        m.rows = 1024;
        auto c = m.op(m.t3(300), "concat(values = (x, text_condition, speech_condition), axis = int32(2), "
                                 "interleave = bool(false))");
        auto h = m.linear(c, 300, kDecoder);
        h = m.blocks(h, kDecoder, kDecoderFfn, kDecoderLayers);
        auto v = m.linear(h, kDecoder, 100, 0.5f);
        m.op(m.t3(100), "identity(x = " + v + ")", "v");
        m.write(repo / "gpu/FmDecoder.mlmodelc",
                "tensor<fp32, [1]> t, tensor<fp32, [1, 1024, 100]> x, tensor<fp32, [1, 1024, 100]> text_condition, "
                "tensor<fp32, [1, 1024, 100]> speech_condition, tensor<fp32, [1]> guidance_scale, "
                "tensor<fp32, [1, 1024]> padding_mask",
                "v");
        for (int k = 0; k < 4; ++k) family.perPass.insert(family.perPass.end(), m.products.begin(), m.products.end());
        family.weights += m.weights;
    }
    for (int bucket : {282, 555}) {
        Model m;
        m.rows = bucket;
        const std::string b = std::to_string(bucket), total = std::to_string(bucket * 512);
        auto x = m.op(m.t3(100), "transpose(x = mel, perm = tensor<int32, [3]>([0, 2, 1]))");
        x = m.linear(x, 100, kVocoder);
        x = m.blocks(x, kVocoder, kVocoderFfn, kVocoderLayers);
        x = m.linear(x, kVocoder, 512, 0.3f);
        x = m.op(m.t3(512), "tanh(x = " + x + ")");
        m.op("tensor<fp32, [1, " + total + "]>", "reshape(x = " + x + ", shape = tensor<int32, [2]>([1, " + total + "]))",
             "audio");
        m.write(repo / ("vocoder/Vocoder" + b + ".mlmodelc"), "tensor<fp32, [1, 100, " + b + "]> mel", "audio");
        family.vocoder[bucket] = m.products;
        family.weights += m.weights;
    }
    std::ofstream(repo / "config.json") << "{}";
    std::ofstream(repo / "tokens.txt") << "_\t0\n \t1\n,\t2\n.\t3\n";
    return family;
}

double productSeconds(const std::vector<Product>& products) {
    static std::vector<float> a, b, c;
    double seconds = 0;
    for (const auto& p : products) {
        a.assign(size_t(p.rows) * p.in, 0.01f);
        b.assign(size_t(p.in) * p.out, 0.02f);
        c.assign(size_t(p.rows) * p.out, 0.0f);
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, p.rows, p.out, p.in, 1.0f, a.data(), p.in, b.data(), p.in,
                    0.0f, c.data(), p.out);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

std::vector<float> speechLike(double seconds, int rate) {
    std::vector<float> out(size_t(seconds * rate));
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        out[i] = float(0.3 * std::sin(2 * M_PI * 180 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t))) + noise(rng);
    }
    return out;
}

}  // namespace

int main() {
    quill::testing::TempDir dir("/tmp/wt-lux-bench-");
    const fs::path repo = dir.path() / "luxtts";
    const Family family = writeRepository(repo);
    const double weights = family.weights;
    std::printf("luxtts_weights_m=%.1f\n", weights / 1e6);
    std::printf("luxtts_widths=text %d ffn %d x%d, decoder %d ffn %d x%d, vocoder %d ffn %d x%d\n", kText, kTextFfn,
                kTextLayers, kDecoder, kDecoderFfn, kDecoderLayers, kVocoder, kVocoderFfn, kVocoderLayers);
    const fs::path prompt = dir.path() / "prompt.wav";
    {
        const auto bytes = brooksound::AudioWAV::makeData(speechLike(3.0, 24000), false, 24000);
        std::ofstream(prompt, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    brooksound::LuxTtsManager manager(dir.path(), "gpu");
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await manager.initialize(); });
    std::mutex mutex;
    double predictionSeconds = 0;
    std::vector<std::string> vocoderStages;
    manager.setPredictionObserver([&](std::string_view stage, double seconds) {
        std::lock_guard lock(mutex);
        predictionSeconds += seconds;
        if (stage.rfind("Vocoder", 0) == 0) vocoderStages.emplace_back(stage);
    });
    auto speak = [&](const std::vector<std::int64_t>& text) {
        return quill::runBlocking([&]() -> asio::awaitable<brooksound::LuxTtsSynthesisResult> {
            co_return co_await manager.synthesizeTokens(text, prompt, std::vector<std::int64_t>(30, 12), 1, 0, 1.0f, 0);
        });
    };
    std::uniform_int_distribution<int> id(10, kVocabulary - 1);
    auto words = [&](int count) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(i % 6 == 5 ? 1 : id(rng));
        return ids;
    };
    speak(words(20));  // warm-up
    predictionSeconds = 0;
    vocoderStages.clear();

    double audioSeconds = 0, wall = 0, blas = 0;
    while (audioSeconds < 30.0) {
        const auto start = Clock::now();
        const auto result = speak(words(100));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        audioSeconds += double(result.samples.size()) / result.sampleRate;
        std::vector<std::string> stages;
        {
            std::lock_guard lock(mutex);
            stages.swap(vocoderStages);
        }
        for (const auto& stage : stages) {
            blas += productSeconds(family.perPass);
            blas += productSeconds(family.vocoder.at(stage == "Vocoder555" ? 555 : 282));
        }
    }
    std::printf("luxtts_audio_seconds=%.2f\n", audioSeconds);
    std::printf("luxtts_wall_seconds=%.3f\n", wall);
    std::printf("luxtts_prediction_seconds=%.3f\n", predictionSeconds);
    std::printf("luxtts_blas_seconds=%.3f\n", blas);
    std::printf("luxtts_rtfx=%.2f\n", audioSeconds / wall);
    std::printf("luxtts_vs_products=%.3f\n", blas / predictionSeconds);

    // Mel frames of a 5 s prompt against the bare transforms of the same frames.
    const auto five = speechLike(5.0, 24000);
    brooksound::LuxTtsMelExtractor extractor;
    auto dft = *quill::audio::ForwardDFT::make(1024);
    const auto window = brooksound::LuxTtsMelExtractor::hannWindow(1024);
    std::vector<float> padded(five.size() + 1024, 0.0f), frame(1024), zeros(1024, 0.0f), re(1024), im(1024);
    std::copy(five.begin(), five.end(), padded.begin() + 512);
    double bestMel = 1e9, bestFft = 1e9;
    std::size_t frames = 0;
    float sink = 0;
    for (int round = 0; round < 15; ++round) {
        auto start = Clock::now();
        const auto mel = extractor.extract(five);
        bestMel = std::min(bestMel, std::chrono::duration<double>(Clock::now() - start).count());
        frames = mel.size();
        sink += mel.back().back();
        start = Clock::now();
        for (std::size_t j = 0; j < frames; ++j) {
            std::copy_n(padded.data() + j * 256, 1024, frame.data());
            dft.execute(frame.data(), zeros.data(), re.data(), im.data());
            sink += re[1];
        }
        bestFft = std::min(bestFft, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("luxtts_mel_frames=%zu\n", frames);
    std::printf("luxtts_mel_ms=%.3f\n", bestMel * 1000);
    std::printf("luxtts_fft_ms=%.3f\n", bestFft * 1000);
    std::printf("luxtts_mel_vs_fft=%.3f\n", bestMel / bestFft);
    return sink == 12345.0f ? 1 : 0;
}
