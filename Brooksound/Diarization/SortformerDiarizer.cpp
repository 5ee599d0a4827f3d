#include "Brooksound/Diarization/SortformerDiarizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace {
constexpr int64_t kNFFT = 512;

std::string describeSpeaker(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

DiarizerTimelineConfig withSlots(DiarizerTimelineConfig config, int64_t slots) {
    config.numSpeakers = slots;
    return config;
}
} // namespace

// Holds the diarizer's lock and notes its holder; a second acquisition on the same thread (a progress
// callback calling back in) throws instead of deadlocking.
class SortformerDiarizer::Guard {
public:
    explicit Guard(const SortformerDiarizer& d) : d_(d) {
        if (d_.holder_.load() == std::this_thread::get_id())
            throw SortformerError::invalidState("the diarizer was called from its own progress callback; "
                                                "calls back into the diarizer are not allowed while it processes");
        lock_ = std::unique_lock(d_.lock_);
        d_.holder_.store(std::this_thread::get_id());
    }
    ~Guard() { d_.holder_.store(std::thread::id()); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    const SortformerDiarizer& d_;
    std::unique_lock<std::mutex> lock_;
};

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSlots(timelineConfig, config.numSpeakers()))),
      state_(config), config_(config), logger_("SortformerDiarizerPipeline"), stateUpdater_(config),
      melSpectrogram_(16000, 128, kNFFT, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                      5.9604645e-8f) {
    resetStreamingBuffers();
}

// MARK: set-up

void SortformerDiarizer::checkConfiguration(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen(), config_.chunkLeftContext(), config_.chunkRightContext(),
                                                config_.fifoLen(), config_.spkcacheLen()};
    if (ours == *embedded) return;
    const auto five = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization (issue #726). diarizer(" + five(ours) + ") vs model(" +
                  five(*embedded) + "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

void SortformerDiarizer::install(SortformerModels models) {
    checkConfiguration(models);
    Guard guard(*this);
    models_.emplace(std::move(models));
    state_ = SortformerStreamingState(config_);
    resetStreamingState(false);
}

void SortformerDiarizer::initialize(SortformerModels models) {
    install(std::move(models));
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<quill::ml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    const double seconds = models.compilationDuration;
    install(std::move(models));
    logger_.info("Sortformer initialized in " + fixedDecimals(seconds, 2) + "s");
}

// MARK: properties

SortformerStreamingState SortformerDiarizer::state() const { Guard g(*this); return state_; }
bool SortformerDiarizer::isAvailable() const { Guard g(*this); return models_.has_value(); }
int64_t SortformerDiarizer::numFramesProcessed() const { Guard g(*this); return numFramesProcessed_; }
DiarizerTimelinePtr SortformerDiarizer::timeline() const { Guard g(*this); return timeline_; }

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    const float frame = float(config_.subsamplingFactor()) * float(config_.melStride()) / float(config_.sampleRate());
    return 1.0 / double(frame);
}

// MARK: audio in

std::vector<float> SortformerDiarizer::resampled(std::span<const float> samples, std::optional<double> rate) const {
    std::vector<float> values(samples.begin(), samples.end());
    if (!rate || *rate == double(config_.sampleRate()) || values.empty()) return values;
    AudioConverter converter(quill::audio::AudioFormat::monoFloat(double(config_.sampleRate())));
    return converter.resampleSamples(values, *rate, double(config_.sampleRate()));
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    auto values = resampled(samples, sourceSampleRate);
    Guard guard(*this);
    addAudioLocked(values);
}

void SortformerDiarizer::addAudioLocked(std::span<const float> samples) {
    if (samples.empty()) return;
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            warnedDroppedAudio_ = true;
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += int64_t(samples.size());
    emitCompleteFrames();
}

void SortformerDiarizer::emitCompleteFrames() {
    const int64_t w = config_.melWindow(), h = config_.melStride(), r = realSamplesReceived_;
    if (r < w / 2) return;
    const int64_t n = (r - w / 2) / h + 1 - melFramesEmitted_;
    if (n >= 1) emitFrames(n);
}

void SortformerDiarizer::emitFrames(int64_t count) {
    auto result = melSpectrogram_.computeFlat(audioBuffer_, AudioMelSpectrogram::PaddingMode::prePadded, count,
                                              lastAudioSample_);
    featureBuffer_.insert(featureBuffer_.end(), result.features.begin(),
                          result.features.begin() + count * config_.melFeatures());
    const auto consumed = std::min<size_t>(size_t(count * config_.melStride()), audioBuffer_.size());
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(consumed));
    melFramesEmitted_ += count;
}

