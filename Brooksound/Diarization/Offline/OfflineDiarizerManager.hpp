#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Brooksound/Diarization/DiarizationResults.hpp"
#include "Brooksound/Diarization/Offline/OfflineDiarizerModels.hpp"
#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/OneShot.hpp"

namespace brooksound {

// Whole-recording speaker diarization: segmentation and speaker embedding run side by side, joined by a
// stream of windows; then clustering (NaN filter, agglomerative warm start, VBx, speaker-count bounds,
// centroid or per-window assignment) and reconstruction into exclusive timed segments.
// Preparing models and processing are serialized: a prepareModels call waits for a running process.
class OfflineDiarizerManager : public quill::Actor {
public:
    // (completed windows, estimated total windows), called on the segmentation worker.
    using ProgressCallback = std::function<void(int64_t, int64_t)>;

    // One exported timed embedding with its cluster (-2 unassigned, -1 no assignment at all).
    struct ExportPayload {
        int64_t chunkIndex = 0;
        int64_t speakerIndex = 0;
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        double startTime = 0;
        double endTime = 0;
        std::vector<float> embedding256;
        std::vector<double> rho128;
        int64_t cluster = 0;
    };

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});

    const OfflineDiarizerConfig& config() const { return config_; }
    std::optional<OfflineDiarizerModels> models() const;
    // The hub session model downloads use (tests point it at a local hub).
    void setHubSession(std::optional<HubSession> session);

    // Installs models (replacing any earlier ones).
    void initialize(OfflineDiarizerModels models);
    // Loads (downloading what is missing), installs and prewarms the models; one purge-and-reload
    // fallback. forceRedownload purges this pipeline's cached files first.
    asio::awaitable<void> prepareModels(std::optional<std::filesystem::path> directory = std::nullopt,
                                        std::optional<quill::ml::MLModelConfiguration> configuration = std::nullopt,
                                        bool forceRedownload = false);

    // The preparation stage alone on in-memory samples.
    asio::awaitable<PreparedDiarization> prepare(std::vector<float> audio, ProgressCallback progress = {});
    asio::awaitable<DiarizationResult> process(std::vector<float> audio, ProgressCallback progress = {});
    asio::awaitable<DiarizationResult> process(std::shared_ptr<const AudioSampleSource> audioSource,
                                               double audioLoadingSeconds, ProgressCallback progress = {});
    // Any audio file, converted into a temporary sample file that is removed afterwards.
    asio::awaitable<DiarizationResult> process(std::filesystem::path audioFileURL, ProgressCallback progress = {});

    // The clustering stage: from prepared embeddings to the result.
    DiarizationResult finishDiarization(const PreparedDiarization& prepared) const;

    // Written to a temporary file beside the path and renamed into place; non-finite values become null.
    void exportEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int64_t>& assignments,
                          const std::string& path) const;
    std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                           const std::vector<int64_t>& assignments) const;
    static std::vector<ExportPayload> decodeExport(const std::string& text);

    // Clustering helpers.
    static std::vector<size_t> finiteEmbeddingIndices(const std::vector<TimedEmbedding>& embeddings);
    static std::vector<std::vector<double>> centroidsFromLabels(const std::vector<std::vector<double>>& embeddings,
                                                                const std::vector<int64_t>& labels);
    static std::vector<double> meanCentroid(const std::vector<std::vector<double>>& embeddings);
    static std::vector<std::vector<double>> selectCentroids(const std::vector<std::vector<double>>& keptEmbeddings,
                                                            const VBxOutput& vbx, const std::vector<int64_t>& initialLabels,
                                                            const std::vector<std::vector<double>>& allEmbeddings);
    static std::vector<std::vector<double>> cosineSimilarityMatrix(const std::vector<std::vector<double>>& embeddings,
                                                                   const std::vector<std::vector<double>>& centroids);
    static std::vector<int64_t> nearestCentroidAssignments(const std::vector<std::vector<double>>& similarities);
    static std::vector<std::vector<int64_t>> buildChunkAssignments(const std::vector<TimedEmbedding>& embeddings,
                                                                   const std::vector<int64_t>& assignments,
                                                                   int64_t numChunks, int64_t numSpeakers,
                                                                   int64_t centroidCount);

    static constexpr int64_t unassignedCluster = -2;

private:
    // A first-come gate over the manager's work; waiting is a cancellation point.
    class Gate {
    public:
        asio::awaitable<void> acquire();
        void release();

    private:
        std::mutex mutex_;
        bool busy_ = false;
        std::deque<std::shared_ptr<quill::OneShot>> waiters_;
    };
    struct GateHold;

    asio::awaitable<void> prepareModelsLocked(std::optional<std::filesystem::path> directory,
                                              std::optional<quill::ml::MLModelConfiguration> configuration,
                                              bool forceRedownload);
    asio::awaitable<PreparedDiarization> prepareSource(std::shared_ptr<const AudioSampleSource> source,
                                                       double audioLoadingSeconds, ProgressCallback progress);
    asio::awaitable<DiarizationResult> processLocked(std::shared_ptr<const AudioSampleSource> source,
                                                     double audioLoadingSeconds, ProgressCallback progress);
    void prewarm(const OfflineDiarizerModels& models) const;
    std::optional<OfflineDiarizerModels> loadModels(const std::filesystem::path& directory,
                                                    const std::optional<quill::ml::MLModelConfiguration>& configuration);

    AppLogger logger_{"OfflineDiarizer"};
    OfflineDiarizerConfig config_;
    mutable std::mutex modelsMutex_;
    std::optional<OfflineDiarizerModels> models_;
    std::optional<HubSession> session_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

void to_json(nlohmann::json& j, const OfflineDiarizerManager::ExportPayload& payload);
void from_json(const nlohmann::json& j, OfflineDiarizerManager::ExportPayload& payload);

} // namespace brooksound
