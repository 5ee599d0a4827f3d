// Chunked diarizer figures, on random-weight models of the real sizes (bench/models) over speech-like audio:
//   chunked_rtfx = audio seconds / wall seconds of one DiarizerManager::diarize over the whole audio;
//   chunked_vs_model_calls = that wall time / the sum of its segmentation and embedding predictions, timed
//     alone on the same inputs (each 10 s chunk, the same cleaned masks, only masks the pipeline embeds),
//     run right after in the same process, so the ratio is what the pipeline adds around its models
//     (each side the least of two alternating rounds).
// Both models get one untimed prediction first, so neither side pays for the runtime's first-call work.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "BenchModels.hpp"
#include "Brooksound/Diarization/DiarizerManager.hpp"
#include "Brooksound/Diarization/EmbeddingExtractor.hpp"
#include "Brooksound/Diarization/SegmentationProcessor.hpp"
#include "ChunkedDiarizationModels.hpp"
#include "DiarizationBench.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace fs = std::filesystem;
using namespace brooksound;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

constexpr int64_t kChunk = 160000;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ModelCalls {
    double seconds = 0;
    int segmentation = 0, embedding = 0;
};

// The predictions diarize makes, on the inputs it gives them, timed one by one.
ModelCalls timeModelCalls(const DiarizerManager& manager, const DiarizerModels& models, const std::vector<float>& audio) {
    ModelCalls calls;
    auto input = MLMultiArray::make({1, 1, kChunk}, MLMultiArrayDataType::float32);
    auto waveform = MLMultiArray::make({3, kChunk}, MLMultiArrayDataType::float32);
    for (size_t start = 0; start < audio.size(); start += size_t(kChunk)) {
        std::vector<float> buffer(size_t(kChunk), 0.0f);
        std::copy_n(audio.begin() + std::ptrdiff_t(start), std::min(audio.size() - start, size_t(kChunk)), buffer.begin());
        std::memcpy(input->data<float>(), buffer.data(), buffer.size() * sizeof(float));
        MLDictionaryFeatureProvider segIn({{"audio", input}});
        auto t = std::chrono::steady_clock::now();
        auto out = models.segmentationModel->prediction(segIn);
        calls.seconds += secondsSince(t);
        ++calls.segmentation;
        auto segments = out->multiArray("segments");
        const auto& shape = segments->shape();
        const auto frames = SegmentationProcessor::decodePowerset(segments->data<float>(), shape[1], shape[2]);
        const auto masks = manager.cleanMasks(frames);

        std::fill(waveform->data<float>(), waveform->data<float>() + waveform->count(), 0.0f);
        EmbeddingExtractor::fillWaveform(buffer, *waveform);
        const int64_t m = int64_t(masks.front().size());
        auto maskArray = MLMultiArray::make({3, m}, MLMultiArrayDataType::float32);
        for (const auto& mask : masks) {
            float sum = 0;
            for (float v : mask) sum += v;
            if (manager.config().minActiveFramesCount > sum) continue;
            std::fill(maskArray->data<float>(), maskArray->data<float>() + maskArray->count(), 0.0f);
            std::memcpy(maskArray->data<float>(), mask.data(), mask.size() * sizeof(float));
            MLDictionaryFeatureProvider embIn({{"waveform", waveform}, {"mask", maskArray}});
            t = std::chrono::steady_clock::now();
            models.embeddingModel->prediction(embIn);
            calls.seconds += secondsSince(t);
            ++calls.embedding;
        }
    }
    return calls;
}

} // namespace

void printChunkedFigures(double seconds, const fs::path& folder) {
    benchmodels::prepareChunkedDiarizationModels(folder);
    auto models = DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc");
    const auto audio = benchmodels::speechLikeAudio(seconds, 63);
    {
        // Untimed first predictions of both models.
        DiarizerManager warm;
        warm.initialize(models);
        warm.diarize(std::span(audio.data(), std::min(audio.size(), size_t(kChunk))));
    }
    // Two rounds, each side the least of its two: on a shared machine the least is the run the least
    // disturbed by other work, and alternating gives both sides the same chances.
    DiarizerConfig config = DiarizerConfig::defaultConfig();
    config.debugMode = true;  // the pipeline's own split of its time
    double wall = 1e30;
    ModelCalls calls;
    calls.seconds = 1e30;
    DiarizationResult result;
    int64_t speakers = 0;
    for (int round = 0; round < 2; ++round) {
        DiarizerManager manager(config);
        manager.initialize(models);
        auto start = std::chrono::steady_clock::now();
        auto r = manager.diarize(audio);
        const double w = secondsSince(start);
        if (w < wall) {
            wall = w;
            result = std::move(r);
            speakers = manager.speakerManager.speakerCount();
        }
        const auto c = timeModelCalls(manager, models, audio);
        if (c.seconds < calls.seconds) calls = c;
    }
    std::printf("chunked_audio_seconds=%.0f\n", seconds);
    std::printf("chunked_segments=%zu\n", result.segments.size());
    std::printf("chunked_speakers=%lld\n", static_cast<long long>(speakers));
    std::printf("chunked_segmentation_predictions=%d\n", calls.segmentation);
    std::printf("chunked_embedding_predictions=%d\n", calls.embedding);
    std::printf("chunked_diarize_seconds=%.3f\n", wall);
    std::printf("chunked_model_calls_seconds=%.3f\n", calls.seconds);
    if (result.timings) {
        std::printf("chunked_pipeline_segmentation_seconds=%.3f\n", result.timings->segmentationSeconds);
        std::printf("chunked_pipeline_embedding_seconds=%.3f\n", result.timings->embeddingExtractionSeconds);
        std::printf("chunked_pipeline_clustering_seconds=%.3f\n", result.timings->speakerClusteringSeconds);
    }
    std::printf("chunked_rtfx=%.2f\n", seconds / wall);
    std::printf("chunked_vs_model_calls=%.3f\n", wall / calls.seconds);
    std::printf("chunked_load_average=%.2f\n", benchmodels::loadAverage());
}
