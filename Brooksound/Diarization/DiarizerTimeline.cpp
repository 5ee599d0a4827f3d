#include "Brooksound/Diarization/DiarizerTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brooksound {

namespace {
// Frame counts of a configuration stay within 32 bits so that the frame arithmetic of the segment
// passes (sums with absolute frame numbers) can never leave the 64-bit range.
constexpr int64_t kMaxConfiguredFrames = std::numeric_limits<int32_t>::max();

int64_t roundHalfAway(float value) { return int64_t(std::round(value)); }
} // namespace

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(int64_t count, int64_t speakerCount) {
    return {Code::misalignedFinalizedPredictions,
            "The number of finalized predictions (" + std::to_string(count) + ") isn't a multiple of the speaker count (" +
                std::to_string(speakerCount) + ").",
            count, speakerCount};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(int64_t count, int64_t speakerCount) {
    return {Code::misalignedTentativePredictions,
            "The number of tentative predictions (" + std::to_string(count) + ") isn't a multiple of the speaker count (" +
                std::to_string(speakerCount) + ").",
            count, speakerCount};
}

DiarizerTimelineError DiarizerTimelineError::invalidConfiguration(const std::string& message) {
    return {Code::invalidConfiguration, "Invalid diarizer timeline configuration: " + message, 0, 0};
}

DiarizerTimelineError DiarizerTimelineError::incompatibleSnapshot(int64_t snapshotSlots, int64_t timelineSlots) {
    return {Code::incompatibleSnapshot,
            "The snapshot holds " + std::to_string(snapshotSlots) + " speaker slots, but the timeline has " +
                std::to_string(timelineSlots) + ".",
            snapshotSlots, timelineSlots};
}

float activityTransform(DiarizerActivityType type, float p) {
    if (type == DiarizerActivityType::sigmoids || std::isnan(p)) return p;
    if (p > 0.999999f) p = 0.999999f;
    if (p <= 1e-6f) p = 1e-6f;
    return std::log(p / (1.0f - p));
}

// MARK: configuration

DiarizerTimelineConfig::DiarizerTimelineConfig(int64_t numSpeakers, float frameDurationSeconds)
    : numSpeakers(numSpeakers), frameDurationSeconds(frameDurationSeconds) {
    validate();
}

DiarizerTimelineConfig DiarizerTimelineConfig::make(std::optional<int64_t> numSpeakers, std::optional<float> frameDuration,
                                                    float onsetThreshold, float offsetThreshold, int64_t onsetPadFrames,
                                                    int64_t offsetPadFrames, int64_t minFramesOn, int64_t minFramesOff,
                                                    std::optional<int64_t> maxStoredFrames,
                                                    DiarizerActivityType activityType, bool storeSegments) {
    DiarizerTimelineConfig c;
    c.numSpeakers = numSpeakers.value_or(1);
    c.frameDurationSeconds = frameDuration.value_or(0.08f);
    c.onsetThreshold = onsetThreshold;
    c.offsetThreshold = offsetThreshold;
    c.onsetPadFrames = onsetPadFrames;
    c.offsetPadFrames = offsetPadFrames;
    c.minFramesOn = minFramesOn;
    c.minFramesOff = minFramesOff;
    c.maxStoredFrames = maxStoredFrames;
    c.activityType = activityType;
    c.storeSegments = storeSegments;
    c.validate();
    return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(std::optional<int64_t> numSpeakers,
                                                           std::optional<float> frameDuration, float onsetThreshold,
                                                           float offsetThreshold, float onsetPadSeconds,
                                                           float offsetPadSeconds, float minDurationOnSeconds,
                                                           float minDurationOffSeconds,
                                                           std::optional<int64_t> maxStoredFrames,
                                                           DiarizerActivityType activityType, bool storeSegments) {
    DiarizerTimelineConfig c = make(numSpeakers, frameDuration, onsetThreshold, offsetThreshold, 0, 0, 0, 0,
                                    maxStoredFrames, activityType, storeSegments);
    c.setOnsetPadSeconds(onsetPadSeconds);
    c.setOffsetPadSeconds(offsetPadSeconds);
    c.setMinDurationOnSeconds(minDurationOnSeconds);
    c.setMinDurationOffSeconds(minDurationOffSeconds);
    return c;
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::defaults() {
    static const DiarizerTimelineConfig value;
    return value;
}

int64_t DiarizerTimelineConfig::framesFor(float seconds, const char* field) const {
    const float frames = seconds / frameDurationSeconds;
    if (!std::isfinite(seconds) || !std::isfinite(frames))
        throw DiarizerTimelineError::invalidConfiguration(std::string(field) + " is not a finite number of frames");
    const float rounded = std::round(frames);
    if (rounded < 0) throw DiarizerTimelineError::invalidConfiguration(std::string(field) + " is negative");
    if (rounded > float(kMaxConfiguredFrames))
        throw DiarizerTimelineError::invalidConfiguration(std::string(field) + " is too many frames");
    return roundHalfAway(frames);
}

void DiarizerTimelineConfig::validate() const {
    if (numSpeakers < 1) throw DiarizerTimelineError::invalidConfiguration("numSpeakers must be at least 1");
    if (numSpeakers > kMaxConfiguredFrames) throw DiarizerTimelineError::invalidConfiguration("numSpeakers is too large");
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0)
        throw DiarizerTimelineError::invalidConfiguration("frameDurationSeconds must be a positive finite number");
    const std::pair<const char*, int64_t> counts[] = {{"onsetPadFrames", onsetPadFrames},
                                                      {"offsetPadFrames", offsetPadFrames},
                                                      {"minFramesOn", minFramesOn},
                                                      {"minFramesOff", minFramesOff},
                                                      {"maxStoredFrames", maxStoredFrames.value_or(0)}};
    for (const auto& [name, value] : counts) {
        if (value < 0) throw DiarizerTimelineError::invalidConfiguration(std::string(name) + " is negative");
        if (value > kMaxConfiguredFrames) throw DiarizerTimelineError::invalidConfiguration(std::string(name) + " is too large");
    }
}

// MARK: segment

DiarizerSegment::DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool isFinalized,
                                 float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex), startFrame(startFrame), endFrame(endFrame), isFinalized(isFinalized),
      frameDurationSeconds(frameDurationSeconds), activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(int64_t speakerIndex, float startTime, float endTime, bool isFinalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, roundHalfAway(startTime / frameDurationSeconds),
                           roundHalfAway(endTime / frameDurationSeconds), isFinalized, frameDurationSeconds, activity);
}

