// Live multilingual recognition on random-weight models of the real sizes (see MultilingualBenchModels.hpp:
// 24 cache-aware layers of width 1024, joints over 13,088 ids, about four decode steps in five blank) at
// 560 ms and 2240 ms chunks, against the batch recognizer's family as bench/asr builds it, all in one run
// on the same speech-like audio. It prints:
//
//   ml560_<path>_chunk_ms_p50 / _p95 for path = bare, b1, b2, b3b1, spec: wall time of each processSamples
//     call that is handed exactly one chunk, over the first [path seconds] of the audio;
//   ml560_first_partial_ms: from the start of the 20 ms append that completes the first chunk to its
//     partial transcript (or to the end of that append when the chunk emitted nothing);
//   ml560_best_rtfx, ml2240_best_rtfx: audio seconds / wall seconds of the whole audio fed chunk by
//     chunk through the fastest 560 ms path; batch_rtfx: one transcribeSamples call of the batch
//     recognizer on the same audio; ml560_best_vs_batch_rtfx, ml2240_best_vs_batch_rtfx their ratios;
//   spec_vs_b3b1_decode: decode time (the recognizer's own decode clock) of the speculative path over
//     that of B3+B1 on the same chunks;
//   prefetch_vs_serial: wall time of one processSamples call on [path seconds] of audio with the
//     next chunk's front end overlapped, over the same call with BROOKSOUND_DISABLE_TRIPLE_STAGE set.
//
// Arguments: [model folder] [audio seconds, default 300] [path seconds, default 60] [paths, comma-separated,
// default all five]; the generated models are cached in the folder. Figures that need a path left out are
// not printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchModels.hpp"
#include "Brooksound/ASR/MultilingualStreaming/StreamingNemotronMultilingualAsrManager.hpp"
#include "MultilingualBenchModels.hpp"
#include "Platform/Concurrency.hpp"
#include "bench/models/BenchAwait.hpp"

namespace fs = std::filesystem;
using Manager = brooksound::StreamingNemotronMultilingualAsrManager;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using benchmodels::await;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

std::shared_ptr<Manager> load(const fs::path& folder) {
    auto manager = std::make_shared<Manager>();
    brooksound::MultilingualEnvironment::ProcessSettings settings;
    settings.rescueEnabled = false;  // a re-decode of random audio would measure the rescue, not the path
    manager->setProcessSettings(settings);
    await(manager->loadModels(folder));
    return manager;
}

struct Run {
    std::vector<double> chunkSeconds;
    double wall = 0, decodeSeconds = 0;
    size_t tokens = 0;
};

// The audio handed over one chunk at a time.
Run feedByChunk(Manager& manager, const std::vector<float>& audio, size_t chunk) {
    Run run;
    await(manager.reset());
    const auto start = Clock::now();
    for (size_t at = 0; at + chunk <= audio.size(); at += chunk) {
        std::vector<float> piece(audio.begin() + long(at), audio.begin() + long(at + chunk));
        const auto t = Clock::now();
        await(manager.processSamples(std::move(piece)));
        run.chunkSeconds.push_back(since(t));
    }
    const auto snapshot = await(manager.snapshot());
    run.decodeSeconds = double(snapshot.decNanos) / 1e9;
    run.tokens = snapshot.accumulatedTokenIds.size();
    await(manager.finish());
    run.wall = since(start);
    return run;
}

// From the start of the 20 ms append that completes the first chunk to its partial.
double firstPartialMs(Manager& manager, const std::vector<float>& audio, size_t chunk) {
    await(manager.reset());
    auto partialAt = std::make_shared<std::optional<Clock::time_point>>();
    std::function<void(const std::string&)> mark = [partialAt](const std::string&) {
        if (!*partialAt) *partialAt = Clock::now();
    };
    await(manager.setPartialCallback(mark));
    double ms = 0;
    for (size_t at = 0; at + 320 <= audio.size(); at += 320) {
        const bool completes = at + 320 >= chunk;
        const auto t = Clock::now();
        await(manager.processSamples(std::vector<float>(audio.begin() + long(at), audio.begin() + long(at + 320))));
        if (completes) {
            const auto end = partialAt->value_or(Clock::now());
            ms = std::chrono::duration<double, std::milli>(end - t).count();
            break;
        }
    }
    std::function<void(const std::string&)> nothing = [](const std::string&) {};
    await(manager.setPartialCallback(nothing));
    await(manager.finish());
    return ms;
}

