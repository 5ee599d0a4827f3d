#include "Brooksound/Diarization/Nemotron/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

using Clock = std::chrono::steady_clock;

namespace {
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
}

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)), models_(std::move(models)), updater_(config_, models_.silenceEmbedding), state_(config_),
      logger_("Nemotron3Diarizer"), frontend_(config_) {}

void Nemotron3Diarizer::addAudio(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (streamFinished_) {
        if (!samples.empty())
            logger_.warning("Ignoring " + std::to_string(samples.size()) + " samples added after finish; call reset first");
        return;
    }
    frontend_.appendAudio(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::process() {
    std::lock_guard lock(mutex_);
    return processChunks(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finish() {
    std::lock_guard lock(mutex_);
    if (streamFinished_) return std::exchange(pending_, {});
    streamFinished_ = true;
    return processChunks(true);
}

void Nemotron3Diarizer::reset() {
    std::lock_guard lock(mutex_);
    resetStream();
}

void Nemotron3Diarizer::resetStream() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
    pending_.clear();
}

int64_t Nemotron3Diarizer::streamedFrameCount() const {
    std::lock_guard lock(mutex_);
    return streamedFrameCount_;
}

Nemotron3Diarizer::PipelineProfile Nemotron3Diarizer::lastProfile() const {
    std::lock_guard lock(mutex_);
    return lastProfile_;
}

Nemotron3StreamingState Nemotron3Diarizer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Nemotron3Diarizer::StepResult Nemotron3Diarizer::chunkStep(std::span<const float> chunk, int64_t chunkLength, int64_t left,
                                                           int64_t right) {
    StepResult step;
    const auto inferenceStart = Clock::now();
    step.output = config_.splitGraph ? models_.runSplit(chunk, chunkLength, state_, config_)
                                     : models_.runFused(chunk, chunkLength, state_, config_);
    step.inferenceSeconds = since(inferenceStart);
    const int64_t sub = config_.subsamplingFactor;
    const int64_t leftRows = (left + sub / 2) / sub, rightRows = (right + sub - 1) / sub;
    const auto updateStart = Clock::now();
    step.result = updater_.streamingUpdate(state_, step.output.chunkEmbeddings, step.output.chunkLength,
                                           step.output.predictions, step.output.highResPredictions, leftRows, rightRows);
    step.updateSeconds = since(updateStart);
    return step;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processChunks(bool isFinal) {
    // The state has already moved past the chunks of a failed call: their rows are kept for the caller.
    std::vector<Nemotron3ChunkResult>& results = pending_;
    while (auto chunk = frontend_.nextChunk(isFinal)) {
        auto step = chunkStep(chunk->features, chunk->chunkLength, chunk->leftContext, chunk->rightContext);
        int64_t frames = step.result.frameCount;
        const int64_t left = frontend_.melFramesComputed() - streamedFrameCount_;
        if (isFinal && left < frames) {
            frames = std::max<int64_t>(left, 0);
            step.result.probabilities.resize(size_t(frames * config_.numSpeakers));
        }
        streamedFrameCount_ += frames;
        results.push_back(Nemotron3ChunkResult{std::move(step.result.probabilities), frames, config_.numSpeakers});
        quill::throwIfCancellationRequested();
    }
    return std::exchange(pending_, {});
}

Nemotron3ChunkResult Nemotron3Diarizer::processChunk(std::span<const float> chunk, int64_t chunkLength, int64_t leftContext,
                                                     int64_t rightContext) {
    std::lock_guard lock(mutex_);
    return chunkStep(chunk, chunkLength, leftContext, rightContext).result;
}

std::vector<float> Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                      const std::optional<std::vector<bool>>& speechMask) {
    std::lock_guard lock(mutex_);
    resetStream();

    PipelineProfile profile;
    const auto totalStart = Clock::now();
    const auto melStart = Clock::now();
    auto mel = makeNemotron3MelSpectrogram(Nemotron3StreamingFrontend::kPreemphasis);
    auto features = mel.computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
    const int64_t frameCount = features.frameCount;
    profile.melSeconds = since(melStart);

    const int64_t s = config_.numSpeakers, sub = config_.subsamplingFactor;
    const int64_t w = config_.chunkFramesWithContext();
    std::vector<float> output;
    output.reserve(size_t(frameCount * s));
    Nemotron3FeatureLoader loader(config_, std::move(features.features), frameCount, frameCount);
    int64_t coreStart = 0;
    for (;;) {
        const auto sliceStart = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += since(sliceStart);
        if (!chunk) break;
        quill::throwIfCancellationRequested();
        const int64_t coreEnd = std::min(frameCount, coreStart + sub * config_.chunkLen);
        bool speech = true;
        if (speechMask) {
            speech = false;
            const int64_t end = std::min<int64_t>(int64_t(speechMask->size()), coreEnd);
            for (int64_t i = coreStart; i < end && !speech; ++i) speech = (*speechMask)[size_t(i)];
        }
        if (!speech) {
            const int64_t leftRows = (chunk->leftContext + sub / 2) / sub, rightRows = (chunk->rightContext + sub - 1) / sub;
            const int64_t coreRows = std::min(std::max<int64_t>((chunk->chunkLength + sub - 1) / sub - leftRows, 0),
                                              w - leftRows - rightRows);
            output.insert(output.end(), size_t(std::max<int64_t>(coreRows, 0) * config_.upsampleFactor * s), 0.0f);
            ++profile.skippedChunks;
        } else {
            auto step = chunkStep(chunk->features, chunk->chunkLength, chunk->leftContext, chunk->rightContext);
            profile.inferenceSeconds += step.inferenceSeconds;
            profile.stateUpdateSeconds += step.updateSeconds;
            profile.inputPrepSeconds += step.output.inputPrepSeconds;
            profile.predictSeconds += step.output.predictSeconds;
            profile.readbackSeconds += step.output.readbackSeconds;
            const auto appendStart = Clock::now();
            output.insert(output.end(), step.result.probabilities.begin(), step.result.probabilities.end());
            profile.outputAppendSeconds += since(appendStart);
            ++profile.chunkCount;
        }
        coreStart = coreEnd;
    }
    const int64_t frames = std::min<int64_t>(int64_t(output.size()) / std::max<int64_t>(s, 1), frameCount);
    output.resize(size_t(frames * s));
    profile.totalSeconds = since(totalStart);
    lastProfile_ = profile;
    return output;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::extractSegments(std::span<const float> predictions, int64_t numFrames,
                                                                 int64_t numSpeakers, float threshold, float frameDuration,
                                                                 float minDuration) {
    std::vector<Nemotron3Segment> segments;
    if (numSpeakers <= 0 || numFrames <= 0) return segments;
    // Never read past the predictions given, whatever the counts say.
    numFrames = std::min<int64_t>(numFrames, int64_t(predictions.size()) / numSpeakers);
    for (int64_t s = 0; s < numSpeakers; ++s) {
        int64_t runStart = -1;
        for (int64_t i = 0; i <= numFrames; ++i) {
            const bool active = i < numFrames && predictions[size_t(i * numSpeakers + s)] > threshold;
            if (active && runStart < 0) runStart = i;
            if (!active && runStart >= 0) {
                if (float(i - runStart) * frameDuration >= minDuration)
                    segments.push_back({s, float(runStart) * frameDuration, float(i) * frameDuration});
                runStart = -1;
            }
        }
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return segments;
}

}  // namespace brooksound
