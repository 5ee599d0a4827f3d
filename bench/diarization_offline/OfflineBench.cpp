// Offline diarizer figures on random-weight models of the real sizes over speech-like audio:
//   offline_rtfx = audio seconds / wall seconds of one OfflineDiarizerManager::process;
//   offline_vs_model_calls = that wall time / the sum of its model predictions (segmentation batches,
//     FBANK per window, the embedding per embedded mask, PLDA batches) timed alone on the same inputs;
//   prepare_vs_serial = the wall time of the preparation stage (segmentation and embedding side by side)
//     / the segmentation run alone plus the embedding stage alone over its output, so running them
//     together must pay off (below 1 on two or more cores).
// Arguments: [audio seconds, default 600] [model folder].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BenchModels.hpp"
#include "Brooksound/Diarization/Offline/OfflineDiarizerManager.hpp"
#include "Brooksound/Diarization/Offline/OfflineEmbeddingExtractor.hpp"
#include "Brooksound/Diarization/Offline/OfflineSegmentationProcessor.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "OfflineBenchModels.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace fs = std::filesystem;
using namespace brooksound;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kWindow = 160000, kStep = 32000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

OfflineDiarizerModels load(const fs::path& root) {
    const fs::path d = root / "speaker-diarization";
    OfflineDiarizerModels m;
    m.segmentationModel = quill::ml::MLModel::load(d / "Segmentation.mlmodelc");
    m.fbankModel = quill::ml::MLModel::load(d / "FBank.mlmodelc");
    m.embeddingModel = quill::ml::MLModel::load(d / "Embedding.mlmodelc");
    m.pldaRhoModel = quill::ml::MLModel::load(d / "PldaRho.mlmodelc");
    m.pldaPsi = OfflineDiarizerModels::loadPldaPsi(root);
    return m;
}

std::vector<float> window(const std::vector<float>& audio, int64_t start) {
    std::vector<float> w(size_t(kWindow), 0.0f);
    if (start < int64_t(audio.size()))
        std::copy_n(audio.begin() + start, std::min<int64_t>(kWindow, int64_t(audio.size()) - start), w.begin());
    return w;
}

