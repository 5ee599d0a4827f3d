#include "Brooksound/Diarization/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Brooksound/Diarization/DiarizerError.hpp"

namespace brooksound {
namespace {
using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
} // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      logger_("Diarizer"), config_(config), segmentationProcessor_("Segmentation") {}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models_) throw DiarizerError(DiarizerError::Code::notInitialized);
    const auto* output = models_->segmentationModel->modelDescription().output("segments");
    if (!output || output->type != quill::ml::MLFeatureType::multiArray || !output->multiArrayConstraint ||
        output->multiArrayConstraint->shape.size() < 2 || output->multiArrayConstraint->shape[1] < 1)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const int64_t frames = output->multiArrayConstraint->shape[1];
    auto embeddings = embeddingExtractor->extractEmbeddings(samples, {std::vector<float>(size_t(frames), 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Code::embeddingExtractionFailed);
    return embeddings.front();
}

DiarizationResult DiarizerManager::diarize(std::span<const float> samples, int64_t sampleRate,
                                           const std::function<void(double)>& progress, double timeOffset) {
    if (!models_) throw DiarizerError(DiarizerError::Code::notInitialized);
    if (sampleRate != kSampleRate)
        throw DiarizerError::processingFailed("Sample rate " + std::to_string(sampleRate) +
                                              " is not supported; the chunked diarizer needs 16000 Hz audio");
    const int64_t chunkSize = int64_t(std::round(double(config_.chunkDuration))) * sampleRate;
    const int64_t overlap = int64_t(std::round(double(config_.chunkOverlap))) * sampleRate;
    const int64_t step = chunkSize - overlap;
    // A step of zero or less would never advance.
    if (step <= 0 || chunkSize <= 0)
        throw DiarizerError::processingFailed("Chunk step must be positive (chunk " + std::to_string(chunkSize) +
                                              " samples, overlap " + std::to_string(overlap) + " samples)");

    const SpeakerManager databaseAtStart = speakerManager;
    try {
        std::vector<float> buffer(size_t(std::max<int64_t>(chunkSize, 1)), 0.0f);
        std::vector<TimedSpeakerSegment> segments;
        double segmentationTotal = 0, embeddingTotal = 0, clusteringTotal = 0;
        const int64_t n = int64_t(samples.size());
        for (int64_t start = 0; start < n; start += step) {
            const int64_t end = std::min(start + chunkSize, n);
            const double offset = double(start) / double(sampleRate) + timeOffset;
            auto outcome = processChunk(samples.subspan(size_t(start), size_t(end - start)), offset, chunkSize, buffer);
            for (auto& s : outcome.segments) segments.push_back(std::move(s));
            segmentationTotal += outcome.segmentationSeconds;
            embeddingTotal += outcome.embeddingSeconds;
            clusteringTotal += outcome.clusteringSeconds;
            if (progress) progress(double(std::min(n, start + step)) / double(n));
        }
        if (progress) progress(1.0);
        const auto postStart = Clock::now();
        const double postProcessing = since(postStart);

        DiarizationResult result;
        result.segments = std::move(segments);
        if (config_.debugMode) {
            std::map<std::string, std::vector<float>> database;
            for (const auto& [id, speaker] : speakerManager.speakerDatabase()) database[id] = speaker.currentEmbedding;
            result.speakerDatabase = std::move(database);
            result.timings = PipelineTimings(models_->compilationDuration, 0, segmentationTotal, embeddingTotal,
                                             clusteringTotal, postProcessing);
        }
        return result;
    } catch (...) {
        speakerManager = databaseAtStart;
        throw;
    }
}

std::vector<std::vector<float>> DiarizerManager::cleanMasks(const std::vector<std::vector<float>>& frames) const {
    const size_t k = frames.empty() ? 0 : frames.front().size();
    std::vector<std::vector<float>> masks(k, std::vector<float>(frames.size(), 0.0f));
    for (size_t f = 0; f < frames.size(); ++f) {
        float sum = 0;
        for (float v : frames[f]) sum += v;
        if (sum >= 2) continue;
        for (size_t s = 0; s < k && s < frames[f].size(); ++s) masks[s][f] = frames[f][s];
    }
    return masks;
}

std::vector<float> DiarizerManager::speakerActivities(const std::vector<std::vector<float>>& frames) {
    const size_t k = frames.empty() ? 0 : frames.front().size();
    std::vector<float> activity(k, 0.0f);
    for (const auto& frame : frames)
        for (size_t s = 0; s < k && s < frame.size(); ++s) activity[s] += frame[s];
    return activity;
}

DiarizerManager::ChunkOutcome DiarizerManager::processChunk(std::span<const float> chunk, double chunkOffset,
                                                            int64_t chunkSize, std::vector<float>& buffer) {
    ChunkOutcome outcome;
    auto start = Clock::now();
    if (int64_t(buffer.size()) != chunkSize) buffer.resize(size_t(chunkSize));
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min<size_t>(chunk.size(), size_t(chunkSize)), buffer.begin());
    auto batches = segmentationProcessor_.getSegments(buffer, *models_->segmentationModel, kWindowSamples);
    if (batches.empty() || batches.front().empty() || batches.front().front().empty())
        throw DiarizerError::processingFailed("Segmentation returned no frames");
    const auto& frames = batches.front();
    outcome.segmentationSeconds = since(start);

    start = Clock::now();
    if (!embeddingExtractor) throw DiarizerError(DiarizerError::Code::notInitialized);
    const auto masks = cleanMasks(frames);
    const auto embeddings = embeddingExtractor->extractEmbeddings(buffer, masks, config_.minActiveFramesCount);
    outcome.embeddingSeconds = since(start);

    start = Clock::now();
    const auto activities = speakerActivities(frames);
    std::vector<std::string> identities(activities.size());
    for (size_t s = 0; s < activities.size(); ++s) {
        if (!(activities[s] > config_.minActiveFramesCount) || s >= embeddings.size() || !validateEmbedding(embeddings[s]))
            continue;
        if (embeddings[s].size() != SpeakerManager::kEmbeddingSize) {
            speakerManager.logger().error("Invalid embedding size: " + std::to_string(embeddings[s].size()));
            continue;
        }
        const float duration = float(double(activities[s]) * kFrameStepSeconds);
        if (auto speaker = speakerManager.assignSpeaker(embeddings[s], duration, speakerManager.speakerThreshold))
            identities[s] = speaker->id();
    }
    outcome.clusteringSeconds = since(start);
    outcome.segments = buildTimedSegments(frames, embeddings, identities, activities, chunkOffset);
    return outcome;
}

std::vector<TimedSpeakerSegment> DiarizerManager::buildTimedSegments(const std::vector<std::vector<float>>& frames,
                                                                     const std::vector<std::vector<float>>& embeddings,
                                                                     const std::vector<std::string>& identities,
                                                                     const std::vector<float>& activities,
                                                                     double chunkOffset, double frameStep) const {
    std::vector<TimedSpeakerSegment> out;
    const int64_t f = int64_t(frames.size());
    const double chunkEnd = double(f) * frameStep + chunkOffset;
    for (size_t k = 0; k < activities.size(); ++k) {
        if (activities[k] < config_.minActiveFramesCount) continue;
        auto close = [&](int64_t startFrame, int64_t endFrame, bool atChunkEnd) {
            if (k >= identities.size() || identities[k].empty() || k >= embeddings.size() || embeddings[k].empty()) return;
            const double startTime = double(startFrame) * frameStep + chunkOffset;
            const double endTime = atChunkEnd ? chunkEnd : double(endFrame) * frameStep + chunkOffset;
            if (!(config_.minSpeechDuration <= float(endTime - startTime))) return;
            double energy = 0;
            for (float v : embeddings[k]) energy += double(v) * v;
            const float quality = float(double(activities[k]) / double(endFrame - startFrame) *
                                        std::min(std::sqrt(energy) / 10.0, 1.0));
            out.emplace_back(identities[k], embeddings[k], float(startTime), float(endTime), quality);
        };
        bool open = false;
        int64_t startFrame = 0;
        for (int64_t i = 0; i < f; ++i) {
            const auto& frame = frames[size_t(i)];
            bool othersActive = false;
            for (size_t j = 0; j < frame.size(); ++j)
                if (j != k && frame[j] > 0.3f) othersActive = true;
            const float threshold = othersActive ? 0.15f : 0.3f;
            const bool active = k < frame.size() && frame[k] > threshold;
            if (active && !open) {
                open = true;
                startFrame = i;
            } else if (!active && open) {
                close(startFrame, i, false);
                open = false;
            }
        }
        if (open) close(startFrame, f, true);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return out;
}

} // namespace brooksound
