#include "Brooksound/Diarization/Offline/OfflineDiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Diarization/AHCClustering.hpp"
#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Diarization/KMeansClustering.hpp"
#include "Brooksound/Diarization/Offline/OfflineEmbeddingExtractor.hpp"
#include "Brooksound/Diarization/Offline/OfflineReconstruction.hpp"
#include "Brooksound/Diarization/Offline/OfflineSegmentationProcessor.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Diarization/PLDATransform.hpp"
#include "Brooksound/Diarization/VBxClustering.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace brooksound {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

PLDATransform makePlda(const OfflineDiarizerModels& models) { return PLDATransform(models.pldaRhoModel, models.pldaPsi); }

struct WorkerResult {
    bool isSegmentation = false;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0;
};

double dotProduct(const std::vector<double>& a, const std::vector<double>& b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}
std::vector<double> unitLength(std::vector<double> v) {
    const double sq = dotProduct(v, v);
    if (sq > 0) {
        const double scale = 1.0 / std::sqrt(sq);
        for (auto& x : v) x *= scale;
    }
    return v;
}
} // namespace

// ---- Gate -------------------------------------------------------------------------------------------

asio::awaitable<void> OfflineDiarizerManager::Gate::acquire() {
    std::shared_ptr<quill::OneShot> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!busy_) {
            busy_ = true;
            co_return;
        }
        waiter = quill::OneShot::make();
        waiters_.push_back(waiter);
    }
    bool cancelled = false;
    try {
        co_await waiter->wait();
    } catch (const quill::CancellationError&) {
        cancelled = true;
    }
    if (!cancelled) co_return;  // the releaser handed the gate over
    bool handedOver = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
        if (it != waiters_.end()) waiters_.erase(it);
        else handedOver = true;
    }
    if (handedOver) release();
    throw quill::CancellationError();
}

void OfflineDiarizerManager::Gate::release() {
    for (;;) {
        std::shared_ptr<quill::OneShot> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                busy_ = false;
                return;
            }
            next = waiters_.front();
            waiters_.pop_front();
        }
        // A waiter cancelled in the meantime refuses the wake; try the one after it.
        if (next->wake()) return;
    }
}

struct OfflineDiarizerManager::GateHold {
    std::shared_ptr<Gate> gate;
    ~GateHold() { gate->release(); }
};

// ---- Models -----------------------------------------------------------------------------------------

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config) : config_(std::move(config)) {}

std::optional<OfflineDiarizerModels> OfflineDiarizerManager::models() const {
    std::lock_guard lock(modelsMutex_);
    return models_;
}

void OfflineDiarizerManager::setHubSession(std::optional<HubSession> session) { session_ = std::move(session); }

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    // The host reports Linux, so the crash warning about one desktop release never applies here.
    {
        std::lock_guard lock(modelsMutex_);
        models_ = std::move(models);
    }
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::prewarm(const OfflineDiarizerModels& models) const {
    const int64_t windowSamples = config_.segmentation.windowSamples();
    auto start = Clock::now();
    try {
        auto audio = quill::ml::MLMultiArray::make({1, 1, windowSamples}, quill::ml::MLMultiArrayDataType::float32);
        ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::fromMultiArray(audio)}});
        (void)models.segmentationModel->prediction(input);
        logger_.debug("Segmentation model prewarmed in " + fixedDecimals(secondsSince(start), 3) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + e.what());
    }
    start = Clock::now();
    try {
        OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, makePlda(models), config_);
        ArrayAudioSampleSource silence(std::vector<float>(static_cast<size_t>(windowSamples), 0.0f));
        SegmentationChunk chunk{0, 0.0, std::max(config_.segmentation.windowDurationSeconds, 0.001), {{0.0f}}, {{1.0f}}};
        (void)extractor.embedChunks(silence, {chunk});
        logger_.debug("Embedding stack prewarmed in " + fixedDecimals(secondsSince(start), 3) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + e.what());
    }
}

asio::awaitable<void> OfflineDiarizerManager::prepareModels(std::optional<fs::path> directory,
                                                            std::optional<quill::ml::MLModelConfiguration> configuration,
                                                            bool forceRedownload) {
    co_await gate_->acquire();
    GateHold hold{gate_};
    co_await prepareModelsLocked(std::move(directory), std::move(configuration), forceRedownload);
}