double oneCall(Manager& manager, const std::vector<float>& audio) {
    await(manager.reset());
    const auto t = Clock::now();
    await(manager.processSamples(audio));
    await(manager.finish());
    return since(t);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "asr-bench-models";
    const double audioSeconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    const double pathSeconds = std::min(audioSeconds, argc > 3 ? std::atof(argv[3]) : 60.0);
    if (audioSeconds < 30 || pathSeconds < 5) {
        std::fprintf(stderr, "audio must be at least 30 seconds and the per-path stretch at least 5\n");
        return 2;
    }
    const auto audio = benchmodels::speechLikeAudio(audioSeconds, 7);
    const std::vector<float> stretch(audio.begin(), audio.begin() + long(pathSeconds * 16000));
    const fs::path ml560 = folder / "multilingual-560ms", ml2240 = folder / "multilingual-2240ms";
    benchmodels::prepareMultilingualVariant(ml560, 56);
    benchmodels::prepareMultilingualVariant(ml2240, 224);
    benchmodels::prepareDefaultAsrFamily(folder / "default-v3");
    std::printf("audio_seconds=%.0f path_seconds=%.0f load_before=%.2f\n", audioSeconds, pathSeconds, benchmodels::loadAverage());
    std::fflush(stdout);

    const std::string chosen = argc > 4 ? std::string(",") + argv[4] + "," : ",bare,b1,b2,b3b1,spec,";
    const std::vector<std::pair<std::string, std::vector<std::string>>> allPaths{
        {"bare", {"decoder", "joint"}},
        {"b1", {"decoder_joint"}},
        {"b2", {"decoder_joint_argmax"}},
        {"b3b1", {"decoder", "joint", "decoder_joint_noencproj"}},
        {"spec", {"decoder", "decoder_joint_noencproj", "joint_noencproj_batched"}},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> paths;
    for (const auto& path : allPaths)
        if (chosen.find("," + path.first + ",") != std::string::npos) paths.push_back(path);
    if (paths.empty()) {
        std::fprintf(stderr, "no known decode path among \"%s\"\n", argv[4]);
        return 2;
    }
    std::map<std::string, Run> runs;
    std::string best;
    double bestP95 = 1e9, firstPartial = 0;
    for (const auto& [name, models] : paths) {
        auto manager = load(benchmodels::multilingualPathView(ml560, folder / ("view-560-" + name), models));
        const auto run = feedByChunk(*manager, stretch, 56 * 160);
        runs[name] = run;
        const double p95 = percentile(run.chunkSeconds, 0.95) * 1000;
        std::printf("ml560_%s_chunk_ms_p50=%.1f\nml560_%s_chunk_ms_p95=%.1f\nml560_%s_tokens=%zu ml560_%s_decode_s=%.2f\n",
                    name.c_str(), percentile(run.chunkSeconds, 0.5) * 1000, name.c_str(), p95, name.c_str(), run.tokens,
                    name.c_str(), run.decodeSeconds);
        std::fflush(stdout);
        if (p95 < bestP95) {
            bestP95 = p95;
            best = name;
        }
        await(manager->cleanup());
    }
    std::printf("ml560_best_path=%s\n", best.c_str());
    if (runs.count("spec") && runs.count("b3b1"))
        std::printf("spec_vs_b3b1_decode=%.3f\n", runs["spec"].decodeSeconds / std::max(1e-9, runs["b3b1"].decodeSeconds));

    const auto& bestModels = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == best; })->second;
    double ml560Rtfx = 0, ml2240Rtfx = 0;
    {
        auto manager = load(benchmodels::multilingualPathView(ml560, folder / "view-560-best", bestModels));
        firstPartial = firstPartialMs(*manager, audio, 56 * 160);
        std::printf("ml560_first_partial_ms=%.1f\n", firstPartial);
        const double serial = [&] {
            setenv("BROOKSOUND_DISABLE_TRIPLE_STAGE", "1", 1);
            const double s = oneCall(*manager, stretch);
            unsetenv("BROOKSOUND_DISABLE_TRIPLE_STAGE");
            return s;
        }();
        const double overlapped = oneCall(*manager, stretch);
        std::printf("prefetch_wall_s=%.2f serial_wall_s=%.2f\nprefetch_vs_serial=%.3f\n", overlapped, serial, overlapped / serial);
        std::fflush(stdout);
        ml560Rtfx = audioSeconds / feedByChunk(*manager, audio, 56 * 160).wall;
        std::printf("ml560_best_rtfx=%.2f\n", ml560Rtfx);
        std::fflush(stdout);
        await(manager->cleanup());
    }
    {
        auto manager = load(benchmodels::multilingualPathView(ml2240, folder / "view-2240-best", bestModels));
        ml2240Rtfx = audioSeconds / feedByChunk(*manager, audio, 224 * 160).wall;
        std::printf("ml2240_best_rtfx=%.2f\n", ml2240Rtfx);
        std::fflush(stdout);
        await(manager->cleanup());
    }
    const auto models = brooksound::AsrModels::loadLocal(folder / "default-v3", brooksound::AsrModelVersion::v3);
    const auto t = Clock::now();
    benchmodels::transcribe(models, audio);
    const double batchRtfx = audioSeconds / since(t);
    std::printf("batch_rtfx=%.2f\n", batchRtfx);
    std::printf("ml560_best_vs_batch_rtfx=%.3f\nml2240_best_vs_batch_rtfx=%.3f\n", ml560Rtfx / batchRtfx, ml2240Rtfx / batchRtfx);
    std::printf("load_after=%.2f\n", benchmodels::loadAverage());
    return 0;
}
