#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Brooksound/Diarization/Diarizer.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDFeatureProvider.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDModel.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// The streaming diarizer over an LS-EEND model: every ready mel window is one model step, and the kept rows
// of all steps of one call go to the timeline as one finalized update. Every call takes the diarizer's own
// lock, so calls from several threads wait for one another; the timeline's lock is taken inside it.
class LSEENDDiarizer : public Diarizer {
public:
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    LSEENDDiarizer(LSEENDModelPtr model, std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    static std::unique_ptr<LSEENDDiarizer> load(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                                std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt,
                                                const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                                const std::optional<HubSession>& session = std::nullopt);
    // A new model: a new feature front end and a new timeline object (the old one's speakers are dropped).
    void initialize(LSEENDModelPtr model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::cpuOnly,
                    const std::optional<HubSession>& session = std::nullopt);

    bool isAvailable() const override;
    int64_t numFramesProcessed() const override;
    std::optional<int64_t> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<int64_t> numSpeakers() const override;
    DiarizerTimelinePtr timeline() const override;

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate = std::nullopt) override;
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

    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    int64_t framesFedToModel() const;
    LSEENDFeatureProvider* session() const { return session_.get(); }
    LSEENDModelPtr model() const;

private:
    std::optional<DiarizerTimelineUpdate> runPendingChunks(bool trackWarmup, const DiarizerProgressCallback& progress);
    void processRemaining(bool trackWarmup, bool finalize, const DiarizerProgressCallback& progress);
    void addAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
    void resetForComplete(std::optional<bool> keepingEnrolledSpeakers);
    void install(LSEENDModelPtr model, std::unique_ptr<LSEENDFeatureProvider> provider);

    mutable std::mutex lock_;
    LSEENDModelPtr model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    DiarizerTimelinePtr timeline_;
    bool isAvailable_ = false;
    std::optional<int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int64_t> numSpeakers_;
    int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_;
};

}  // namespace brooksound