void SortformerDiarizer::closeAudio() {
    if (melInputExhausted_) return;
    melInputExhausted_ = true;
    const int64_t r = realSamplesReceived_;
    if (r <= 0) return;
    const int64_t n = (r + kNFFT - config_.melWindow()) / config_.melStride() + 1 - melFramesEmitted_;
    if (n <= 0) return;
    // Right padding whose pre-emphasised form is zero, as the centred whole-recording frames see it.
    const float preemph = 0.97f;
    float previous = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
    for (int64_t i = 0; i < kNFFT / 2; ++i) {
        previous = preemph * previous;
        audioBuffer_.push_back(previous);
    }
    emitFrames(n);
}

// MARK: chunks

std::optional<SortformerDiarizer::Chunk> SortformerDiarizer::nextChunk(bool includingTail) {
    const int64_t s = config_.subsamplingFactor(), features = config_.melFeatures();
    const int64_t d = config_.chunkLen() * s, l = config_.chunkLeftContext() * s, g = config_.chunkRightContext() * s;
    const int64_t m = int64_t(featureBuffer_.size()) / features;
    int64_t end = std::min(m, startFeat_ + d);
    if (startFeat_ >= end) return std::nullopt;
    int64_t need = end + g, right = config_.chunkRightContext();
    if (m < need) {
        if (!includingTail) return std::nullopt;
        // The end of the stream: the frames left over are the core of one last chunk without right context.
        end = need = m;
        right = 0;
    }
    const int64_t from = startFeat_ - std::min(startFeat_, l);
    Chunk chunk;
    chunk.features.assign(featureBuffer_.begin() + from * features, featureBuffer_.begin() + need * features);
    chunk.frames = need - from;
    chunk.rightContext = right;
    startFeat_ = end;
    if (end - l >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + (end - l) * features);
        startFeat_ = l;
    }
    return chunk;
}

DiarizerChunkResult SortformerDiarizer::makeResult(std::vector<float> confirmed, int64_t frames,
                                                   std::vector<float> tentative) const {
    const auto tentativeFrames = int64_t(tentative.size()) / config_.numSpeakers();
    return DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), frames, std::move(tentative), tentativeFrames);
}

std::pair<std::vector<float>, std::vector<float>> SortformerDiarizer::runOneChunk(std::span<const float> features,
                                                                                 int64_t frames, int64_t left, int64_t right) {
    auto output = models_->runMainModel(features, frames, state_.spkcache, state_.spkcacheLength, state_.fifo, state_.fifoLength);
    // Only the embedding rows that belong to the chunk go into the FIFO.
    const auto keep = std::min<size_t>(output.chunkEmbeddings.size(),
                                       size_t(std::max<int64_t>(0, output.chunkLength) * config_.preEncoderDims()));
    return stateUpdater_.streamingUpdate(state_, std::span(output.chunkEmbeddings.data(), keep), output.predictions, left, right);
}

