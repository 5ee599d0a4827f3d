#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

struct FsmnVadSegment {
    int64_t startMs = 0;
    int64_t endMs = 0;
    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

// The feature preprocessor and the frame scorer of the second speech detector.
struct FsmnVadModels {
    quill::ml::MLModelPtr preprocessor; // CPU only
    quill::ml::MLModelPtr scorer;       // CPU and Neural Engine

    static constexpr const char* preprocessorName = "FsmnVadPreprocessor";
    static constexpr const char* scorerName = "FsmnVad";

    // The repository folder below the models directory (default: the package's model cache), after
    // downloading what is missing; with `force` the folder is removed and fetched again.
    static asio::awaitable<std::filesystem::path> download(bool force = false, ProgressHandler progress = {},
                                                           std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                           std::optional<HubSession> session = std::nullopt);
    static FsmnVadModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);
    static asio::awaitable<FsmnVadModels> downloadAndLoad(ProgressHandler progress = {},
                                                          std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                          std::optional<HubSession> session = std::nullopt);
};

// Scores 10 ms frames in windows of 30.52 s and turns the scores into speech segments in milliseconds.
class FsmnVadManager : public quill::Actor {
public:
    static constexpr double sampleScale = 32768.0;
    static constexpr int64_t windowSamples = 488320;
    static constexpr int64_t frameSamples = 160;
    static constexpr int64_t overlapFrames = 2;
    static constexpr int64_t featureSize = 400;

    explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

    static asio::awaitable<std::shared_ptr<FsmnVadManager>> init(ProgressHandler progress = {},
                                                                 std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                                 std::optional<HubSession> session = std::nullopt);

    asio::awaitable<std::vector<FsmnVadSegment>> process(std::vector<float> samples);
    asio::awaitable<std::vector<FsmnVadSegment>> process(std::filesystem::path audioFile);

    // One score per 10 ms frame of the clip.
    asio::awaitable<std::vector<float>> frameScores(std::vector<float> samples);

    // Pure steps, exposed for their own checks.
    static std::vector<FsmnVadSegment> segments(const std::vector<float>& frameScores);
    // The smallest scorer input length holding `frames`, 3072 at most.
    static int64_t scorerLength(int64_t frames);

private:
    std::vector<float> scoreClip(const std::vector<float>& samples) const;
    std::vector<float> scoreWindow(const float* samples, int64_t count) const;

    FsmnVadModels models_;
};

} // namespace brooksound