void DiarizerSegment::merge(const DiarizerSegment& other) {
    const int64_t l = endFrame - startFrame, m = other.endFrame - other.startFrame;
    activity = (l + m > 0) ? (activity * float(l) + other.activity * float(m)) / float(l + m) : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) {
    if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
    if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
    return a.speakerIndex < b.speakerIndex;
}

// MARK: speaker

DiarizerSpeaker::DiarizerSpeaker(quill::UUID id, int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot& s)
    : id_(quill::UUID()), name_(s.name), index_(s.index), finalizedSegments_(s.finalizedSegments),
      tentativeSegments_(s.tentativeSegments) {}

namespace {
float durationOf(const std::vector<DiarizerSegment>& list) {
    float sum = 0;
    for (const auto& s : list) sum += s.duration();
    return sum;
}
int64_t framesOf(const std::vector<DiarizerSegment>& list) {
    int64_t sum = 0;
    for (const auto& s : list) sum += s.frameCount();
    return sum;
}
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
    if (list.empty()) return std::nullopt;
    DiarizerSegment last = list.back();
    list.pop_back();
    return last;
}
} // namespace

std::optional<std::string> DiarizerSpeaker::name() const { std::lock_guard g(lock_); return name_; }
void DiarizerSpeaker::setName(std::optional<std::string> name) { std::lock_guard g(lock_); name_ = std::move(name); }
int64_t DiarizerSpeaker::index() const { std::lock_guard g(lock_); return index_; }
void DiarizerSpeaker::setIndex(int64_t index) { std::lock_guard g(lock_); index_ = index; }
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const { std::lock_guard g(lock_); return finalizedSegments_; }
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> s) { std::lock_guard g(lock_); finalizedSegments_ = std::move(s); }
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const { std::lock_guard g(lock_); return tentativeSegments_; }
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> s) { std::lock_guard g(lock_); tentativeSegments_ = std::move(s); }

