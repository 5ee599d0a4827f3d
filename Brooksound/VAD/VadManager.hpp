#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/VAD/VadTypes.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The recurrent speech detector: one speech probability per 4096-sample chunk of 16 kHz mono audio,
// with the LSTM state and 64 samples of context carried from chunk to chunk.
class VadManager : public quill::Actor {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int chunkSize = 4096;
    static constexpr int contextSize = 64;
    static constexpr int modelInputSize = contextSize + chunkSize;
    static constexpr int stateSize = 128;

    static constexpr const char* modelFileName = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

    // Without a model: isAvailable is false until loadModel succeeds.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig());

    // Loads the model from the default location; a loading failure is thrown and no manager made.
    static asio::awaitable<std::shared_ptr<VadManager>> init(VadConfig config, ProgressHandler progress = {},
                                                             std::optional<HubSession> session = std::nullopt);
    static std::shared_ptr<VadManager> initWithModel(quill::ml::MLModelPtr model, VadConfig config);
    // `baseDirectory` is the parent of "Models".
    static asio::awaitable<std::shared_ptr<VadManager>> initFromDirectory(std::filesystem::path baseDirectory,
                                                                          VadConfig config, ProgressHandler progress = {},
                                                                          std::optional<HubSession> session = std::nullopt);

    // <user data folder>/Brooksound
    static std::filesystem::path modelsDirectory();

    // Loads from the hub cache below baseDirectory/"Models" (default: modelsDirectory()), recovering
    // once from a damaged cache.
    asio::awaitable<void> loadModel(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                    ProgressHandler progress = {}, std::optional<HubSession> session = std::nullopt);

    asio::awaitable<bool> isAvailable();

    // One chunk of any length; a chunk longer than 4096 samples is analysed in 4096-sample steps with
    // the state carried, and reports the highest step probability.
    asio::awaitable<VadResult> processAudioChunk(std::vector<float> chunk, std::optional<VadState> state = std::nullopt);

    // The whole clip, one result per 4096-sample chunk (the last may be shorter).
    asio::awaitable<std::vector<VadResult>> process(std::vector<float> samples);
    asio::awaitable<std::vector<VadResult>> process(std::filesystem::path audioFile);
    asio::awaitable<std::vector<VadResult>> process(const quill::audio::AudioBuffer& buffer);

    const VadConfig& config() const { return config_; }

    // Segmentation and streaming.
    asio::awaitable<std::vector<VadSegment>> segmentSpeech(std::vector<float> samples, VadSegmentationConfig config);
    asio::awaitable<std::vector<std::vector<float>>> segmentSpeechAudio(std::vector<float> samples,
                                                                        VadSegmentationConfig config);
    // (start sample, end sample) of the padded speech regions of per-chunk probabilities.
    static std::vector<std::pair<int64_t, int64_t>> speechSegments(const std::vector<float>& probabilities,
                                                                   int64_t totalSamples,
                                                                   const VadSegmentationConfig& config,
                                                                   float speechThreshold);
    static VadStreamState makeStreamState() { return VadStreamState{}; }
    asio::awaitable<VadStreamResult> processStreamingChunk(std::vector<float> chunk, VadStreamState state,
                                                           VadSegmentationConfig config, bool returnSeconds = false,
                                                           int timeResolution = 1);

private:
    asio::awaitable<void> loadModelOnActor(std::optional<std::filesystem::path> baseDirectory, ProgressHandler progress,
                                           std::optional<HubSession> session);
    VadResult processAudioChunkOnActor(const std::vector<float>& chunk, const std::optional<VadState>& state);
    std::vector<VadResult> processSamplesOnActor(const std::vector<float>& samples);
    // The model call proper: exactly 4096 samples; returns the probability and the new hidden and cell states.
    struct ChunkOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };
    ChunkOutput processChunk(const float* chunk, const std::vector<float>& context, const std::vector<float>& hidden,
                             const std::vector<float>& cell);
    std::vector<std::pair<int64_t, int64_t>> clampedSegments(const std::vector<VadResult>& results, int64_t length,
                                                             const VadSegmentationConfig& config) const;

    AppLogger logger_;
    const VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    quill::ml::MLModelPtr vadModel_; // only the actor touches it after creation
};

namespace VadOutputs {
// An output by name: the exact name first, then the first name (in sorted order) that contains the
// wanted one, compared lowercased; null when neither holds a multi-array.
quill::ml::MLMultiArrayPtr lookup(const quill::ml::MLFeatureProvider& prediction, const std::string& wanted);
} // namespace VadOutputs

} // namespace brooksound
