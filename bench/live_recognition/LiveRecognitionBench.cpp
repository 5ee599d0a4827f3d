// Prints key=value figures for the live recognizers, then for the enhancement stream. Arguments:
// [model folder] [audio seconds, default 300]; the generated random-weight models are kept in the folder.
//
// Recognition, over speech-like audio with random-weight models of the real sizes:
//   sliding_seconds           the sliding-window recognizer (default preset) over the whole audio, streamed in
//                             20 ms buffers, until finish returns
//   windows_seconds           the baseline: the same audio cut into back-to-back 15 s windows, each
//                             transcribed alone by the batch recognizer
//   sliding_vs_windows        their ratio (target <= 1.5)
//   batch_rtfx                audio seconds / seconds of one batch transcription of the whole audio
//   nemotron560_chunk_ms_p95  95th percentile of one 560 ms chunk (one processAudioBuffer call per chunk)
//   nemotron560_first_partial_ms  wall time from the call that completes the first chunk with tokens
//                             to its partial callback (target for both <= 560)
//   nemotron2240_rtfx         audio seconds / seconds of the 2240 ms recognizer over the whole audio
//   nemotron2240_vs_batch_rtfx  nemotron2240_rtfx / batch_rtfx
//
// Enhancement:
//   vqe_weights               weights of the random-weight model (convolutions around a gru bottleneck)
//   vqe_stream_seconds        a LocalVqeStream over 60 s of audio in 256-sample blocks (process calls of
//                             one block each, then flush)
//   vqe_predict_seconds       the same number of bare predictions, states carried by hand
//   vqe_stream_vs_predict     their ratio (target <= 1.10), best of three rounds each
//   vqe_rtfx                  audio seconds per stream second (target >= 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "Brooksound/ASR/Live/SlidingWindowAsrManager.hpp"
#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"
#include "Brooksound/Enhancement/LocalVqeStream.hpp"
#include "BenchModels.hpp"
#include "MultilingualBenchModels.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"
#include "bench/models/BenchAwait.hpp"

using quill::testing::MLProgramWriter;

namespace {

std::string s(int64_t v) { return std::to_string(v); }

std::vector<float> randomValues(size_t n, unsigned seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> out(n);
    for (auto& v : out) v = u(rng);
    return out;
}

std::string ints(const std::vector<int64_t>& v) {
    std::string out = "tensor<int32, [" + s(int64_t(v.size())) + "]>([";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + s(v[i]);
    return out + "])";
}

std::string conv(const std::string& out, const std::string& x, int64_t cout, int64_t frames, int64_t stride,
                 const std::string& pad) {
    return "        tensor<fp32, [1, " + s(cout) + ", " + s(frames) + "]> " + out + " = conv(x = " + x + ", weight = w_" +
           out + ", strides = " + ints({stride}) + ", pad_type = string(\"custom\"), pad = " + pad +
           ", dilations = " + ints({1}) + ", groups = int32(1))[name = string(\"" + out + "\")];\n";
}

// 256 samples per call: 16 frames of 16 samples, convolutions of widths 128, 256 and 512 around a gru of 256.
int64_t writeModel(const std::filesystem::path& folder) {
    const int64_t n = 256, frames = 16, hop = 16, h = 256;
    MLProgramWriter w;
    int64_t weights = 0;
    auto blob = [&](const std::string& name, std::vector<int64_t> shape, float scale) {
        int64_t count = 1;
        for (auto d : shape) count *= d;
        weights += count;
        return w.constBlob(name, "fp32", shape, randomValues(size_t(count), unsigned(weights), scale));
    };
    std::string body;
    body += blob("w_c1", {128, 2, hop}, 0.2f) + blob("w_c2", {256, 128, 3}, 0.05f) + blob("wih", {3 * h, 256}, 0.05f) +
            blob("whh", {3 * h, h}, 0.05f) + blob("gb", {3 * h}, 0.05f) + blob("w_c3", {512, 256, 3}, 0.03f) +
            blob("w_c4", {hop, 512, 1}, 0.03f);
    body += "        tensor<fp32, [1, 1, 256]> m3 = reshape(x = mic, shape = " + ints({1, 1, n}) + ")[name = string(\"m3\")];\n";
    body += "        tensor<fp32, [1, 1, 256]> r3 = reshape(x = ref, shape = " + ints({1, 1, n}) + ")[name = string(\"r3\")];\n";
    body += "        tensor<fp32, [1, 2, 256]> both = concat(values = (m3, r3), axis = int32(1), interleave = bool(false))[name = string(\"both\")];\n";
    body += conv("c1", "both", 128, frames, hop, ints({0, 0}));
    body += "        tensor<fp32, [1, 128, 16]> a1 = relu(x = c1)[name = string(\"a1\")];\n";
    body += conv("c2", "a1", 256, frames, 1, ints({1, 1}));
    body += "        tensor<fp32, [16, 1, 256]> seq_in = transpose(x = c2, perm = " + ints({2, 0, 1}) + ")[name = string(\"seq_in\")];\n";
    body += "        (tensor<fp32, [16, 1, 256]> seq, tensor<fp32, [1, 256]> out_h) = gru(x = seq_in, initial_h = in_h, weight_ih = wih, weight_hh = whh, bias = gb, direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), activation = string(\"tanh\"))[name = string(\"g\")];\n";
    body += "        tensor<fp32, [1, 256, 16]> back = transpose(x = seq, perm = " + ints({1, 2, 0}) + ")[name = string(\"back\")];\n";
    body += conv("c3", "back", 512, frames, 1, ints({1, 1}));
    body += "        tensor<fp32, [1, 512, 16]> a3 = relu(x = c3)[name = string(\"a3\")];\n";
    body += conv("c4", "a3", hop, frames, 1, ints({0, 0}));
    body += "        tensor<fp32, [1, 16, 16]> samples = transpose(x = c4, perm = " + ints({0, 2, 1}) + ")[name = string(\"samples\")];\n";
    body += "        tensor<fp32, [1, 256]> enhanced = reshape(x = samples, shape = " + ints({1, n}) + ")[name = string(\"enhanced\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 256]> mic, tensor<fp32, [1, 256]> ref, tensor<fp32, [1, 256]> in_h", body,
                                          "enhanced, out_h"));
    w.write(folder);
    return weights;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using benchmodels::loadAverage;

