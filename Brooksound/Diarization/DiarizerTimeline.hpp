#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Foundation/UUID.hpp"

namespace brooksound {

// Errors of the timeline: misaligned prediction blocks, configurations out of range, snapshots of another
// slot count.
class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Code { misalignedFinalizedPredictions, misalignedTentativePredictions, invalidConfiguration, incompatibleSnapshot };

    static DiarizerTimelineError misalignedFinalizedPredictions(int64_t count, int64_t speakerCount);
    static DiarizerTimelineError misalignedTentativePredictions(int64_t count, int64_t speakerCount);
    static DiarizerTimelineError invalidConfiguration(const std::string& message);
    static DiarizerTimelineError incompatibleSnapshot(int64_t snapshotSlots, int64_t timelineSlots);

    Code code() const { return code_; }
    int64_t count() const { return count_; }
    int64_t speakerCount() const { return speakerCount_; }

private:
    DiarizerTimelineError(Code code, std::string text, int64_t count, int64_t speakerCount)
        : std::runtime_error(std::move(text)), code_(code), count_(count), speakerCount_(speakerCount) {}
    Code code_;
    int64_t count_ = 0;
    int64_t speakerCount_ = 0;
};

enum class DiarizerActivityType { sigmoids, logits };

// The value a probability contributes to a segment's activity.
float activityTransform(DiarizerActivityType type, float probability);

// Settings of a timeline. Every constructor and seconds setter checks its values and throws
// DiarizerTimelineError::invalidConfiguration; the timeline checks again when it takes the value.
struct DiarizerTimelineConfig {
    int64_t numSpeakers = 4;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    int64_t onsetPadFrames = 0;
    int64_t offsetPadFrames = 0;
    int64_t minFramesOn = 0;
    int64_t minFramesOff = 0;
    std::optional<int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    DiarizerTimelineConfig() = default;
    DiarizerTimelineConfig(int64_t numSpeakers, float frameDurationSeconds);

    // All eleven fields; an absent slot count is 1, an absent frame duration 0.08 s.
    static DiarizerTimelineConfig make(std::optional<int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                                       float onsetThreshold, float offsetThreshold, int64_t onsetPadFrames,
                                       int64_t offsetPadFrames, int64_t minFramesOn, int64_t minFramesOff,
                                       std::optional<int64_t> maxStoredFrames, DiarizerActivityType activityType,
                                       bool storeSegments);
    // The same with paddings and minimums in seconds, rounded to frames (halves away from zero).
    static DiarizerTimelineConfig fromSeconds(std::optional<int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                                              float onsetThreshold, float offsetThreshold, float onsetPadSeconds,
                                              float offsetPadSeconds, float minDurationOnSeconds, float minDurationOffSeconds,
                                              std::optional<int64_t> maxStoredFrames, DiarizerActivityType activityType,
                                              bool storeSegments);
    static const DiarizerTimelineConfig& defaults();

    float onsetPadSeconds() const { return float(onsetPadFrames) * frameDurationSeconds; }
    float offsetPadSeconds() const { return float(offsetPadFrames) * frameDurationSeconds; }
    float minDurationOnSeconds() const { return float(minFramesOn) * frameDurationSeconds; }
    float minDurationOffSeconds() const { return float(minFramesOff) * frameDurationSeconds; }
    void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesFor(seconds, "onsetPadSeconds"); }
    void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesFor(seconds, "offsetPadSeconds"); }
    void setMinDurationOnSeconds(float seconds) { minFramesOn = framesFor(seconds, "minDurationOnSeconds"); }
    void setMinDurationOffSeconds(float seconds) { minFramesOff = framesFor(seconds, "minDurationOffSeconds"); }

    // Throws invalidConfiguration when a field is out of range.
    void validate() const;

    friend bool operator==(const DiarizerTimelineConfig&, const DiarizerTimelineConfig&) = default;

private:
    int64_t framesFor(float seconds, const char* field) const;
};

struct DiarizerSegment {
    quill::UUID id;
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0.08f;
    float activity = 0;