asio::awaitable<void> OfflineDiarizerManager::prepareModelsLocked(std::optional<fs::path> directory,
                                                                  std::optional<quill::ml::MLModelConfiguration> configuration,
                                                                  bool forceRedownload) {
    if (!forceRedownload && models()) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        co_return;
    }
    // Downloads and compilation block: they run as plain work that polls the caller's cancellation.
    auto work = [this, directory, configuration, forceRedownload] {
        const fs::path dir = fs::absolute(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory())).lexically_normal();
        if (forceRedownload) {
            try {
                OfflineDiarizerModels::purgeCache(dir);
            } catch (const std::exception& e) {
                logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + e.what());
            }
        }
        std::exception_ptr first;
        try {
            auto loaded = OfflineDiarizerModels::load(dir, configuration, {}, session_);
            initialize(loaded);
            prewarm(loaded);
            logger_.info("Offline diarizer models loaded from " + dir.string());
            return;
        } catch (...) {
            first = std::current_exception();
        }
        // Cancelling the caller is not a broken cache: nothing is deleted.
        if (quill::isCancellation(first)) std::rethrow_exception(first);
        logger_.error("Initial offline diarizer model load failed: " + describe(first));
        logger_.info("Attempting fallback download and compilation");
        try {
            OfflineDiarizerModels::purgeCache(dir);
        } catch (const std::exception& e) {
            logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + e.what());
        }
        try {
            auto loaded = OfflineDiarizerModels::load(dir, configuration, {}, session_);
            initialize(loaded);
            prewarm(loaded);
            logger_.info("Fallback download + compile completed in " + fixedDecimals(loaded.compilationDuration, 2) +
                         "s at " + dir.string());
        } catch (...) {
            logger_.error("Fallback offline diarizer model load failed: " + describe(std::current_exception()));
            throw;
        }
    };
    auto call = quill::detail::asCoroutine(std::move(work));
    auto task = quill::spawn(std::move(call));
    co_await task.join();
}

// ---- Processing -------------------------------------------------------------------------------------

asio::awaitable<PreparedDiarization> OfflineDiarizerManager::prepare(std::vector<float> audio, ProgressCallback progress) {
    co_await gate_->acquire();
    GateHold hold{gate_};
    auto source = std::make_shared<ArrayAudioSampleSource>(std::move(audio));
    co_return co_await prepareSource(source, 0.0, std::move(progress));
}

asio::awaitable<DiarizationResult> OfflineDiarizerManager::process(std::vector<float> audio, ProgressCallback progress) {
    co_await gate_->acquire();
    GateHold hold{gate_};
    auto source = std::make_shared<ArrayAudioSampleSource>(std::move(audio));
    co_return co_await processLocked(source, 0.0, std::move(progress));
}

asio::awaitable<DiarizationResult> OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                                   double audioLoadingSeconds, ProgressCallback progress) {
    co_await gate_->acquire();
    GateHold hold{gate_};
    co_return co_await processLocked(std::move(audioSource), audioLoadingSeconds, std::move(progress));
}

