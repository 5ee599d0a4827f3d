#include "Brooksound/Diarization/LSEEND/LSEENDDiarizer.hpp"

#include <map>
#include <set>

#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace {

DiarizerTimelineConfig ownDefault() {
    return DiarizerTimelineConfig::make(1, 0.1f, 0.5f, 0.5f, 0, 0, 0, 0, std::nullopt, DiarizerActivityType::sigmoids, true);
}

DiarizerTimelineConfig forMetadata(const LSEENDMetadata& m, std::optional<DiarizerTimelineConfig> given) {
    DiarizerTimelineConfig c = given ? *given : ownDefault();
    c.numSpeakers = m.maxSpeakers;
    c.frameDurationSeconds = m.frameDurationSeconds;
    return c;
}

} // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(timelineConfig ? *timelineConfig : ownDefault())),
      timelineConfig_(timelineConfig ? *timelineConfig : ownDefault()), logger_("LSEENDDiarizer") {}

LSEENDDiarizer::LSEENDDiarizer(LSEENDModelPtr model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(forMetadata(model->metadata(), timelineConfig)), logger_("LSEENDDiarizer") {
    auto provider = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    install(std::move(model), std::move(provider));
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::load(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig,
                                                     const std::optional<std::filesystem::path>& cacheDirectory,
                                                     const std::optional<HubSession>& session) {
    auto model = LSEENDModel::load(variant, step, cacheDirectory, quill::ml::MLComputeUnits::cpuOnly, session);
    return std::make_unique<LSEENDDiarizer>(std::move(model), timelineConfig);
}

void LSEENDDiarizer::install(LSEENDModelPtr model, std::unique_ptr<LSEENDFeatureProvider> provider) {
    const auto& m = model->metadata();
    targetSampleRate_ = m.sampleRate;
    modelFrameHz_ = 1.0 / double(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    model_ = std::move(model);
    session_ = std::move(provider);
    isAvailable_ = true;
}

void LSEENDDiarizer::initialize(LSEENDModelPtr model) {
    auto provider = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    std::lock_guard lock(lock_);
    timelineConfig_ = forMetadata(model->metadata(), timelineConfig_);
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    install(std::move(model), std::move(provider));
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                quill::ml::MLComputeUnits computeUnits, const std::optional<HubSession>& session) {
    initialize(LSEENDModel::load(variant, step, cacheDirectory, computeUnits, session));
}

bool LSEENDDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return isAvailable_;
}

int64_t LSEENDDiarizer::numFramesProcessed() const {
    std::lock_guard lock(lock_);
    std::lock_guard timelineLock(timeline_->mutex());
    return timeline_->numFinalizedFramesWhileLocked();
}

std::optional<int64_t> LSEENDDiarizer::targetSampleRate() const {
    std::lock_guard lock(lock_);
    return targetSampleRate_;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    std::lock_guard lock(lock_);
    return modelFrameHz_;
}

std::optional<int64_t> LSEENDDiarizer::numSpeakers() const {
    std::lock_guard lock(lock_);
    return numSpeakers_;
}

DiarizerTimelinePtr LSEENDDiarizer::timeline() const {
    std::lock_guard lock(lock_);
    return timeline_;
}

int64_t LSEENDDiarizer::framesFedToModel() const {
    std::lock_guard lock(lock_);
    return framesFedToModel_;
}

LSEENDModelPtr LSEENDDiarizer::model() const {
    std::lock_guard lock(lock_);
    return model_;
}

void LSEENDDiarizer::addAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->addAudio(samples, sourceSampleRate, true);
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::lock_guard lock(lock_);
    addAudioLocked(samples, sourceSampleRate);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    std::lock_guard lock(lock_);
    return runPendingChunks(true, nullptr);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    std::lock_guard lock(lock_);
    addAudioLocked(samples, sourceSampleRate);
    return runPendingChunks(true, nullptr);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runPendingChunks(bool trackWarmup, const DiarizerProgressCallback& progress) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const auto& m = model_->metadata();
    const int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const int64_t ready = session_->readyChunkCount();
    const int64_t total = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(size_t(std::max<int64_t>(ready * m.maxSpeakers * m.chunkSize, 0)));
    int64_t chunks = 0;
    while (LSEENDInput* input = session_->nextInput()) {
        if (trackWarmup) {
            input->warmupFrames = std::min(m.chunkSize, std::max<int64_t>(0, m.convDelay - framesFedToModel_));
            framesFedToModel_ += m.chunkSize;
        }
        const auto rows = model_->predict(*input);
        probabilities.insert(probabilities.end(), rows.begin(), rows.end());
        ++chunks;
        if (progress) progress(chunks * samplesPerChunk, total, chunks);
        quill::throwIfCancellationRequested();
    }
    if (probabilities.empty()) return std::nullopt;
    return timeline_->update(probabilities, {});
}

void LSEENDDiarizer::processRemaining(bool trackWarmup, bool finalize, const DiarizerProgressCallback& progress) {
    if (!session_) throw LSEENDError::notInitialized();
    if (finalize) session_->flush(true);
    runPendingChunks(trackWarmup, progress);
    if (finalize) {
        std::lock_guard timelineLock(timeline_->mutex());
        timeline_->finalizeWhileLocked();
        finalized_ = true;
    }
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    std::lock_guard lock(lock_);
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->flush(true);
    auto update = runPendingChunks(true, nullptr);
    {
        std::lock_guard timelineLock(timeline_->mutex());
        timeline_->finalizeWhileLocked();
    }
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::resetForComplete(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    std::lock_guard timelineLock(timeline_->mutex());
    timeline_->resetWhileLocked(keep);
}

DiarizerTimelinePtr LSEENDDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                    const DiarizerProgressCallback& progressCallback) {
    std::lock_guard lock(lock_);
    resetForComplete(keepingEnrolledSpeakers);
    addAudioLocked(samples, sourceSampleRate);
    processRemaining(true, finalizeOnCompletion, progressCallback);
    return timeline_;
}

DiarizerTimelinePtr LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                    const DiarizerProgressCallback& progressCallback) {
    std::lock_guard lock(lock_);
    resetForComplete(keepingEnrolledSpeakers);
    const auto samples = session_->converter().resampleAudioFile(audioFileURL);
    session_->appendConverted(samples);
    processRemaining(true, finalizeOnCompletion, progressCallback);
    return timeline_;
}

