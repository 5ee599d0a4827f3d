#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Diarization/Nemotron/Nemotron3Frontend.hpp"
#include "Brooksound/Diarization/Nemotron/Nemotron3Models.hpp"
#include "Brooksound/Diarization/Nemotron3Config.hpp"
#include "Brooksound/Diarization/SpeakerCacheUpdate.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// Speaker probabilities every 10 ms for 16 kHz mono audio, streamed in pieces of any size or given whole.
// Every call takes the diarizer's own lock, so calls from several threads wait for one another.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0, inputPrepSeconds = 0, predictSeconds = 0,
               readbackSeconds = 0, stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
        int64_t chunkCount = 0, skippedChunks = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    // Ignored, with a warning, once the stream is finished and until reset.
    void addAudio(std::span<const float> samples);
    // Every chunk ready now. Results of chunks finished in a call that then failed come first.
    std::vector<Nemotron3ChunkResult> process();
    // Everything left; a second call before reset returns nothing.
    std::vector<Nemotron3ChunkResult> finish();
    void reset();
    Nemotron3ChunkResult processChunk(std::span<const float> chunk, int64_t chunkLength, int64_t leftContext,
                                      int64_t rightContext);
    // The whole recording's rows (frames x slots); with a speech mask (one flag per 10 ms frame), chunks
    // whose core holds no speech skip the model and give zeros.
    std::vector<float> processComplete(std::span<const float> samples,
                                       const std::optional<std::vector<bool>>& speechMask = std::nullopt);

    static std::vector<Nemotron3Segment> extractSegments(std::span<const float> predictions, int64_t numFrames,
                                                         int64_t numSpeakers, float threshold, float frameDuration,
                                                         float minDuration);

    const Nemotron3Config& config() const { return config_; }
    int64_t streamedFrameCount() const;
    PipelineProfile lastProfile() const;
    Nemotron3StreamingState state() const;
    Nemotron3Models& models() { return models_; }

private:
    struct StepResult {
        Nemotron3ChunkResult result;
        Nemotron3Models::Output output;
        double inferenceSeconds = 0, updateSeconds = 0;
    };
    StepResult chunkStep(std::span<const float> chunk, int64_t chunkLength, int64_t left, int64_t right);
    std::vector<Nemotron3ChunkResult> processChunks(bool isFinal);
    void resetStream();

    mutable std::mutex mutex_;
    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    // Results of chunks a failed call had already finished; handed out first by the next call.
    std::vector<Nemotron3ChunkResult> pending_;
};

}  // namespace brooksound
