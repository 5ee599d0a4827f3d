// The batched speaker-embedding stage of the offline extractor: windows from the segmentation stream
// share FBANK calls, each local speaker's mask becomes one embedding, and embeddings go to PLDA in batches.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Diarization/Offline/OfflineEmbeddingExtractor.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct ChunkBatchInfo {
    int64_t chunkIndex;
    double chunkOffsetSeconds;
    double frameDuration;
    std::vector<std::vector<float>> speakerWeights;
};
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float s = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
    return s;
}

// One call's state: the FBANK batch, the PLDA batch, the skip cache, counters and timers.
class EmbeddingRun {
public:
    EmbeddingRun(OfflineEmbeddingExtractor& extractor, const AudioSampleSource& source)
        : x_(extractor), source_(source), config_(extractor.config()) {
        windowSamples_ = config_.segmentation.windowSamples();
        fbankBatchSize_ = std::min<int64_t>(x_.modelBatchLimit(), 32);
        pldaBatchSize_ = std::max<int64_t>(1, std::min(x_.modelBatchLimit(), config_.embedding.batchSize));
        buffer_.assign(size_t(windowSamples_), 0.0f);
        totalSamples_ = source.sampleCount();
        skip_ = config_.embedding.skipStrategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
        threshold_ = config_.embedding.skipStrategy.threshold;
        try {
            x_.warmUp();
        } catch (const std::exception& e) {
            x_.logger().debug(std::string("Embedding warmup skipped due to error: ") + e.what());
        }
    }

    void intake(const SegmentationChunk& chunk) {
        const int64_t frames = int64_t(chunk.speakerWeights.size());
        if (frames == 0) return;
        const double window = config_.segmentation.windowDurationSeconds;
        const double frameDuration = chunk.frameDuration > 0 ? chunk.frameDuration : window / double(frames);
        const double offset = std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds : window * double(chunk.chunkIndex);
        const double startValue = std::round(offset * double(config_.segmentation.sampleRate));
        if (!std::isfinite(startValue) || std::abs(startValue) >= 9.2e18)
            throw OfflineDiarizationError::processingFailed("Chunk " + std::to_string(chunk.chunkIndex) + " offset " +
                                                            std::to_string(offset) + "s does not fit a sample index");
        const int64_t start = std::max<int64_t>(0, std::min(totalSamples_, int64_t(startValue)));
        const int64_t end = std::min(totalSamples_, start + std::min(windowSamples_, totalSamples_ - start));
        if (end <= start) return;
        std::fill(buffer_.begin(), buffer_.end(), 0.0f);
        source_.copySamples(buffer_.data(), start, windowSamples_);
        audioInputs_.push_back(x_.makeAudioInput(buffer_.data(), end - start));
        ++windows_;
        infos_.push_back({chunk.chunkIndex, offset, frameDuration, chunk.speakerWeights});
        if (int64_t(infos_.size()) == fbankBatchSize_) processFbankBatch();
    }

    std::vector<TimedEmbedding> finish() {
        if (!infos_.empty()) processFbankBatch();
        if (!pending_.empty()) flushPlda();
        if (valid_ >= 1)
            x_.logger().debug("Embedding masks generated: " + std::to_string(results_.size()) + " (meanActiveFrames=" +
                              fixedDecimals(totalActive_ / double(valid_), 1) + ", fallbackMasks=" +
                              std::to_string(fallbackMasks_) + ", emptyMasks=" + std::to_string(emptyMasks_) + ")");
        else
            x_.logger().debug("Embedding extractor produced no valid speaker masks");
        if (windows_ > 0 || evaluations_ > 0 || pldaProcessed_ > 0) {
            auto per = [](double total, int64_t n) { return fixedDecimals(n >= 1 ? total / double(n) : 0.0, 2); };
            std::string line = "Embedding timings: fbankTotal=" + fixedDecimals(fbankMs_, 1) + "ms (perWindow=" +
                               per(fbankMs_, windows_) + "ms), maskPrepTotal=" + fixedDecimals(maskMs_, 1) +
                               "ms (perEval=" + per(maskMs_, evaluations_) + "ms), resampleTotal=" +
                               fixedDecimals(resampleMs_, 1) + "ms (perValid=" + per(resampleMs_, valid_) +
                               "ms), embeddingTotal=" + fixedDecimals(embeddingMs_, 1) + "ms (perValid=" +
                               per(embeddingMs_, valid_) + "ms), pldaTotal=" + fixedDecimals(pldaMs_, 1) +
                               "ms (perValid=" + per(pldaMs_, valid_) + "ms), batches(fbank=" +
                               std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
            if (skipped_ >= 1) line += ", skipped=" + std::to_string(skipped_) + "/" + std::to_string(valid_);
            x_.logger().debug(line);
            OfflineEmbeddingExtractor::writeProfilingLog(line);
        }
        return std::move(results_);
    }

private:
    void processFbankBatch() {
        const auto t = Clock::now();
        auto features = x_.computeFbankBatch(audioInputs_);
        fbankMs_ += msSince(t);
        ++fbankBatches_;
        if (features.size() != infos_.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(infos_.size()) + ")");
        for (size_t i = 0; i < infos_.size(); ++i) processWindow(infos_[i], features[i]);
        cache_.clear();
        audioInputs_.clear();
        infos_.clear();
    }