// The predictions one process call makes, on the inputs it gives them, timed one by one.
double timeModelCalls(const OfflineDiarizerModels& m, const std::vector<float>& audio, const PreparedDiarization& prepared) {
    double seconds = 0;
    std::vector<int64_t> starts;
    for (int64_t s = 0; s < int64_t(audio.size()); s += kStep) starts.push_back(s);
    for (size_t b = 0; b < starts.size(); b += 32) {
        const int64_t n = int64_t(std::min<size_t>(32, starts.size() - b));
        auto input = MLMultiArray::make({n, 1, kWindow}, MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < n; ++i) {
            const auto w = window(audio, starts[b + size_t(i)]);
            std::memcpy(input->data<float>() + i * kWindow, w.data(), w.size() * sizeof(float));
        }
        MLDictionaryFeatureProvider in({{"audio", input}});
        const auto t = Clock::now();
        (void)m.segmentationModel->prediction(in);
        seconds += secondsSince(t);
    }
    std::vector<quill::ml::MLMultiArrayPtr> fbank(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        const auto w = window(audio, starts[i]);
        MLDictionaryFeatureProvider in({{"audio", MLMultiArray::fromFloats(w, {1, 1, kWindow})}});
        const auto t = Clock::now();
        fbank[i] = m.fbankModel->prediction(in)->multiArray("fbank_features");
        seconds += secondsSince(t);
    }
    std::vector<std::vector<float>> embeddings;
    for (const auto& e : prepared.timedEmbeddings) {
        const auto weights = OfflineEmbeddingExtractor::resampleMask(e.frameWeights, 589);
        MLDictionaryFeatureProvider in({{"fbank_features", fbank[size_t(e.chunkIndex)]}, {"weights", MLMultiArray::fromFloats(weights, {1, 589})}});
        const auto t = Clock::now();
        embeddings.push_back(m.embeddingModel->prediction(in)->multiArray("embedding")->toFloats());
        seconds += secondsSince(t);
    }
    for (size_t b = 0; b < embeddings.size(); b += 32) {
        const size_t n = std::min<size_t>(32, embeddings.size() - b);
        std::vector<float> rows;
        for (size_t i = 0; i < n; ++i) rows.insert(rows.end(), embeddings[b + i].begin(), embeddings[b + i].end());
        MLDictionaryFeatureProvider in({{"embeddings", MLMultiArray::fromFloats(rows, {int64_t(n), 256})}});
        const auto t = Clock::now();
        (void)m.pldaRhoModel->prediction(in);
        seconds += secondsSince(t);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "offline-diarization-bench-models";
    prepareOfflineDiarizationModels(folder);
    const auto models = load(folder);
    const auto audio = benchmodels::speechLikeAudio(seconds, 71);

    OfflineDiarizerManager manager;
    manager.initialize(models);
    // One untimed run warms every model and the runtime's first-call work.
    (void)quill::runBlocking([&]() -> asio::awaitable<PreparedDiarization> {
        co_return co_await manager.prepare(std::vector<float>(audio.begin(), audio.begin() + std::min<size_t>(audio.size(), 16000 * 12)));
    });

    auto t = Clock::now();
    const auto result = quill::runBlocking([&]() -> asio::awaitable<DiarizationResult> { co_return co_await manager.process(audio); });
    const double processWall = secondsSince(t);

    t = Clock::now();
    const auto prepared = quill::runBlocking([&]() -> asio::awaitable<PreparedDiarization> { co_return co_await manager.prepare(audio); });
    const double prepareWall = secondsSince(t);

    // The two workers' jobs run one after the other.
    const OfflineDiarizerConfig config;
    ArrayAudioSampleSource source(audio);
    t = Clock::now();
    const auto segmentation = OfflineSegmentationProcessor().segment(source, *models.segmentationModel, config.segmentation);
    const double segmentationAlone = secondsSince(t);
    std::vector<SegmentationChunk> chunks;
    for (int64_t i = 0; i < segmentation.numChunks; ++i)
        chunks.push_back({i, segmentation.chunkOffsets[size_t(i)], segmentation.frameDuration, segmentation.logProbs[size_t(i)],
                          segmentation.speakerWeights[size_t(i)]});
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
    t = Clock::now();
    const auto embedded = extractor.embedChunks(source, chunks);
    const double embeddingAlone = secondsSince(t);

    const double modelCalls = timeModelCalls(models, audio, prepared);

    std::printf("offline_audio_seconds=%.1f\n", seconds);
    std::printf("offline_cores=%u\n", std::thread::hardware_concurrency());
    std::printf("offline_load_average=%.2f\n", benchmodels::loadAverage());
    std::printf("offline_windows=%lld\n", static_cast<long long>(segmentation.numChunks));
    std::printf("offline_embeddings=%zu\n", embedded.size());
    std::printf("offline_segments=%zu\n", result.segments.size());
    std::printf("offline_process_seconds=%.3f\n", processWall);
    std::printf("offline_rtfx=%.2f\n", seconds / processWall);
    std::printf("offline_model_calls_seconds=%.3f\n", modelCalls);
    std::printf("offline_vs_model_calls=%.3f\n", processWall / modelCalls);
    std::printf("offline_prepare_seconds=%.3f\n", prepareWall);
    std::printf("offline_segmentation_alone_seconds=%.3f\n", segmentationAlone);
    std::printf("offline_embedding_alone_seconds=%.3f\n", embeddingAlone);
    std::printf("prepare_vs_serial=%.3f\n", prepared.prepareWallSeconds / (segmentationAlone + embeddingAlone));
    return 0;
}
