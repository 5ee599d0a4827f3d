// Transcribes the same 40 clips of 5 s twice in one run: through TranscriptionRoutingService
// (routing, back-end registry, engine adapter, operation gate, recognizer interface) and directly through
// a loaded batch recognizer, on the random-weight model family of the default model's size that asr_bench
// writes (run asr_bench first; it caches the family in its folder). The two roads alternate clip by clip
// so that both see the same machine load, and each clip goes through each road once. Prints:
//
//   routing_vs_direct = seconds of all routed transcriptions / seconds of all direct ones (target <= 1.02)
//   routing_overhead_us = the difference per clip, in microseconds
//
// Arguments: [model folder] (default: asr_bench's default folder) [clips] (default 40).
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "Brooksound/ASR/AsrManager.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"
#include "bench/models/BenchAwait.hpp"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

constexpr int kClipSamples = 5 * 16000;
const std::string kModelID = "Brookworks/parakeet-tdt-0.6b-v3-coreml";

// Voiced-like audio: a wandering fundamental with harmonics, syllable envelopes and a little noise.
std::vector<float> clip(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<float> out(kClipSamples);
    double phase = 0, f0 = 110 + 80 * unit(rng);
    for (int i = 0; i < kClipSamples; ++i) {
        if (i % 3200 == 0) f0 = 90 + 140 * unit(rng);
        phase += 2 * M_PI * f0 / 16000;
        const double envelope = 0.5 * (1 - std::cos(2 * M_PI * (i % 4000) / 4000.0));
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        out[i] = float(0.15 * envelope * v + 0.01 * (unit(rng) - 0.5f));
    }
    return out;
}

class NoKeys final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> setAPIKey(std::string, std::string) override { co_return; }
    asio::awaitable<void> deleteAPIKey(std::string) override { co_return; }
};

using benchmodels::await;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "asr-bench-models" / "default-v3";
    const int clipCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    if (!fs::exists(folder / "Encoder.mlmodelc") || !fs::exists(folder / "parakeet_vocab.json")) {
        std::fprintf(stderr, "no model family in %s: run asr_bench first\n", folder.c_str());
        return 2;
    }
    const auto models = brooksound::AsrModels::loadLocal(folder, brooksound::AsrModelVersion::v3);
    const auto config = BrooksoundEngineAdapter::asrConfig(BrooksoundEngineAdapter::ModelLoadTarget::parakeetV3);

    auto direct = std::make_shared<brooksound::AsrManager>(config);
    await(direct->initialize(models));

    // The engine loads the same family from the folder instead of the model hub.
    auto dependencies = BrooksoundEngineAdapter::Dependencies::live();
    dependencies.loadManager = [models, config](BrooksoundEngineAdapter::ModelLoadTarget, ModelDownloadProgressHandler)
        -> asio::awaitable<BrooksoundEngineAdapter::Manager> {
        auto manager = std::make_shared<brooksound::AsrManager>(config);
        co_await manager->initialize(models);
        co_return std::make_shared<BrookAsrManager>(manager);
    };
    dependencies.warmupAudioURL = [] { return std::optional<fs::path>(); };
    const fs::path database = quill::processTemporaryDirectory() / "engine-bench.sqlite";
    auto adapter = std::make_shared<BrooksoundEngineAdapter>(std::make_shared<ModelCatalogStore>(database), dependencies);
    auto registry = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
    TranscriptionRoutingService routing(registry, std::make_shared<RemoteTranscriptionService>(
                                                      std::make_shared<NoKeys>(), std::make_shared<URLSessionRemoteTranscriptionTransport>()));
    await(registry->prewarm(kModelID));

    std::vector<std::vector<float>> clips;
    for (int i = 0; i < clipCount; ++i) clips.push_back(clip(100 + i));

    std::chrono::steady_clock::duration directTime{}, routedTime{};
    size_t directChars = 0, routedChars = 0;
    for (int i = 0; i < clipCount; ++i) {
        auto runDirect = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            auto state = brooksound::TdtDecoderState::makeOrFail(direct->decoderLayerCount());
            auto result = await(direct->transcribeSamples(clips[i], state, brooksound::Language::english));
            directTime += std::chrono::steady_clock::now() - t0;
            directChars += result.text.size();
        };
        auto runRouted = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            SampleTranscriptionRequest request{quill::UUID(), clips[i], 16000, ResolvedTranscriptionTarget::local(kModelID), "en", {}};
            try {
                routedChars += await(routing.transcribeSamples(request)).second.text.size();
            } catch (const std::exception&) {
                // A clip the random family decodes to nothing counts its time all the same.
            }
            routedTime += std::chrono::steady_clock::now() - t0;
        };
        if (i % 2 == 0) {
            runDirect();
            runRouted();
        } else {
            runRouted();
            runDirect();
        }
    }
    std::printf("clips=%d clip_seconds=5 direct_seconds=%.3f routed_seconds=%.3f direct_chars=%zu routed_chars=%zu\n", clipCount,
                seconds(directTime), seconds(routedTime), directChars, routedChars);
    std::printf("routing_vs_direct=%.4f\n", seconds(routedTime) / seconds(directTime));
    std::printf("routing_overhead_us=%.0f\n", (seconds(routedTime) - seconds(directTime)) / clipCount * 1e6);
    std::error_code ignored;
    fs::remove(database, ignored);
    return 0;
}