    DiarizerSegment() = default;
    DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool isFinalized,
                    float frameDurationSeconds, float activity);
    static DiarizerSegment fromTimes(int64_t speakerIndex, float startTime, float endTime, bool isFinalized,
                                     float frameDurationSeconds, float activity);

    float startTime() const { return frameDurationSeconds * float(startFrame); }
    float endTime() const { return frameDurationSeconds * float(endFrame); }
    float duration() const { return float(endFrame - startFrame) * frameDurationSeconds; }
    int64_t frameCount() const { return endFrame - startFrame; }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    bool overlaps(const DiarizerSegment& other) const {
        return startFrame <= other.endFrame && other.startFrame <= endFrame;
    }
    void merge(const DiarizerSegment& other);
    void extendEnd(int64_t frame) { endFrame = std::max(endFrame, frame); }
    void extendStart(int64_t frame) { startFrame = std::min(startFrame, frame); }

    // Equality and order look only at the frames and the slot.
    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b);
    friend bool operator>(const DiarizerSegment& a, const DiarizerSegment& b) { return b < a; }
    friend bool operator<=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(b < a); }
    friend bool operator>=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(a < b); }
};

// One speaker slot's segments and optional name, shared between the timeline and its callers.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(quill::UUID id, int64_t index, std::optional<std::string> name = std::nullopt);
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    virtual ~DiarizerSpeaker() = default;

    const quill::UUID& id() const { return id_; }
    virtual std::optional<std::string> name() const;
    virtual void setName(std::optional<std::string> name);
    virtual int64_t index() const;
    virtual void setIndex(int64_t index);
    virtual std::vector<DiarizerSegment> finalizedSegments() const;
    virtual void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    virtual std::vector<DiarizerSegment> tentativeSegments() const;
    virtual void setTentativeSegments(std::vector<DiarizerSegment> segments);
    virtual std::string displayName() const;
    virtual bool hasSegments() const;
    virtual int64_t segmentCount() const;
    virtual int64_t finalizedSegmentCount() const;
    virtual int64_t tentativeSegmentCount() const;
    virtual std::optional<DiarizerSegment> lastSegment() const;
    virtual float speechDuration() const;
    virtual float finalizedSpeechDuration() const;
    virtual float tentativeSpeechDuration() const;
    virtual int64_t speechFrameCount() const;
    virtual int64_t finalizedSpeechFrameCount() const;
    virtual int64_t tentativeSpeechFrameCount() const;

    virtual void rename(std::optional<std::string> name) { setName(std::move(name)); }
    virtual void reindex(int64_t index) { setIndex(index); }
    virtual void finalizeSegments();
    virtual void clearSegments();
    virtual void restore(const Snapshot& snapshot, bool keepingName);
    virtual Snapshot snapshot() const;
    virtual void clearTentativeSegments(bool keepingCapacity = true);
    virtual void appendTentativeSegment(const DiarizerSegment& segment);
    virtual void appendFinalizedSegment(const DiarizerSegment& segment);
    virtual void appendSegment(const DiarizerSegment& segment);
    virtual std::optional<DiarizerSegment> popLastTentativeSegment();
    virtual std::optional<DiarizerSegment> popLastFinalizedSegment();
    virtual std::optional<DiarizerSegment> popLastSegment(bool finalized);
    virtual std::optional<DiarizerSegment> popLastSegment();
    virtual std::optional<DiarizerSegment> popLastSegment(const std::function<bool(const DiarizerSegment&)>& predicate);
    std::optional<DiarizerSegment> popLastSegment(int64_t startingAtOrAfter);

private:
    mutable std::mutex lock_;
    const quill::UUID id_;
    std::optional<std::string> name_;
    int64_t index_ = 0;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

using DiarizerSpeakerPtr = std::shared_ptr<DiarizerSpeaker>;

// What a diarizer hands to the timeline for one step.
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    int64_t finalizedFrameCount = 0;
    int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions, int64_t finalizedFrameCount,
                        std::vector<float> tentativePredictions, int64_t tentativeFrameCount)
        : finalizedPredictions(std::move(finalizedPredictions)), finalizedFrameCount(finalizedFrameCount),
          startFrame(startFrame), tentativePredictions(std::move(tentativePredictions)),
          tentativeFrameCount(tentativeFrameCount) {}

    int64_t nextStartFrame() const { return startFrame + finalizedFrameCount; }
    float finalizedProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
    float tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