void LSEENDDiarizer::reset() {
    std::lock_guard lock(lock_);
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    std::lock_guard timelineLock(timeline_->mutex());
    timeline_->resetWhileLocked(false);
}

void LSEENDDiarizer::cleanup() {
    std::lock_guard lock(lock_);
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    targetSampleRate_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    isAvailable_ = false;
}

DiarizerSpeakerPtr LSEENDDiarizer::enrollSpeaker(std::span<const float> withAudio, std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> named, bool overwritingAssignedSpeakerName) {
    std::lock_guard lock(lock_);
    if (!session_) throw LSEENDError::notInitialized();
    auto providerSnapshot = session_->snapshot();
    const auto timelineSnapshot = timeline_->snapshot();
    const int64_t framesBefore = framesFedToModel_;
    // A give-up, and also an error on the way, puts provider, model state, timeline and frame count back.
    auto restoreAll = [&] {
        session_->restore(providerSnapshot, false);
        timeline_->restore(timelineSnapshot, false);
        framesFedToModel_ = framesBefore;
    };

    if (timeline_->hasSegments()) logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    std::optional<DiarizerTimelineUpdate> update;
    std::set<int64_t> avoid;
    try {
        session_->flush(true);
        runPendingChunks(true, nullptr);
        for (const auto& [index, speaker] : timeline_->speakers())
            if (!named || speaker->name()) avoid.insert(index);
        session_->addAudio(withAudio, sourceSampleRate, false);
        session_->flush(true);
        update = runPendingChunks(false, nullptr);
    } catch (...) {
        restoreAll();
        throw;
    }
    if (!update || update->finalizedSegments.empty()) {
        restoreAll();
        return nullptr;
    }
    std::map<int64_t, float> scores;
    for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments})
        for (const auto& s : *segments) scores[s.speakerIndex] += s.activity * float(s.endFrame - s.startFrame);
    // Outside the avoid set beats inside; then the higher score; on a tie the lowest slot (visited first).
    std::optional<std::pair<int64_t, float>> chosen;
    for (const auto& [index, score] : scores) {
        if (!chosen) {
            chosen = {index, score};
            continue;
        }
        const bool freeNew = !avoid.count(index), freeOld = !avoid.count(chosen->first);
        if ((freeNew && !freeOld) || (freeNew == freeOld && score > chosen->second)) chosen = {index, score};
    }
    if (named && !overwritingAssignedSpeakerName && avoid.count(chosen->first)) {
        restoreAll();
        return nullptr;
    }
    auto speaker = timeline_->nameSpeaker(named, chosen->first);
    if (!speaker) {
        restoreAll();
        return nullptr;
    }
    {
        std::lock_guard timelineLock(timeline_->mutex());
        timeline_->resetWhileLocked(true);
    }
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace brooksound