quill::audio::AudioBuffer monoBuffer(const float* samples, size_t count) {
    auto buffer = quill::audio::AudioBuffer::make(quill::audio::AudioFormat::monoFloat(16000), uint32_t(count));
    std::copy_n(samples, count, buffer->planeAs<float>(0));
    buffer->setFrameLength(uint32_t(count));
    return *buffer;
}

using benchmodels::await;

void recognitionFigures(const std::filesystem::path& folder, double seconds) {
    using namespace brooksound;
    const auto audio = benchmodels::speechLikeAudio(seconds, 5);
    benchmodels::prepareDefaultAsrFamily(folder / "tdt");
    const auto models = AsrModels::loadLocal(folder / "tdt", AsrModelVersion::v3);

    double t0 = now();
    const auto batch = benchmodels::transcribe(models, audio);
    const double batchSeconds = now() - t0;
    std::printf("batch_rtfx=%.2f\n", seconds / batchSeconds);

    // Baseline: back-to-back 15 s windows, each alone.
    t0 = now();
    {
        AsrManager manager(ASRConfig::defaultConfig(), models);
        for (size_t at = 0; at < audio.size(); at += 240000) {
            std::vector<float> window(audio.begin() + long(at), audio.begin() + long(std::min(audio.size(), at + 240000)));
            auto state = TdtDecoderState::makeOrFail(manager.decoderLayerCount());
            quill::runBlocking([&]() -> asio::awaitable<void> { co_await manager.transcribeSamples(window, state); });
        }
    }
    const double windowsSeconds = now() - t0;

    t0 = now();
    std::string slidingText;
    {
        auto manager = std::make_shared<SlidingWindowAsrManager>();
        await(manager->loadModels(models));
        await(manager->start(AudioSource::microphone));
        for (size_t at = 0; at < audio.size(); at += 320)
            manager->streamAudio(monoBuffer(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
        slidingText = await(manager->finish());
    }
    const double slidingSeconds = now() - t0;
    std::printf("sliding_seconds=%.3f\nwindows_seconds=%.3f\nsliding_vs_windows=%.3f\n", slidingSeconds,
                windowsSeconds, slidingSeconds / windowsSeconds);
    std::printf("sliding_words=%lld\nbatch_words=%lld\n", (long long)std::count(slidingText.begin(), slidingText.end(), ' '),
                (long long)std::count(batch.text.begin(), batch.text.end(), ' '));

    // 560 ms: one call per chunk, timed; the first partial from the call that completed its chunk.
    {
        benchmodels::prepareEnglishStreamingVariant(folder / "nemotron560", 56);
        StreamingNemotronAsrManager manager;
        await(manager.loadModelsFrom(folder / "nemotron560"));
        std::atomic<double> partialAt{0};
        await(manager.setPartialCallback([&](const std::string&) {
            if (partialAt.load() == 0) partialAt = now();
        }));
        const size_t L = 56 * 160;
        std::vector<double> chunkMs;
        double firstPartialMs = -1;
        for (size_t at = 0; at + L <= audio.size(); at += L) {
            const double c0 = now();
            await(manager.processAudioBuffer(monoBuffer(audio.data() + at, L)));
            chunkMs.push_back((now() - c0) * 1000);
            if (firstPartialMs < 0 && partialAt.load() > 0) firstPartialMs = (partialAt.load() - c0) * 1000;
        }
        std::sort(chunkMs.begin(), chunkMs.end());
        std::printf("nemotron560_chunks=%zu\n", chunkMs.size());
        std::printf("nemotron560_chunk_ms_p95=%.1f\n", chunkMs[size_t(double(chunkMs.size() - 1) * 0.95)]);
        std::printf("nemotron560_first_partial_ms=%.1f\n", firstPartialMs);
    }
    {
        benchmodels::prepareEnglishStreamingVariant(folder / "nemotron2240", 224);
        StreamingNemotronAsrManager manager;
        await(manager.loadModelsFrom(folder / "nemotron2240"));
        t0 = now();
        const size_t L = 224 * 160;
        for (size_t at = 0; at < audio.size(); at += L)
            await(manager.processAudioBuffer(monoBuffer(audio.data() + at, std::min(L, audio.size() - at))));
        const std::string text = await(manager.finish());
        const double rtfx = seconds / (now() - t0);
        std::printf("nemotron2240_rtfx=%.2f\nnemotron2240_vs_batch_rtfx=%.3f\n", rtfx, rtfx / (seconds / batchSeconds));
        std::printf("nemotron2240_words=%lld\n", (long long)std::count(text.begin(), text.end(), ' '));
    }
}

void vqeFigures();

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is measured (a run takes minutes)
    std::printf("load_average_1m=%.2f\n", loadAverage());
    {
        const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/wt-cluster-live-bench-models";
        const double seconds = argc > 2 ? std::atof(argv[2]) : 300.0;
        std::printf("audio_seconds=%.0f\n", seconds);
        recognitionFigures(folder, seconds);
    }
    vqeFigures();
    std::printf("load_average_1m_end=%.2f\n", loadAverage());
    return 0;
}

namespace {

void vqeFigures() {
    quill::testing::TempDir dir("wt-cluster-vqe-bench-");
    const int64_t weights = writeModel(dir / "vqe.mlmodelc");
    auto model = quill::ml::MLModel::load(dir / "vqe.mlmodelc");
    std::printf("vqe_weights=%lld\n", static_cast<long long>(weights));

    const int64_t n = 256;
    const double audioSeconds = 60;
    const int64_t total = int64_t(audioSeconds * 16000);
    const auto mic = randomValues(size_t(total), 1, 0.5f), ref = randomValues(size_t(total), 2, 0.5f);
    const int64_t blocks = total / n;

    auto streamRun = [&] {
        auto stream = brooksound::LocalVqeStream::make(model, n);
        return quill::runBlocking([&]() -> asio::awaitable<size_t> {
            size_t produced = 0;
            for (int64_t b = 0; b < blocks; ++b) {
                std::vector<float> m(mic.begin() + b * n, mic.begin() + (b + 1) * n);
                std::vector<float> r(ref.begin() + b * n, ref.begin() + (b + 1) * n);
                produced += (co_await stream->process(std::move(m), std::move(r))).size();
            }
            produced += (co_await stream->flush()).size();
            co_return produced;
        });
    };
    // Bare predictions: the same block count plus the flush's extra block, state carried by hand.
    auto predictRun = [&] {
        auto micIn = quill::ml::MLMultiArray::make({1, n}, quill::ml::MLMultiArrayDataType::float32);
        auto refIn = quill::ml::MLMultiArray::make({1, n}, quill::ml::MLMultiArrayDataType::float32);
        auto state = quill::ml::MLMultiArray::fromFloats(std::vector<float>(256, 0.0f), {1, 256});
        size_t produced = 0;
        for (int64_t b = 0; b < blocks + 1; ++b) {
            const int64_t at = std::min(b, blocks - 1) * n;
            std::copy_n(mic.begin() + at, n, micIn->data<float>());
            std::copy_n(ref.begin() + at, n, refIn->data<float>());
            quill::ml::MLDictionaryFeatureProvider input{{"mic", micIn}, {"ref", refIn}, {"in_h", state}};
            auto out = model->prediction(input);
            state = out->multiArray("out_h");
            produced += size_t(out->multiArray("enhanced")->count());
        }
        return produced;
    };

    streamRun();  // warm-up
    double bestStream = 1e9, bestPredict = 1e9;
    size_t produced = 0;
    for (int round = 0; round < 3; ++round) {
        double t0 = now();
        predictRun();
        bestPredict = std::min(bestPredict, now() - t0);
        t0 = now();
        produced = streamRun();
        bestStream = std::min(bestStream, now() - t0);
    }
    std::printf("vqe_samples_out=%zu\nvqe_samples_in=%lld\n", produced, static_cast<long long>(blocks * n));
    std::printf("vqe_stream_seconds=%.3f\nvqe_predict_seconds=%.3f\n", bestStream, bestPredict);
    std::printf("vqe_stream_vs_predict=%.3f\n", bestStream / bestPredict);
    std::printf("vqe_rtfx=%.1f\n", audioSeconds / bestStream);
}

}  // namespace