SortformerDiarizer::RunOutcome SortformerDiarizer::runChunks(bool includingTail) {
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> confirmed, tentative;
    int64_t finalizedFrames = 0;
    RunOutcome outcome;
    try {
        while (auto chunk = nextChunk(includingTail)) {
            quill::throwIfCancellationRequested();
            const auto left = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext();
            auto [c, t] = runOneChunk(chunk->features, chunk->frames, left, chunk->rightContext);
            confirmed.insert(confirmed.end(), c.begin(), c.end());
            finalizedFrames += int64_t(c.size()) / config_.numSpeakers();
            tentative = std::move(t);
            diarizerChunkIndex_ += 1;
        }
    } catch (...) {
        // The chunks already run have advanced the state: their predictions still reach the timeline.
        outcome.error = std::current_exception();
    }
    if (!confirmed.empty()) outcome.result = makeResult(std::move(confirmed), finalizedFrames, std::move(tentative));
    return outcome;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::deliver(const RunOutcome& outcome) {
    std::optional<DiarizerTimelineUpdate> update;
    if (outcome.result) {
        numFramesProcessed_ += outcome.result->finalizedFrameCount;
        std::lock_guard timelineLock(timeline_->mutex());
        update = timeline_->updateWhileLocked(*outcome.result);
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    Guard guard(*this);
    return deliver(runChunks(false));
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    auto values = resampled(samples, sourceSampleRate);
    Guard guard(*this);
    addAudioLocked(values);
    if (melInputExhausted_) return std::nullopt;
    return deliver(runChunks(false));
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    Guard guard(*this);
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    closeAudio();
    auto outcome = runChunks(true);
    if (outcome.error) {
        deliver(outcome); // rethrows after the chunks that ran reached the timeline
    }
    std::vector<float> finals;
    std::vector<float> tail;
    if (outcome.result) {
        numFramesProcessed_ += outcome.result->finalizedFrameCount;
        finals = std::move(outcome.result->finalizedPredictions);
        tail = std::move(outcome.result->tentativePredictions);
    } else {
        tail = timeline_->tentativePredictions();
    }
    finals.insert(finals.end(), tail.begin(), tail.end());
    numFramesProcessed_ += int64_t(tail.size()) / config_.numSpeakers();
    std::optional<DiarizerTimelineUpdate> update;
    {
        std::lock_guard timelineLock(timeline_->mutex());
        if (!finals.empty()) {
            const int64_t frames = int64_t(finals.size()) / config_.numSpeakers();
            update = timeline_->updateWhileLocked(
                DiarizerChunkResult(timeline_->numFinalizedFramesWhileLocked(), std::move(finals), frames, {}, 0));
        }
        timeline_->finalizeWhileLocked();
    }
    finalized_ = true;
    return update;
}

// MARK: resets

void SortformerDiarizer::resetStreamingBuffers() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    audioBuffer_.clear();
    audioBuffer_.assign(size_t(kNFFT / 2), 0.0f);
}

void SortformerDiarizer::resetStreamingState(bool keepingSpeakers) {
    resetStreamingBuffers();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    {
        std::lock_guard timelineLock(timeline_->mutex());
        timeline_->resetWhileLocked(keepingSpeakers);
    }
    featureBuffer_.reserve(size_t((2 * config_.chunkLen() + config_.chunkLeftContext() + config_.chunkRightContext()) *
                                  config_.subsamplingFactor() * config_.melFeatures()));
}

void SortformerDiarizer::reset() {
    Guard guard(*this);
    state_ = SortformerStreamingState(config_);
    resetStreamingState(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    Guard guard(*this);
    models_.reset();
    state_.reset();
    resetStreamingState(false);
    logger_.info("Sortformer resources cleaned up");
}

// MARK: enrollment

DiarizerSpeakerPtr SortformerDiarizer::enrollSpeaker(std::span<const float> withAudio, std::optional<double> sourceSampleRate,
                                                     std::optional<std::string> named, bool overwriting) {
    const std::string description = describeSpeaker(named);
    if (withAudio.empty()) {
        logger_.warning("Failed to enroll speaker " + description + " because no speech detected");
        return nullptr;
    }
    auto samples = resampled(withAudio, sourceSampleRate);
    Guard guard(*this);
    if (!models_) throw SortformerError::notInitialized();
    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    std::set<int64_t> kept;
    for (const auto& [index, speaker] : timeline_->speakers()) kept.insert(index);

    struct Cleanup {
        SortformerDiarizer& d;
        ~Cleanup() {
            d.resetStreamingBuffers();
            d.diarizerChunkIndex_ = 0;
            d.numFramesProcessed_ = 0;
        }
    } cleanup{*this};

    resetStreamingBuffers();
    diarizerChunkIndex_ = 0;
    realSamplesReceived_ = int64_t(samples.size());
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    closeAudio();

    const auto keepKept = [&] {
        timeline_->resetKeepingSpeakersWhere([&](const DiarizerSpeaker& s) { return kept.count(s.index()) > 0; });
    };
    std::map<int64_t, int64_t> tally;
    std::optional<DiarizerTimelineUpdate> last;
    bool ranAny = false;
    while (true) {
        auto outcome = runChunks(false);
        if (!outcome.result && !outcome.error) break;
        ranAny = ranAny || outcome.result.has_value();
        auto update = deliver(outcome);
        if (!update) break;
        for (const auto& s : update->finalizedSegments) tally[s.speakerIndex] += s.endFrame - s.startFrame;
        last = std::move(update);
    }
    if (!ranAny) {
        const float minimum = float(config_.subsamplingFactor()) * float(config_.melStride()) / float(config_.sampleRate()) *
                              float(config_.chunkLen() + config_.chunkRightContext());
        logger_.warning("Failed to enroll speaker " + description + ": not enough audio was provided. " +
                        "Please provide at least " + fixedDecimals(minimum, 2) + " seconds of speech.");
        return nullptr;
    }
    for (const auto& s : last->tentativeSegments) tally[s.speakerIndex] += s.endFrame - s.startFrame;
    // The lowest slot wins a tie: the map is visited in ascending slot order and only a larger count replaces.
    std::optional<std::pair<int64_t, int64_t>> chosen;
    for (const auto& [index, count] : tally)
        if (!chosen || count > chosen->second) chosen = {index, count};
    if (!chosen || chosen->second <= 0) {
        logger_.warning("Failed to enroll speaker " + description + " because no speech detected");
        keepKept();
        return nullptr;
    }
    const int64_t index = chosen->first;
    const auto speakers = timeline_->speakers();
    if (auto existing = speakers.find(index); existing != speakers.end()) {
        if (auto oldName = existing->second->name()) {
            if (!overwriting) {
                logger_.warning("Failed to enroll speaker " + description + ": diarizer matched existing speaker '" +
                                *oldName + "' " + "at index " + std::to_string(index) +
                                " and overwritingAssignedSpeakerName=false");
                keepKept();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + description + " will overwrite the old one named " + *oldName +
                            " at index " + std::to_string(index));
        }
    }
    auto speaker = timeline_->nameSpeaker(named, index);
    if (speaker) kept.insert(index);
    keepKept();
    const float seconds = float(samples.size()) / float(config_.sampleRate());
    logger_.info("Enrolled speaker " + description + " with " + std::to_string(samples.size()) + " samples " + "(" +
                 fixedDecimals(seconds, 1) + "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
    return speaker;
}

// MARK: whole recordings

DiarizerTimelinePtr SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                        bool finalizeOnCompletion,
                                                        const DiarizerProgressCallback& progressCallback) {
    AudioConverter converter(quill::audio::AudioFormat::monoFloat(double(config_.sampleRate())));
    const auto samples = converter.resampleAudioFile(audioFileURL); // read errors leave the diarizer unchanged
    return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

DiarizerTimelinePtr SortformerDiarizer::processComplete(std::span<const float> input, std::optional<double> sourceSampleRate,
                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                        bool finalizeOnCompletion,
                                                        const DiarizerProgressCallback& progressCallback) {
    auto samples = resampled(input, sourceSampleRate);
    Guard guard(*this);
    if (!models_) throw SortformerError::notInitialized();
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    if (!keep) state_ = SortformerStreamingState(config_);
    resetStreamingState(keep);

    SortformerFeatureLoader loader(config_, samples);
    const int64_t s = config_.subsamplingFactor(), total = int64_t(samples.size());
    std::vector<float> confirmed, tentative;
    int64_t chunks = 0;
    while (auto chunk = loader.loadNextChunk(true)) {
        quill::throwIfCancellationRequested();
        const int64_t frames = int64_t(chunk->features.size()) / config_.melFeatures();
        auto [c, t] = runOneChunk(chunk->features, frames, (chunk->leftOffset + s / 2) / s, (chunk->rightOffset + s - 1) / s);
        confirmed.insert(confirmed.end(), c.begin(), c.end());
        tentative = std::move(t);
        diarizerChunkIndex_ += 1;
        chunks += 1;
        if (progressCallback)
            progressCallback(std::min(total, diarizerChunkIndex_ * config_.chunkLen() * s * config_.melStride()), total, chunks);
    }
    numFramesProcessed_ = int64_t(confirmed.size() + tentative.size()) / config_.numSpeakers();
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                  << ", totalProbs=" << (confirmed.size() + tentative.size()) << ", totalFrames=" << numFramesProcessed_
                  << std::endl;
    }
    std::lock_guard timelineLock(timeline_->mutex());
    timeline_->validatePredictions(confirmed, tentative);
    timeline_->resetWhileLocked(keep);
    const auto confirmedFrames = int64_t(confirmed.size()) / timeline_->numSpeakers();
    timeline_->setPredictionsWhileLocked(confirmed, tentative);
    timeline_->formSegments(confirmed, true, false);
    timeline_->setFinalizedCursorWhileLocked(confirmedFrames);
    timeline_->formSegments(tentative, false, true);
    if (finalizeOnCompletion) timeline_->finalizeWhileLocked();
    else timeline_->trimStoredPredictions();
    return timeline_;
}

} // namespace brooksound