// Turns per-frame speaker probabilities into finalized and tentative segments per speaker slot.
// One mutex guards the state; the "WhileLocked" members and the internal passes need the caller to hold
// it (mutex()). Lock order: diarizer, timeline, speaker.
class DiarizerTimeline {
public:
    struct SegmentScratch {
        bool speaking = false;
        bool hasSegment = false;
        int64_t startFrame = INT64_MIN;
        int64_t endFrame = INT64_MIN;
        float activitySum = 0;
        int64_t activeFrameCount = 0;
        int64_t unmergedStartFrame = INT64_MIN;
        float unmergedActivitySum = 0;
        int64_t unmergedActiveFrameCount = 0;
        friend bool operator==(const SegmentScratch&, const SegmentScratch&) = default;
    };
    struct Snapshot {
        std::map<int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };
    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    // Throws DiarizerTimelineError::invalidConfiguration for a configuration out of range.
    explicit DiarizerTimeline(DiarizerTimelineConfig config = DiarizerTimelineConfig::defaults());
    // Also throws incompatibleSnapshot when the snapshot has another slot count.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured) : DiarizerTimeline(configured.snapshot, configured.config) {}
    virtual ~DiarizerTimeline() = default;

    static std::shared_ptr<DiarizerTimeline> fromPredictions(const std::vector<float>& finalizedPredictions,
                                                             const std::vector<float>& tentativePredictions,
                                                             const DiarizerTimelineConfig& config, bool finalize);
    static std::shared_ptr<DiarizerTimeline> fromPredictions(const std::vector<float>& finalizedPredictions,
                                                             const DiarizerTimelineConfig& config, bool finalize) {
        return fromPredictions(finalizedPredictions, {}, config, finalize);
    }

    const DiarizerTimelineConfig& config() const { return config_; }
    virtual int64_t numSpeakers() const { return config_.numSpeakers; }
    virtual std::vector<float> finalizedPredictions() const;
    virtual std::vector<float> tentativePredictions() const;
    virtual int64_t numFinalizedFrames() const;
    virtual int64_t numTentativeFrames() const;
    virtual int64_t numFrames() const;
    virtual std::map<int64_t, DiarizerSpeakerPtr> speakers() const;
    virtual bool hasSegments() const;
    virtual float finalizedDuration() const;
    virtual float tentativeDuration() const;
    virtual float duration() const;

    virtual DiarizerTimelineUpdate update(const std::vector<float>& finalizedPredictions,
                                          const std::vector<float>& tentativePredictions);
    virtual DiarizerTimelineUpdate update(const DiarizerChunkResult& chunk);
    virtual DiarizerTimelineUpdate updateWhileLocked(const DiarizerChunkResult& chunk);
    virtual void finalize();
    virtual void finalizeWhileLocked();
    virtual void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
    virtual void reset(bool keepingSpeakers);
    void reset(KeptOnReset kept);
    virtual void resetWhileLocked(bool keepingSpeakers);
    virtual DiarizerTimelineUpdate rebuild(const std::vector<float>& finalizedPredictions,
                                           const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                           bool finalize);
    // Throws incompatibleSnapshot (and changes nothing) for a snapshot of another slot count.
    virtual void restore(const Snapshot& snapshot, bool keepingCurrentSpeakers);
    virtual Snapshot snapshot() const;
    virtual DiarizerSpeakerPtr nameSpeaker(std::optional<std::string> name, std::optional<int64_t> slot);
    virtual DiarizerSpeakerPtr placeSpeaker(const DiarizerSpeakerPtr& speaker, std::optional<int64_t> slot, bool keepingState);
    virtual DiarizerSpeakerPtr removeSpeaker(int64_t slot, bool resettingState);
    virtual float finalizedProbability(int64_t speaker, int64_t frame) const;
    virtual float tentativeProbability(int64_t speaker, int64_t frame) const;

    // Internal passes for diarizers that rebuild under the lock themselves.
    virtual void validatePredictions(std::span<const float> finalized, std::span<const float> tentative) const;
    virtual std::vector<DiarizerSegment> formSegments(std::span<const float> block, bool commit, bool flush);
    virtual void trimStoredPredictions();
    void setPredictionsWhileLocked(std::vector<float> finalized, std::vector<float> tentative);
    void setFinalizedCursorWhileLocked(int64_t frame) { finalizedCursorFrame_ = frame; }
    int64_t numFinalizedFramesWhileLocked() const { return finalizedCursorFrame_; }

    std::mutex& mutex() const { return lock_; }

private:
    void emit(std::vector<DiarizerSegment>& out, int64_t slot, const SegmentScratch& w, bool finalized);
    void resetContentWhileLocked();
    void restoreContentWhileLocked(const Snapshot& snapshot);
    std::optional<int64_t> freeSlotWhileLocked(std::optional<int64_t> slot) const;

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    std::map<int64_t, DiarizerSpeakerPtr> speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

using DiarizerTimelinePtr = std::shared_ptr<DiarizerTimeline>;

}  // namespace brooksound