    void processWindow(const ChunkBatchInfo& info, const MLMultiArrayPtr& features) {
        const auto& rows = info.speakerWeights;
        const int64_t frames = int64_t(rows.size());
        const int64_t speakers = frames > 0 ? int64_t(rows.front().size()) : 0;
        if (frames == 0 || speakers == 0) return;
        int64_t minFrames = 1;
        if (info.frameDuration > 0) {
            const double ratio = std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration);
            if (!std::isfinite(ratio) || std::abs(ratio) >= 9.2e18)
                throw OfflineDiarizationError::processingFailed("Minimum segment of " +
                                                                std::to_string(config_.embedding.minSegmentDurationSeconds) +
                                                                "s at a frame duration of " + std::to_string(info.frameDuration) +
                                                                "s does not fit a frame count");
            minFrames = std::max<int64_t>(1, int64_t(ratio));
        }
        std::vector<char> overlapped(static_cast<size_t>(frames), 0);
        if (config_.embedding.excludeOverlap)
            for (int64_t f = 0; f < frames; ++f) {
                int active = 0;
                const auto& row = rows[size_t(f)];
                for (size_t s = 0; s < std::min(row.size(), size_t(speakers)); ++s) active += row[s] > 0.001f;
                overlapped[size_t(f)] = active >= 2;
            }
        // Row-major [frames, speakers] and transposed [speakers, frames] scratch, pooled by shape.
        auto rowMajor = x_.memoryOptimizer()->getPooledBuffer("offline_embedding_row_major_" + std::to_string(frames) + "_" +
                                                                  std::to_string(speakers),
                                                              {frames, speakers}, MLMultiArrayDataType::float32);
        auto transposed = x_.memoryOptimizer()->getPooledBuffer("offline_embedding_transposed_" + std::to_string(speakers) +
                                                                    "_" + std::to_string(frames),
                                                                {speakers, frames}, MLMultiArrayDataType::float32);
        float* rm = rowMajor->data<float>();
        float* tr = transposed->data<float>();
        std::fill_n(rm, size_t(frames * speakers), 0.0f);
        for (int64_t f = 0; f < frames; ++f) {
            const auto& row = rows[size_t(f)];
            // A row shorter than the first is read only as far as it goes.
            std::copy_n(row.begin(), std::min<size_t>(row.size(), size_t(speakers)), rm + f * speakers);
        }
        for (int64_t f = 0; f < frames; ++f)
            for (int64_t s = 0; s < speakers; ++s) tr[s * frames + f] = rm[f * speakers + s];

