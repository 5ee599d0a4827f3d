#pragma once
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"
#include "Brooksound/Diarization/PLDATransform.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// 256-value speaker embeddings from a FBANK front-end model and an embedding model that weighs the
// FBANK frames with a per-frame speaker mask; the batched stage streams segmentation windows through
// them and projects the embeddings to PLDA features.
class OfflineEmbeddingExtractor {
public:
    // Reads the input and output shapes from the models' descriptions; a model lacking a required
    // feature is logged and refused with OfflineDiarizationError(processingFailed) of the same text.
    OfflineEmbeddingExtractor(quill::ml::MLModelPtr fbankModel, quill::ml::MLModelPtr embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // The embedding of [start, end) seconds of the source, the span repeated to fill one window.
    std::vector<float> embedSpan(const AudioSampleSource& source, double startSeconds, double endSeconds) const;
    // Both models once on silence.
    void warmUp() const;

    quill::ml::MLMultiArrayPtr makeAudioInput(const float* samples, int64_t count) const;
    // One FBANK output per input (one batched model call), each mean-normalised over its audible frames.
    std::vector<quill::ml::MLMultiArrayPtr> computeFbankBatch(const std::vector<quill::ml::MLMultiArrayPtr>& inputs) const;
    quill::ml::MLMultiArrayPtr computeFbank(const quill::ml::MLMultiArrayPtr& input) const;
    quill::ml::MLMultiArrayPtr makeWeightsInput(const std::vector<float>& weights) const;
    std::vector<float> runEmbedding(const quill::ml::MLMultiArrayPtr& fbank, const quill::ml::MLMultiArrayPtr& weights) const;

    // Subtracts from every feature bin its mean over the frames (10 ms hop, 25 ms window over the input)
    // that hold a non-zero sample; an output with no such frame or no silent frame is left unchanged.
    static void normalizeFbank(quill::ml::MLMultiArray& output, const quill::ml::MLMultiArray& input);
    static void writeProfilingLog(const std::string& line);

    // The batched stage: consumes the chunk stream (embedding each window as it arrives) and returns the
    // timed embeddings ordered by window, then local speaker. The stream's error, cancellation and model
    // errors pass through.
    asio::awaitable<std::vector<TimedEmbedding>> extractEmbeddings(std::shared_ptr<const AudioSampleSource> source,
                                                                   quill::Channel<SegmentationChunk> chunks);
    // The stage over chunks at hand, on the calling thread.
    std::vector<TimedEmbedding> embedChunks(const AudioSampleSource& source, const std::vector<SegmentationChunk>& chunks);
    // The same over a finished segmentation of in-memory samples.
    asio::awaitable<std::vector<TimedEmbedding>> embedSegmentation(std::vector<float> samples, SegmentationOutput segmentation);

    // Linear interpolation between sample centres with clamped edges; empty for no values or m < 1.
    static std::vector<float> resampleMask(const std::vector<float>& mask, int64_t m);

    int64_t audioSampleCount() const { return audioSampleCount_; }
    int64_t weightFrameCount() const { return weightFrameCount_; }
    int64_t modelBatchLimit() const { return modelBatchLimit_; }
    const std::vector<int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<int64_t>& weightInputShape() const { return weightInputShape_; }
    const OfflineDiarizerConfig& config() const { return config_; }
    PLDATransform& pldaTransform() { return pldaTransform_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }
    const AppLogger& logger() const { return logger_; }

private:
    quill::ml::MLModelPtr fbankModel_;
    quill::ml::MLModelPtr embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_{"OfflineEmbedding"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
    std::vector<int64_t> fbankInputShape_;
    std::vector<int64_t> weightInputShape_;
    int64_t audioSampleCount_ = 1;
    int64_t weightFrameCount_ = 589;
    int64_t modelBatchLimit_ = 1;
};

} // namespace brooksound