std::string DiarizerSpeaker::displayName() const {
    std::lock_guard g(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const { std::lock_guard g(lock_); return !finalizedSegments_.empty() || !tentativeSegments_.empty(); }
int64_t DiarizerSpeaker::segmentCount() const { std::lock_guard g(lock_); return int64_t(finalizedSegments_.size() + tentativeSegments_.size()); }
int64_t DiarizerSpeaker::finalizedSegmentCount() const { std::lock_guard g(lock_); return int64_t(finalizedSegments_.size()); }
int64_t DiarizerSpeaker::tentativeSegmentCount() const { std::lock_guard g(lock_); return int64_t(tentativeSegments_.size()); }

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard g(lock_);
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const { std::lock_guard g(lock_); return durationOf(finalizedSegments_) + durationOf(tentativeSegments_); }
float DiarizerSpeaker::finalizedSpeechDuration() const { std::lock_guard g(lock_); return durationOf(finalizedSegments_); }
float DiarizerSpeaker::tentativeSpeechDuration() const { std::lock_guard g(lock_); return durationOf(tentativeSegments_); }
int64_t DiarizerSpeaker::speechFrameCount() const { std::lock_guard g(lock_); return framesOf(finalizedSegments_) + framesOf(tentativeSegments_); }
int64_t DiarizerSpeaker::finalizedSpeechFrameCount() const { std::lock_guard g(lock_); return framesOf(finalizedSegments_); }
int64_t DiarizerSpeaker::tentativeSpeechFrameCount() const { std::lock_guard g(lock_); return framesOf(tentativeSegments_); }

void DiarizerSpeaker::finalizeSegments() {
    std::lock_guard g(lock_);
    for (auto s : tentativeSegments_) {
        s.isFinalized = true;
        finalizedSegments_.push_back(s);
    }
    tentativeSegments_.clear();
}

void DiarizerSpeaker::clearSegments() {
    std::lock_guard g(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::restore(const Snapshot& s, bool keepingName) {
    std::lock_guard g(lock_);
    index_ = s.index;
    finalizedSegments_ = s.finalizedSegments;
    tentativeSegments_ = s.tentativeSegments;
    if (!keepingName) name_ = s.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::snapshot() const {
    std::lock_guard g(lock_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentativeSegments(bool keepingCapacity) {
    std::lock_guard g(lock_);
    tentativeSegments_.clear();
    if (!keepingCapacity) tentativeSegments_.shrink_to_fit();
}

void DiarizerSpeaker::appendTentativeSegment(const DiarizerSegment& s) { std::lock_guard g(lock_); tentativeSegments_.push_back(s); }
void DiarizerSpeaker::appendFinalizedSegment(const DiarizerSegment& s) { std::lock_guard g(lock_); finalizedSegments_.push_back(s); }
void DiarizerSpeaker::appendSegment(const DiarizerSegment& s) {
    std::lock_guard g(lock_);
    (s.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(s);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentativeSegment() { std::lock_guard g(lock_); return popBack(tentativeSegments_); }
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalizedSegment() { std::lock_guard g(lock_); return popBack(finalizedSegments_); }
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment(bool finalized) {
    std::lock_guard g(lock_);
    return popBack(finalized ? finalizedSegments_ : tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment() {
    std::lock_guard g(lock_);
    return tentativeSegments_.empty() ? popBack(finalizedSegments_) : popBack(tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment(const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard g(lock_);
    auto& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
    if (list.empty() || !predicate(list.back())) return std::nullopt;
    return popBack(list);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment(int64_t startingAtOrAfter) {
    return popLastSegment([startingAtOrAfter](const DiarizerSegment& s) { return s.startFrame >= startingAtOrAfter; });
}

// MARK: chunk result

namespace {
float probabilityAt(const std::vector<float>& block, int64_t frames, int64_t speaker, int64_t frame, int64_t numSpeakers) {
    if (speaker < 0 || frame < 0 || frame >= frames || speaker >= numSpeakers) return 0;
    const auto index = size_t(frame * numSpeakers + speaker);
    return index < block.size() ? block[index] : 0.0f;
}
} // namespace

float DiarizerChunkResult::finalizedProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
    return probabilityAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}
float DiarizerChunkResult::tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
    return probabilityAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

// MARK: timeline

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config) : config_((config.validate(), config)) {
    scratches_.assign(size_t(config_.numSpeakers), SegmentScratch{});
}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_((config.validate(), config)) {
    restoreContentWhileLocked(snapshot);
    if (config_.storeSegments)
        for (const auto& [key, s] : snapshot.speakers) speakers_[key] = std::make_shared<DiarizerSpeaker>(s);
}

// Predictions, cursor and segment-forming state from a snapshot of the same slot count; nothing changes otherwise.
void DiarizerTimeline::restoreContentWhileLocked(const Snapshot& snapshot) {
    if (int64_t(snapshot.scratches.size()) != config_.numSpeakers)
        throw DiarizerTimelineError::incompatibleSnapshot(int64_t(snapshot.scratches.size()), config_.numSpeakers);
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
}

std::shared_ptr<DiarizerTimeline> DiarizerTimeline::fromPredictions(const std::vector<float>& finalized,
                                                                    const std::vector<float>& tentative,
                                                                    const DiarizerTimelineConfig& config, bool finalize) {
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    timeline->rebuild(finalized, tentative, false, finalize);
    return timeline;
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const { std::lock_guard g(lock_); return finalizedPredictions_; }
std::vector<float> DiarizerTimeline::tentativePredictions() const { std::lock_guard g(lock_); return tentativePredictions_; }
int64_t DiarizerTimeline::numFinalizedFrames() const { std::lock_guard g(lock_); return finalizedCursorFrame_; }
int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard g(lock_);
    return int64_t(tentativePredictions_.size()) / config_.numSpeakers;
}
int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard g(lock_);
    return finalizedCursorFrame_ + int64_t(tentativePredictions_.size()) / config_.numSpeakers;
}
std::map<int64_t, DiarizerSpeakerPtr> DiarizerTimeline::speakers() const { std::lock_guard g(lock_); return speakers_; }
bool DiarizerTimeline::hasSegments() const {
    std::lock_guard g(lock_);
    for (const auto& [key, speaker] : speakers_)
        if (speaker->hasSegments()) return true;
    return false;
}
float DiarizerTimeline::finalizedDuration() const { return float(numFinalizedFrames()) * config_.frameDurationSeconds; }
float DiarizerTimeline::tentativeDuration() const { return float(numTentativeFrames()) * config_.frameDurationSeconds; }
float DiarizerTimeline::duration() const { return float(numFrames()) * config_.frameDurationSeconds; }

void DiarizerTimeline::validatePredictions(std::span<const float> finalized, std::span<const float> tentative) const {
    const int64_t s = config_.numSpeakers;
    if (int64_t(finalized.size()) % s != 0)
        throw DiarizerTimelineError::misalignedFinalizedPredictions(int64_t(finalized.size()), s);
    if (int64_t(tentative.size()) % s != 0)
        throw DiarizerTimelineError::misalignedTentativePredictions(int64_t(tentative.size()), s);
}

DiarizerTimelineUpdate DiarizerTimeline::update(const std::vector<float>& finalized, const std::vector<float>& tentative) {
    std::lock_guard g(lock_);
    const int64_t s = config_.numSpeakers;
    DiarizerChunkResult chunk(finalizedCursorFrame_, finalized, int64_t(finalized.size()) / s, tentative,
                              int64_t(tentative.size()) / s);
    return updateWhileLocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::update(const DiarizerChunkResult& chunk) {
    std::lock_guard g(lock_);
    return updateWhileLocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::updateWhileLocked(const DiarizerChunkResult& chunk) {
    validatePredictions(chunk.finalizedPredictions, chunk.tentativePredictions);
    if (config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimStoredPredictions();
    }
    tentativePredictions_ = chunk.tentativePredictions;
    for (const auto& [key, speaker] : speakers_) speaker->clearTentativeSegments(true);
    DiarizerTimelineUpdate update;
    update.finalizedSegments = formSegments(chunk.finalizedPredictions, true, false);
    finalizedCursorFrame_ += int64_t(chunk.finalizedPredictions.size()) / config_.numSpeakers;
    update.tentativeSegments = formSegments(chunk.tentativePredictions, false, true);
    update.chunkResult = chunk;
    return update;
}

void DiarizerTimeline::emit(std::vector<DiarizerSegment>& out, int64_t slot, const SegmentScratch& w, bool finalized) {
    const float activity = w.activeFrameCount >= 1 ? w.activitySum / float(w.activeFrameCount) : 0.0f;
    DiarizerSegment segment(slot, w.startFrame, w.endFrame, finalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(quill::UUID(), slot);
        speaker->appendSegment(segment);
    }
    out.push_back(segment);
}

std::vector<DiarizerSegment> DiarizerTimeline::formSegments(std::span<const float> block, bool commit, bool flush) {
    std::vector<DiarizerSegment> out;
    const int64_t S = config_.numSpeakers;
    const int64_t n = int64_t(block.size());
    if (n == 0 && !flush) return out;
    const int64_t F = n / S, C = finalizedCursorFrame_, E = C + F;
    const int64_t minOnSpan = config_.onsetPadFrames + config_.offsetPadFrames + config_.minFramesOn;
    const int64_t finalizeLimit = E - config_.minFramesOff - (config_.onsetPadFrames + config_.offsetPadFrames);
    const auto transform = [this](float p) { return activityTransform(config_.activityType, p); };
    for (int64_t s = 0; s < S; ++s) {
        SegmentScratch w = scratches_[size_t(s)];
        for (int64_t f = C; f < E; ++f) {
            const float p = block[size_t((f - C) * S + s)];
            if (!w.speaking) {
                if (!(p > config_.onsetThreshold)) continue;
                w.unmergedStartFrame = f - config_.onsetPadFrames;
                w.unmergedActivitySum = transform(p);
                w.unmergedActiveFrameCount = 1;
                w.speaking = true;
                if (!w.hasSegment) {
                    w.startFrame = w.unmergedStartFrame;
                } else if (w.endFrame + config_.minFramesOff < w.unmergedStartFrame) {
                    emit(out, s, w, commit);
                    w.activitySum = 0;
                    w.activeFrameCount = 0;
                    w.hasSegment = false;
                    w.startFrame = w.unmergedStartFrame;
                } else {
                    w.hasSegment = false; // merged: the pending start and sums carry on
                }
            } else if (p >= config_.offsetThreshold) {
                w.unmergedActivitySum += transform(p);
                w.unmergedActiveFrameCount += 1;
            } else {
                w.speaking = false;
                const int64_t candidateEnd = f + config_.offsetPadFrames;
                if (candidateEnd >= w.unmergedStartFrame + minOnSpan) {
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.activitySum += w.unmergedActivitySum;
                    w.endFrame = candidateEnd;
                    w.hasSegment = true;
                } else {
                    w.hasSegment = w.endFrame >= w.startFrame + minOnSpan;
                }
            }
        }
        if (commit) {
            if (!w.speaking && w.hasSegment && w.endFrame < finalizeLimit) {
                emit(out, s, w, true);
                w.hasSegment = false;
                w.activitySum = 0;
                w.activeFrameCount = 0;
            }
            scratches_[size_t(s)] = w;
        } else {
            if (w.hasSegment) emit(out, s, w, false);
            if (w.speaking) {
                const int64_t x = E + config_.offsetPadFrames;
                if (x >= w.startFrame + minOnSpan) {
                    SegmentScratch open = w;
                    if (w.unmergedStartFrame + minOnSpan <= x) {
                        open.activeFrameCount += w.unmergedActiveFrameCount;
                        open.activitySum += w.unmergedActivitySum;
                        open.endFrame = x;
                    }
                    emit(out, s, open, false);
                }
            }
        }
    }
    return out;
}

void DiarizerTimeline::trimStoredPredictions() {
    if (!config_.maxStoredFrames) return;
    const size_t keep = size_t(*config_.maxStoredFrames * config_.numSpeakers);
    if (finalizedPredictions_.size() > keep)
        finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                    finalizedPredictions_.begin() + std::ptrdiff_t(finalizedPredictions_.size() - keep));
}

void DiarizerTimeline::setPredictionsWhileLocked(std::vector<float> finalized, std::vector<float> tentative) {
    finalizedPredictions_ = std::move(finalized);
    tentativePredictions_ = std::move(tentative);
}

void DiarizerTimeline::finalize() {
    std::lock_guard g(lock_);
    finalizeWhileLocked();
}

void DiarizerTimeline::finalizeWhileLocked() {
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(), tentativePredictions_.end());
    finalizedCursorFrame_ += int64_t(tentativePredictions_.size()) / config_.numSpeakers;
    tentativePredictions_.clear();
    for (const auto& [key, speaker] : speakers_) speaker->finalizeSegments();
    trimStoredPredictions();
}

void DiarizerTimeline::resetContentWhileLocked() {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(size_t(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::resetWhileLocked(bool keepingSpeakers) {
    resetContentWhileLocked();
    if (keepingSpeakers) {
        for (const auto& [key, speaker] : speakers_) speaker->clearSegments();
    } else {
        speakers_.clear();
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard g(lock_);
    resetWhileLocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
    std::lock_guard g(lock_);
    resetContentWhileLocked();
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        if (keep(*it->second)) {
            it->second->clearSegments();
            ++it;
        } else {
            it = speakers_.erase(it);
        }
    }
}

void DiarizerTimeline::reset(KeptOnReset kept) {
    using Keep = std::function<bool(const DiarizerSpeaker&)>;
    switch (kept) {
    case KeptOnReset::nothing: return resetKeepingSpeakersWhere(Keep([](const DiarizerSpeaker&) { return false; }));
    case KeptOnReset::namedSpeakers: return resetKeepingSpeakersWhere(Keep([](const DiarizerSpeaker& s) { return s.name().has_value(); }));
    case KeptOnReset::allSpeakers: return resetKeepingSpeakersWhere(Keep([](const DiarizerSpeaker&) { return true; }));
    case KeptOnReset::speakersWithoutSegments: return resetKeepingSpeakersWhere(Keep([](const DiarizerSpeaker& s) { return !s.hasSegments(); }));
    case KeptOnReset::speakersWithSegments: return resetKeepingSpeakersWhere(Keep([](const DiarizerSpeaker& s) { return s.hasSegments(); }));
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& finalized, const std::vector<float>& tentative,
                                                 bool keepingSpeakers, bool finalize) {
    std::lock_guard g(lock_);
    validatePredictions(finalized, tentative);
    resetWhileLocked(keepingSpeakers);
    finalizedPredictions_ = finalized;
    tentativePredictions_ = tentative;
    DiarizerTimelineUpdate update;
    update.finalizedSegments = formSegments(finalized, true, false);
    finalizedCursorFrame_ = int64_t(finalized.size()) / config_.numSpeakers;
    update.tentativeSegments = formSegments(tentative, false, true);
    if (finalize) finalizeWhileLocked();
    else trimStoredPredictions();
    const int64_t s = config_.numSpeakers;
    update.chunkResult = DiarizerChunkResult(0, finalized, int64_t(finalized.size()) / s, tentative, int64_t(tentative.size()) / s);
    return update;
}

DiarizerTimeline::Snapshot DiarizerTimeline::snapshot() const {
    std::lock_guard g(lock_);
    Snapshot s;
    for (const auto& [key, speaker] : speakers_) s.speakers[key] = speaker->snapshot();
    s.finalizedPredictions = finalizedPredictions_;
    s.tentativePredictions = tentativePredictions_;
    s.numFinalizedFrames = finalizedCursorFrame_;
    s.scratches = scratches_;
    return s;
}

void DiarizerTimeline::restore(const Snapshot& snapshot, bool keepingCurrentSpeakers) {
    std::lock_guard g(lock_);
    restoreContentWhileLocked(snapshot);
    for (const auto& [key, s] : snapshot.speakers) {
        auto found = speakers_.find(key);
        if (found != speakers_.end()) found->second->restore(s, keepingCurrentSpeakers);
    }
    if (!keepingCurrentSpeakers) std::erase_if(speakers_, [&](const auto& e) { return !snapshot.speakers.count(e.first); });
}

std::optional<int64_t> DiarizerTimeline::freeSlotWhileLocked(std::optional<int64_t> slot) const {
    if (slot) {
        if (*slot < 0 || *slot >= config_.numSpeakers) return std::nullopt;
        return slot;
    }
    for (int64_t s = 0; s < config_.numSpeakers; ++s)
        if (!speakers_.count(s)) return s;
    return std::nullopt;
}

DiarizerSpeakerPtr DiarizerTimeline::nameSpeaker(std::optional<std::string> name, std::optional<int64_t> slot) {
    std::lock_guard g(lock_);
    const auto chosen = freeSlotWhileLocked(slot);
    if (!chosen) return nullptr;
    auto& speaker = speakers_[*chosen];
    if (speaker) speaker->setName(std::move(name));
    else speaker = std::make_shared<DiarizerSpeaker>(quill::UUID(), *chosen, std::move(name));
    return speaker;
}

DiarizerSpeakerPtr DiarizerTimeline::placeSpeaker(const DiarizerSpeakerPtr& speaker, std::optional<int64_t> slot,
                                                  bool keepingState) {
    if (!speaker) return nullptr;
    std::lock_guard g(lock_);
    const auto chosen = freeSlotWhileLocked(slot);
    if (!chosen) return nullptr;
    auto& scratch = scratches_[size_t(*chosen)];
    if (!keepingState) {
        scratch = SegmentScratch{};
    } else if (scratch.speaking) {
        auto existing = speakers_.find(*chosen);
        if (existing != speakers_.end() && existing->second != speaker) {
            if (auto moved = existing->second->popLastSegment(scratch.startFrame)) speaker->appendSegment(*moved);
        }
    }
    speakers_[*chosen] = speaker;
    speaker->setIndex(*chosen);
    return speaker;
}

DiarizerSpeakerPtr DiarizerTimeline::removeSpeaker(int64_t slot, bool resettingState) {
    std::lock_guard g(lock_);
    if (slot < 0 || slot >= config_.numSpeakers) return nullptr;
    if (resettingState) scratches_[size_t(slot)] = SegmentScratch{};
    auto found = speakers_.find(slot);
    if (found == speakers_.end()) return nullptr;
    auto speaker = found->second;
    speakers_.erase(found);
    return speaker;
}

float DiarizerTimeline::finalizedProbability(int64_t speaker, int64_t frame) const {
    std::lock_guard g(lock_);
    const int64_t S = config_.numSpeakers, count = int64_t(finalizedPredictions_.size());
    const int64_t b = (frame - finalizedCursorFrame_) * S + count;
    if (b < 0 || b >= count || speaker < 0 || speaker >= S) return std::numeric_limits<float>::quiet_NaN();
    return finalizedPredictions_[size_t(b + speaker)];
}

float DiarizerTimeline::tentativeProbability(int64_t speaker, int64_t frame) const {
    std::lock_guard g(lock_);
    const int64_t S = config_.numSpeakers, count = int64_t(tentativePredictions_.size());
    const int64_t d = (frame - finalizedCursorFrame_) * S;
    if (d < 0 || d >= count || speaker < 0 || speaker >= S) return std::numeric_limits<float>::quiet_NaN();
    return tentativePredictions_[size_t(d + speaker)];
}

} // namespace brooksound