asio::awaitable<DiarizationResult> OfflineDiarizerManager::process(fs::path audioFileURL, ProgressCallback progress) {
    co_await gate_->acquire();
    GateHold hold{gate_};
    const AudioSourceFactory factory;
    auto [disk, loadingSeconds] = factory.makeDiskBackedSource(audioFileURL, int(config_.segmentation.sampleRate));
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(disk));
    std::exception_ptr failure;
    std::optional<DiarizationResult> result;
    try {
        result = co_await processLocked(source, loadingSeconds, std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        source->cleanup();
    } catch (...) {
        // A removal failure is ignored: the result (or the first error) matters more.
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

asio::awaitable<DiarizationResult> OfflineDiarizerManager::processLocked(std::shared_ptr<const AudioSampleSource> source,
                                                                         double audioLoadingSeconds, ProgressCallback progress) {
    auto prepared = co_await prepareSource(std::move(source), audioLoadingSeconds, std::move(progress));
    co_return finishDiarization(prepared);
}

asio::awaitable<PreparedDiarization> OfflineDiarizerManager::prepareSource(std::shared_ptr<const AudioSampleSource> source,
                                                                           double audioLoadingSeconds, ProgressCallback progress) {
    config_.validate();
    if (!models()) co_await prepareModelsLocked(std::nullopt, std::nullopt, false);
    const auto installed = models();
    if (!installed) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels m = *installed;
    const auto start = Clock::now();
    const int64_t stepSamples = config_.segmentation.stepSamples();
    const int64_t count = source->sampleCount();
    const int64_t estimated = std::max<int64_t>(1, count / stepSamples + (count % stepSamples > 0 ? 1 : 0));

    quill::Channel<SegmentationChunk> chunks(quill::BufferingPolicy::unbounded());
    quill::TaskGroup<WorkerResult> group;
    const OfflineDiarizerConfig config = config_;
    group.add([m, config, source, progress, estimated, chunks]() -> asio::awaitable<WorkerResult> {
        auto work = [m, config, source, progress, estimated, chunks] {
            const OfflineSegmentationProcessor processor;
            const auto t = Clock::now();
            try {
                auto output = processor.segment(*source, *m.segmentationModel, config.segmentation,
                                                [&](const SegmentationChunk& chunk) {
                                                    if (progress) progress(chunk.chunkIndex + 1, estimated);
                                                    return chunks.send(chunk).outcome == quill::SendOutcome::terminated;
                                                });
                chunks.finish();
                WorkerResult r;
                r.isSegmentation = true;
                r.segmentation = std::move(output);
                r.seconds = secondsSince(t);
                return r;
            } catch (...) {
                chunks.fail(std::current_exception());
                throw;
            }
        };
        auto call = quill::detail::asCoroutine(std::move(work));
        auto task = quill::spawn(std::move(call));
        co_return co_await task.join();
    });
    group.add([m, config, source, chunks]() -> asio::awaitable<WorkerResult> {
        OfflineEmbeddingExtractor extractor(m.fbankModel, m.embeddingModel, makePlda(m), config);
        const auto t = Clock::now();
        WorkerResult r;
        r.embeddings = co_await extractor.extractEmbeddings(source, chunks);
        r.seconds = secondsSince(t);
        co_return r;
    });

    std::optional<WorkerResult> segmentation, embeddings;
    std::exception_ptr failure;
    try {
        for (;;) {
            auto outcome = co_await group.nextOutcome();
            if (!outcome) break;
            auto r = outcome->take();
            if (r.isSegmentation) segmentation = std::move(r);
            else embeddings = std::move(r);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        group.cancelAll();
        chunks.fail(failure);
        try {
            co_await group.waitAll();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    logger_.debug("Segmentation completed in " + shortestDecimal(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  shortestDecimal(embeddings->seconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = source;
    prepared.segmentation = std::move(segmentation->segmentation);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    prepared.prepareWallSeconds = secondsSince(start);
    co_return prepared;
}

// ---- Clustering stage -------------------------------------------------------------------------------

std::vector<size_t> OfflineDiarizerManager::finiteEmbeddingIndices(const std::vector<TimedEmbedding>& embeddings) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i].embedding256;
        if (std::all_of(e.begin(), e.end(), [](float v) { return std::isfinite(v); })) kept.push_back(i);
    }
    if (kept.empty()) {
        kept.resize(embeddings.size());
        std::iota(kept.begin(), kept.end(), size_t(0));
    }
    return kept;
}

std::vector<std::vector<double>> OfflineDiarizerManager::centroidsFromLabels(const std::vector<std::vector<double>>& embeddings,
                                                                             const std::vector<int64_t>& labels) {
    if (embeddings.empty() || labels.size() != embeddings.size()) return {};
    std::map<int64_t, std::pair<std::vector<double>, int64_t>> sums;
    for (size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[labels[i]];
        if (sum.empty()) sum.assign(embeddings[i].size(), 0.0);
        for (size_t k = 0; k < std::min(sum.size(), embeddings[i].size()); ++k) sum[k] += embeddings[i][k];
        ++count;
    }
    std::vector<std::vector<double>> out;
    for (auto& [label, entry] : sums) {
        for (auto& v : entry.first) v /= double(entry.second);
        out.push_back(std::move(entry.first));
    }
    return out;
}

std::vector<double> OfflineDiarizerManager::meanCentroid(const std::vector<std::vector<double>>& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> sum(embeddings.front().size(), 0.0);
    for (const auto& e : embeddings)
        for (size_t k = 0; k < std::min(sum.size(), e.size()); ++k) sum[k] += e[k];
    for (auto& v : sum) v /= double(embeddings.size());
    return sum;
}

std::vector<std::vector<double>> OfflineDiarizerManager::selectCentroids(const std::vector<std::vector<double>>& kept,
                                                                         const VBxOutput& vbx,
                                                                         const std::vector<int64_t>& initialLabels,
                                                                         const std::vector<std::vector<double>>& all) {
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    const size_t dimension = kept.empty() ? (all.empty() ? 0 : all.front().size()) : kept.front().size();
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        std::vector<std::vector<double>> out;
        const size_t rows = std::min(kept.size(), vbx.gamma.size());
        for (size_t k = 0; k < vbx.pi.size(); ++k) {
            if (!(vbx.pi[k] > minimumClusterWeight)) continue;
            std::vector<double> sum(dimension, 0.0);
            double weight = 0;
            for (size_t j = 0; j < rows; ++j) {
                if (k >= vbx.gamma[j].size() || !(vbx.gamma[j][k] > 0)) continue;
                const double g = vbx.gamma[j][k];
                for (size_t d = 0; d < std::min(dimension, kept[j].size()); ++d) sum[d] += g * kept[j][d];
                weight += g;
            }
            if (weight > 0)
                for (auto& v : sum) v /= weight;
            else
                std::fill(sum.begin(), sum.end(), 0.0);
            out.push_back(std::move(sum));
        }
        if (!out.empty()) return out;
    }
    auto byLabel = centroidsFromLabels(kept, initialLabels);
    if (!byLabel.empty()) return byLabel;
    return {meanCentroid(all)};
}

std::vector<std::vector<double>> OfflineDiarizerManager::cosineSimilarityMatrix(const std::vector<std::vector<double>>& embeddings,
                                                                                const std::vector<std::vector<double>>& centroids) {
    std::vector<std::vector<double>> units;
    for (const auto& c : centroids) units.push_back(unitLength(c));
    std::vector<std::vector<double>> out;
    out.reserve(embeddings.size());
    for (const auto& e : embeddings) {
        const auto u = unitLength(e);
        std::vector<double> row(units.size(), 0.0);
        for (size_t c = 0; c < units.size(); ++c)
            if (!u.empty() && u.size() == units[c].size()) row[c] = dotProduct(u, units[c]);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<int64_t> OfflineDiarizerManager::nearestCentroidAssignments(const std::vector<std::vector<double>>& similarities) {
    std::vector<int64_t> out;
    out.reserve(similarities.size());
    for (const auto& row : similarities) {
        int64_t best = 0;
        double bestValue = -std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c] > bestValue) {
                bestValue = row[c];
                best = int64_t(c);
            }
        out.push_back(best);
    }
    return out;
}

std::vector<std::vector<int64_t>> OfflineDiarizerManager::buildChunkAssignments(const std::vector<TimedEmbedding>& embeddings,
                                                                                const std::vector<int64_t>& assignments,
                                                                                int64_t numChunks, int64_t numSpeakers,
                                                                                int64_t centroidCount) {
    std::vector<std::vector<int64_t>> grid(static_cast<size_t>(std::max<int64_t>(0, numChunks)),
                                           std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(0, numSpeakers)),
                                                                unassignedCluster));
    for (size_t i = 0; i < std::min(embeddings.size(), assignments.size()); ++i) {
        const auto& e = embeddings[i];
        const int64_t a = assignments[i];
        if (e.chunkIndex < 0 || e.chunkIndex >= numChunks || e.speakerIndex < 0 || e.speakerIndex >= numSpeakers || a < 0 ||
            a >= centroidCount)
            continue;
        grid[size_t(e.chunkIndex)][size_t(e.speakerIndex)] = a;
    }
    return grid;
}

DiarizationResult OfflineDiarizerManager::finishDiarization(const PreparedDiarization& prepared) const {
    const auto installed = models();
    if (!installed) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto stageStart = Clock::now();
    PLDATransform plda = makePlda(*installed);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    std::vector<std::vector<double>> E, R;
    for (const auto& t : timed) {
        E.emplace_back(t.embedding256.begin(), t.embedding256.end());
        R.push_back(t.rho128);
    }
    const auto clusteringStart = Clock::now();
    const auto kept = finiteEmbeddingIndices(timed);
    std::vector<std::vector<double>> Ek, Rk;
    for (size_t i : kept) {
        Ek.push_back(E[i]);
        Rk.push_back(R[i]);
    }
    logger_.debug("Clustering will use " + std::to_string(kept.size()) + "/" + std::to_string(timed.size()) +
                  " embeddings (NaN filtered)");
    std::vector<int64_t> labels{0};
    if (kept.size() > 1) labels = AHCClustering{}.cluster(Ek, config_.clustering.threshold);

    std::optional<SpeakerCountConstraints> constraints;
    const auto& c = config_.clustering;
    if (c.minSpeakers || c.maxSpeakers || c.numSpeakers)
        constraints = SpeakerCountConstraints::resolve(int64_t(kept.size()), c.numSpeakers, c.minSpeakers, c.maxSpeakers);
    const VBxClustering vbx{config_, plda};
    const VBxOutput vbxOutput = VBxClustering::enforceSpeakerBounds(vbx.cluster(Rk, labels), Ek, constraints);

    const auto centroids = selectCentroids(Ek, vbxOutput, labels, E);
    std::vector<int64_t> assignments;
    const auto similarities = cosineSimilarityMatrix(E, centroids);
    if (c.constrainedAssignment && !vbxOutput.wasAdjusted && centroids.size() >= 2) {
        std::vector<int64_t> groups;
        for (const auto& t : timed) groups.push_back(t.chunkIndex);
        assignments = AHCClustering::constrainedAssignment(similarities, groups);
    } else {
        assignments = centroids.empty() ? std::vector<int64_t>(E.size(), 0) : nearestCentroidAssignments(similarities);
    }
    const auto grid = buildChunkAssignments(timed, assignments, prepared.segmentation.numChunks,
                                            prepared.segmentation.numSpeakers, int64_t(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    if (!assignments.empty()) {
        std::map<int64_t, int64_t> histogram;
        for (int64_t a : assignments) ++histogram[a];
        std::string counts;
        for (const auto& [value, n] : histogram) counts += (counts.empty() ? "" : ", ") + std::to_string(value) + ": " + std::to_string(n);
        logger_.debug("Clustering completed in " + shortestDecimal(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: [" + counts + "])");
    } else {
        logger_.debug("Clustering completed in " + shortestDecimal(clusteringSeconds) + "s with no assignments");
    }

    OfflineReconstruction::ReembedSpan reembed;
    std::shared_ptr<OfflineEmbeddingExtractor> reembedder;
    if (config_.zeroVoteReembed.enabled && !centroids.empty()) {
        reembedder = std::make_shared<OfflineEmbeddingExtractor>(installed->fbankModel, installed->embeddingModel, plda, config_);
        auto source = prepared.audioSource;
        reembed = [reembedder, source](double s, double e) -> std::optional<std::vector<float>> {
            try {
                return reembedder->embedSpan(*source, s, e);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction{config_};
    auto segments = reconstruction.reconstruct(prepared.segmentation, grid, centroids, reembed);
    // The last windows reach past the recording (zero padding); no speaker talks after its end.
    if (prepared.audioSource) {
        const float duration =
            float(double(prepared.audioSource->sampleCount()) / double(config_.segmentation.sampleRate));
        std::vector<TimedSpeakerSegment> inside;
        for (auto& s : segments) {
            if (s.startTimeSeconds >= duration) continue;
            s.endTimeSeconds = std::min(s.endTimeSeconds, duration);
            inside.push_back(std::move(s));
        }
        segments = std::move(inside);
    }
    auto database = reconstruction.speakerEmbeddings(segments);

    if (config_.exportSettings.embeddingsPath) exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config_.exposeChunkEmbeddings) chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments);

    const double stageSeconds = secondsSince(stageStart);
    PipelineTimings timings;
    timings.modelCompilationSeconds = installed->compilationDuration;
    timings.audioLoadingSeconds = prepared.audioLoadingSeconds;
    timings.segmentationSeconds = prepared.segmentationSeconds;
    timings.embeddingExtractionSeconds = prepared.embeddingExtractionSeconds;
    timings.speakerClusteringSeconds = clusteringSeconds;
    double post = (prepared.prepareWallSeconds + stageSeconds) - prepared.segmentationSeconds -
                  prepared.embeddingExtractionSeconds - clusteringSeconds;
    timings.postProcessingSeconds = std::isnan(post) ? 0.0 : std::max(0.0, post);
    timings.totalInferenceSeconds = clusteringSeconds + (prepared.segmentationSeconds + prepared.embeddingExtractionSeconds);
    timings.totalProcessingSeconds = clusteringSeconds + (((timings.modelCompilationSeconds + timings.audioLoadingSeconds) +
                                                           timings.segmentationSeconds) +
                                                          timings.embeddingExtractionSeconds) +
                                     timings.postProcessingSeconds;
    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    result.chunkEmbeddings = std::move(chunkEmbeddings);
    result.timings = timings;
    return result;
}

// ---- Export -----------------------------------------------------------------------------------------

void to_json(nlohmann::json& j, const OfflineDiarizerManager::ExportPayload& p) {
    // Keys in declaration order; non-finite numbers are written as null.
    nlohmann::ordered_json o;
    o["chunkIndex"] = p.chunkIndex;
    o["speakerIndex"] = p.speakerIndex;
    o["startFrame"] = p.startFrame;
    o["endFrame"] = p.endFrame;
    o["startTime"] = p.startTime;
    o["endTime"] = p.endTime;
    o["embedding256"] = p.embedding256;
    o["rho128"] = p.rho128;
    o["cluster"] = p.cluster;
    j = nlohmann::json::parse(o.dump());
}

void from_json(const nlohmann::json& j, OfflineDiarizerManager::ExportPayload& p) {
    auto floats = [](const nlohmann::json& a) {
        std::vector<float> out;
        for (const auto& v : a.get_ref<const nlohmann::json::array_t&>())
            out.push_back(v.is_null() ? std::numeric_limits<float>::quiet_NaN() : v.get<float>());
        return out;
    };
    auto doubles = [](const nlohmann::json& a) {
        std::vector<double> out;
        for (const auto& v : a.get_ref<const nlohmann::json::array_t&>())
            out.push_back(v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>());
        return out;
    };
    auto integer = [&](const char* key) {
        const auto& v = j.at(key);
        if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &v);
        return v.get<int64_t>();
    };
    auto number = [&](const char* key) {
        const auto& v = j.at(key);
        if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &v);
        return v.get<double>();
    };
    p.chunkIndex = integer("chunkIndex");
    p.speakerIndex = integer("speakerIndex");
    p.startFrame = integer("startFrame");
    p.endFrame = integer("endFrame");
    p.startTime = number("startTime");
    p.endTime = number("endTime");
    p.embedding256 = floats(j.at("embedding256"));
    p.rho128 = doubles(j.at("rho128"));
    p.cluster = integer("cluster");
}

std::vector<OfflineDiarizerManager::ExportPayload> OfflineDiarizerManager::decodeExport(const std::string& text) {
    return nlohmann::json::parse(text).get<std::vector<ExportPayload>>();
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& timed, const std::vector<int64_t>& assignments,
                                              const std::string& path) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::string> nonFinite;
    for (size_t i = 0; i < timed.size(); ++i) {
        const auto& t = timed[i];
        nlohmann::ordered_json o;
        o["chunkIndex"] = t.chunkIndex;
        o["speakerIndex"] = t.speakerIndex;
        o["startFrame"] = t.startFrame;
        o["endFrame"] = t.endFrame;
        o["startTime"] = t.startTime;
        o["endTime"] = t.endTime;
        o["embedding256"] = t.embedding256;
        o["rho128"] = t.rho128;
        o["cluster"] = i < assignments.size() ? assignments[i] : int64_t(-1);
        const bool finite = std::isfinite(t.startTime) && std::isfinite(t.endTime) &&
                            std::all_of(t.embedding256.begin(), t.embedding256.end(), [](float v) { return std::isfinite(v); }) &&
                            std::all_of(t.rho128.begin(), t.rho128.end(), [](double v) { return std::isfinite(v); });
        if (!finite) nonFinite.push_back(std::to_string(i) + " (chunk " + std::to_string(t.chunkIndex) + ", speaker " +
                                         std::to_string(t.speakerIndex) + ")");
        list.push_back(std::move(o));
    }
    if (!nonFinite.empty()) {
        std::string entries;
        for (const auto& n : nonFinite) entries += (entries.empty() ? "" : ", ") + n;
        logger_.warning("Embeddings export writes non-finite values as null in entries " + entries);
    }
    const std::string bytes = list.dump();  // NaN and infinity come out as null
    // Written beside the target and renamed over it, so a crash never leaves half a file.
    const fs::path target(path);
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." + quill::UUID().uuidString() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw fs::filesystem_error("Cannot write embeddings export", target, std::make_error_code(std::errc::no_such_file_or_directory));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fs::filesystem_error("Cannot write embeddings export", target, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("Cannot replace embeddings export", target, ec);
    }
    logger_.info("Exported " + std::to_string(timed.size()) + " embeddings to " + path);
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                                               const std::vector<int64_t>& assignments) const {
    if (timed.size() == assignments.size()) return makeLabelledChunkEmbeddings(timed, assignments);
    logger_.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                    "!= assignments.count (" + std::to_string(assignments.size()) + "); chunkEmbeddings will be empty");
    return {};
}

} // namespace brooksound
