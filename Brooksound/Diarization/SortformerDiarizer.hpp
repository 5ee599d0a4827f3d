#pragma once
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Diarization/Diarizer.hpp"
#include "Brooksound/Diarization/SortformerConfig.hpp"
#include "Brooksound/Diarization/SortformerModels.hpp"
#include "Brooksound/Diarization/SpeakerCacheUpdate.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// The streaming Sortformer diarizer: 16 kHz audio in pieces of any size becomes log-mel frames as soon as
// each window is complete, chunks with left and right context run through the model and the speaker
// cache, and the predictions go to the timeline. One lock serializes every operation (the model step
// included); the timeline's lock is taken inside it.
class SortformerDiarizer : public Diarizer {
public:
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaults(),
                                const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::defaults());

    void initialize(SortformerModels models);
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<quill::ml::MLComputeUnits> computeUnits = std::nullopt);

    const SortformerConfig& config() const { return config_; }
    SortformerStreamingState state() const;

    bool isAvailable() const override;
    int64_t numFramesProcessed() const override;
    std::optional<int64_t> targetSampleRate() const override { return config_.sampleRate(); }
    std::optional<double> modelFrameHz() const override;
    std::optional<int64_t> numSpeakers() const override { return config_.numSpeakers(); }
    DiarizerTimelinePtr timeline() const override;

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate = std::nullopt) override;
    // The progress callback runs under the diarizer's lock; a call back into this diarizer from it throws
    // SortformerError::invalidState instead of deadlocking.
    DiarizerTimelinePtr processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                        std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                        const DiarizerProgressCallback& progressCallback = nullptr) override;
    DiarizerTimelinePtr processComplete(const std::filesystem::path& audioFileURL,
                                        std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                        const DiarizerProgressCallback& progressCallback = nullptr) override;
    void reset() override;
    void cleanup() override;
    DiarizerSpeakerPtr enrollSpeaker(std::span<const float> withAudio, std::optional<double> sourceSampleRate,
                                     std::optional<std::string> named, bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    class Guard;
    struct Chunk {
        std::vector<float> features;
        int64_t frames = 0;
        int64_t rightContext = 0;
    };
    struct RunOutcome {
        std::optional<DiarizerChunkResult> result;
        std::exception_ptr error;
    };

    std::vector<float> resampled(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void checkConfiguration(const SortformerModels& models) const;
    void install(SortformerModels models);
    void addAudioLocked(std::span<const float> samples);
    void emitCompleteFrames();
    void emitFrames(int64_t count);
    void closeAudio();
    std::optional<Chunk> nextChunk(bool includingTail);
    std::pair<std::vector<float>, std::vector<float>> runOneChunk(std::span<const float> features, int64_t frames,
                                                                  int64_t left, int64_t right);
    RunOutcome runChunks(bool includingTail);
    DiarizerChunkResult makeResult(std::vector<float> confirmed, int64_t frames, std::vector<float> tentative) const;
    std::optional<DiarizerTimelineUpdate> deliver(const RunOutcome& outcome);
    void resetStreamingBuffers();
    void resetStreamingState(bool keepingSpeakers);

    mutable std::mutex lock_;
    // The thread holding lock_, so a call back from the progress callback fails instead of deadlocking.
    mutable std::atomic<std::thread::id> holder_{};
    DiarizerTimelinePtr timeline_;
    SortformerStreamingState state_;
    int64_t numFramesProcessed_ = 0;
    int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    int64_t startFeat_ = 0;
    int64_t diarizerChunkIndex_ = 0;
};

}  // namespace brooksound