        for (int64_t s = 0; s < speakers; ++s) {
            ++evaluations_;
            auto t = Clock::now();
            std::vector<float> mask(tr + s * frames, tr + (s + 1) * frames);
            const float rawSum = std::accumulate(mask.begin(), mask.end(), 0.0f);
            if (rawSum <= 0) {
                maskMs_ += msSince(t);
                ++emptyMasks_;
                continue;
            }
            std::vector<float> clean = mask;
            if (config_.embedding.excludeOverlap)
                for (int64_t f = 0; f < frames; ++f)
                    if (overlapped[size_t(f)]) clean[size_t(f)] = 0;
            const float cleanSum = std::accumulate(clean.begin(), clean.end(), 0.0f);
            if (cleanSum < 0.2f * float(frames)) {
                maskMs_ += msSince(t);
                ++emptyMasks_;
                continue;
            }
            std::vector<float> chosen;
            float activeSum;
            if (cleanSum >= float(minFrames)) {
                chosen = std::move(clean);
                activeSum = cleanSum;
            } else {
                chosen = std::move(mask);
                activeSum = rawSum;
                ++fallbackMasks_;
            }
            maskMs_ += msSince(t);
            if (activeSum <= 0) {
                ++emptyMasks_;
                continue;
            }
            t = Clock::now();
            const auto resampled = OfflineEmbeddingExtractor::resampleMask(chosen, x_.weightFrameCount());
            const float resampledSum = std::accumulate(resampled.begin(), resampled.end(), 0.0f);
            resampleMs_ += msSince(t);
            if (resampled.empty() || resampledSum <= 0) {
                ++emptyMasks_;
                continue;
            }
            std::vector<float> embedding;
            bool reused = false;
            if (skip_) {
                auto it = cache_.find(s);
                if (it != cache_.end()) {
                    float similarity = 0;
                    const auto& cached = it->second.mask;
                    if (chosen.size() == cached.size() && !chosen.empty()) {
                        const float norms = std::sqrt(dot(chosen, chosen)) * std::sqrt(dot(cached, cached));
                        if (norms > 0) similarity = dot(chosen, cached) / norms;
                    }
                    if (similarity >= threshold_) {
                        ++skipped_;
                        embedding = it->second.embedding;
                        reused = true;
                    }
                }
            }
            if (!reused) {
                t = Clock::now();
                embedding = x_.runEmbedding(features, x_.makeWeightsInput(resampled));
                embeddingMs_ += msSince(t);
                if (skip_) cache_[s] = CachedSpeakerEmbedding{chosen, embedding};
            }
            ++valid_;
            totalActive_ += double(activeSum);
            auto record = TimedEmbedding::fromMask(info.chunkIndex, s, std::move(chosen), info.chunkOffsetSeconds,
                                                   info.frameDuration, {}, {});
            pendingEmbeddings_.push_back(std::move(embedding));
            pending_.push_back(std::move(record));
            if (int64_t(pending_.size()) == pldaBatchSize_) flushPlda();
        }
    }

    void flushPlda() {
        const auto t = Clock::now();
        auto rows = x_.pldaTransform().transform(pendingEmbeddings_);
        pldaMs_ += msSince(t);
        ++pldaBatches_;
        pldaProcessed_ += int64_t(rows.size());
        if (rows.size() != pending_.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pending_.size()) + ", got " +
                                                            std::to_string(rows.size()) + ")");
        for (size_t i = 0; i < pending_.size(); ++i) {
            pending_[i].embedding256 = std::move(pendingEmbeddings_[i]);
            pending_[i].rho128 = std::move(rows[i]);
            results_.push_back(std::move(pending_[i]));
        }
        pending_.clear();
        pendingEmbeddings_.clear();
    }

    OfflineEmbeddingExtractor& x_;
    const AudioSampleSource& source_;
    const OfflineDiarizerConfig& config_;
    int64_t windowSamples_ = 0, fbankBatchSize_ = 1, pldaBatchSize_ = 1, totalSamples_ = 0;
    bool skip_ = false;
    float threshold_ = 0;
    std::vector<float> buffer_;
    std::vector<MLMultiArrayPtr> audioInputs_;
    std::vector<ChunkBatchInfo> infos_;
    std::vector<std::vector<float>> pendingEmbeddings_;
    std::vector<TimedEmbedding> pending_;
    std::map<int64_t, CachedSpeakerEmbedding> cache_;
    std::vector<TimedEmbedding> results_;
    double fbankMs_ = 0, maskMs_ = 0, resampleMs_ = 0, embeddingMs_ = 0, pldaMs_ = 0, totalActive_ = 0;
    int64_t windows_ = 0, fbankBatches_ = 0, evaluations_ = 0, emptyMasks_ = 0, fallbackMasks_ = 0, valid_ = 0,
            skipped_ = 0, pldaBatches_ = 0, pldaProcessed_ = 0;
};
} // namespace

asio::awaitable<std::vector<TimedEmbedding>> OfflineEmbeddingExtractor::extractEmbeddings(
    std::shared_ptr<const AudioSampleSource> source, quill::Channel<SegmentationChunk> chunks) {
    EmbeddingRun run(*this, *source);
    for (;;) {
        auto chunk = co_await chunks.next();
        if (!chunk) break;
        co_await quill::checkCancellation();
        run.intake(*chunk);
    }
    // A cancelled wait ends the stream quietly; the cancellation itself must reach the caller.
    co_await quill::checkCancellation();
    co_return run.finish();
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::embedChunks(const AudioSampleSource& source,
                                                                   const std::vector<SegmentationChunk>& chunks) {
    EmbeddingRun run(*this, source);
    for (const auto& chunk : chunks) {
        quill::throwIfCancellationRequested();
        run.intake(chunk);
    }
    return run.finish();
}

asio::awaitable<std::vector<TimedEmbedding>> OfflineEmbeddingExtractor::embedSegmentation(std::vector<float> samples,
                                                                                          SegmentationOutput segmentation) {
    auto source = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    quill::Channel<SegmentationChunk> chunks(quill::BufferingPolicy::unbounded());
    for (int64_t i = 0; i < segmentation.numChunks; ++i) {
        if (size_t(i) >= segmentation.speakerWeights.size() || segmentation.speakerWeights[size_t(i)].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        chunk.chunkOffsetSeconds = size_t(i) < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[size_t(i)]
                                       : double(i) * config_.segmentation.windowDurationSeconds;
        chunk.frameDuration = segmentation.frameDuration;
        if (size_t(i) < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[size_t(i)];
        chunk.speakerWeights = segmentation.speakerWeights[size_t(i)];
        chunks.send(std::move(chunk));
    }
    chunks.finish();
    co_return co_await extractEmbeddings(source, chunks);
}

} // namespace brooksound
