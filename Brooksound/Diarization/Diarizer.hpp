#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "Brooksound/Diarization/DiarizerTimeline.hpp"

namespace brooksound {

// (samples processed so far, total samples, chunks processed so far)
using DiarizerProgressCallback = std::function<void(int64_t, int64_t, int64_t)>;

// What every streaming diarizer offers: audio in pieces or whole, speaker enrollment, finalization and
// a timeline that it fills and never replaces.
class Diarizer {
public:
    virtual ~Diarizer() = default;

    virtual bool isAvailable() const = 0;
    virtual int64_t numFramesProcessed() const = 0;
    virtual std::optional<int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<int64_t> numSpeakers() const = 0;
    virtual DiarizerTimelinePtr timeline() const = 0;

    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate = std::nullopt) = 0;
    virtual DiarizerTimelinePtr processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                const DiarizerProgressCallback& progressCallback = nullptr) = 0;
    virtual DiarizerTimelinePtr processComplete(const std::filesystem::path& audioFileURL,
                                                std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                const DiarizerProgressCallback& progressCallback = nullptr) = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    virtual DiarizerSpeakerPtr enrollSpeaker(std::span<const float> withAudio, std::optional<double> sourceSampleRate,
                                             std::optional<std::string> named, bool overwritingAssignedSpeakerName) = 0;
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace brooksound
