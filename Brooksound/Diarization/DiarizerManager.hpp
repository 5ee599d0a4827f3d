#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Diarization/DiarizationResults.hpp"
#include "Brooksound/Diarization/DiarizerConfig.hpp"
#include "Brooksound/Diarization/DiarizerModels.hpp"
#include "Brooksound/Diarization/EmbeddingExtractor.hpp"
#include "Brooksound/Diarization/SegmentationProcessor.hpp"
#include "Brooksound/Diarization/SpeakerManager.hpp"

namespace brooksound {

// Chunked diarization against a speaker database that outlives the recording: each chunk (10 s by
// default) is segmented into three local speaker slots, each active slot gets an embedding, and the
// embedding is assigned to a known speaker or a new one. Audio must be 16 kHz mono: the models take fixed
// 160000-sample windows and the frame step is 0.016875 s; other rates are refused. One caller at a time.
class DiarizerManager {
public:
    static constexpr double kFrameStepSeconds = 0.016875;
    static constexpr int64_t kWindowSamples = 160000;
    static constexpr int64_t kSampleRate = 16000;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    bool isAvailable() const { return models_.has_value(); }
    void initialize(DiarizerModels models);
    void cleanup();

    bool validateEmbedding(const std::vector<float>& embedding) const { return AudioValidation::validateEmbedding(embedding); }
    AudioValidationResult validateAudio(std::span<const float> samples) const { return AudioValidation::validateAudio(samples); }
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding for a whole clip, with an all-ones mask over the segmentation frames.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Throws DiarizerError (notInitialized, processingFailed for a chunk step of zero or less, another sample
    // rate or an empty segmentation) and model errors. A failed call leaves the speaker database as it was.
    DiarizationResult diarize(std::span<const float> samples, int64_t sampleRate = kSampleRate,
                              const std::function<void(double)>& progress = {}, double timeOffset = 0);

    const DiarizerConfig& config() const { return config_; }
    SpeakerManager speakerManager;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;

    // Pieces of one chunk step, public for the tests of their rules.
    std::vector<std::vector<float>> cleanMasks(const std::vector<std::vector<float>>& frames) const;
    static std::vector<float> speakerActivities(const std::vector<std::vector<float>>& frames);
    std::vector<TimedSpeakerSegment> buildTimedSegments(const std::vector<std::vector<float>>& frames,
                                                        const std::vector<std::vector<float>>& embeddings,
                                                        const std::vector<std::string>& identities,
                                                        const std::vector<float>& activities, double chunkOffset,
                                                        double frameStep = kFrameStepSeconds) const;

private:
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        double segmentationSeconds = 0, embeddingSeconds = 0, clusteringSeconds = 0;
    };
    ChunkOutcome processChunk(std::span<const float> chunk, double chunkOffset, int64_t chunkSize, std::vector<float>& buffer);

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
};

} // namespace brooksound
