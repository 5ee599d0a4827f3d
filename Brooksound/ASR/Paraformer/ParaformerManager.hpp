#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <asio/awaitable.hpp>

#include "Brooksound/ASR/Paraformer/ParaformerModels.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

struct ParaformerConfig {
    static constexpr int64_t featureDim = 560;
    static constexpr int64_t maxFrames = 512;
    static constexpr int64_t encoderDim = 512;
    static constexpr int64_t maxTokens = 128;
    static constexpr int64_t blankId = 0;
    static constexpr int64_t sosId = 1;
    static constexpr int64_t eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float tailThreshold = 0.45f;
    static constexpr int64_t sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int64_t frameBuckets[] = {128, 256, 512, 1024, 1800};

    // The smallest bucket holding `frames`, 1800 when none does.
    static int64_t bucketFrames(int64_t frames);
};

// One timed piece of text: a token, or word pieces joined by their "@@" marks.
struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;
    bool operator==(const TimestampedSegment&) const = default;
};

// Chinese non-autoregressive recognizer: preprocessor, encoder, integrate-and-fire weights and one
// decoder pass over all fired tokens. One transcription runs at a time per manager.
class ParaformerManager : public quill::Actor {
public:
    explicit ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

    static asio::awaitable<std::shared_ptr<ParaformerManager>> load(
        ParaformerPrecision precision = ParaformerPrecision::int8, ProgressHandler progress = {},
        std::optional<std::filesystem::path> modelsDirectory = std::nullopt, std::optional<HubSession> session = std::nullopt);

    asio::awaitable<std::string> transcribe(std::vector<float> samples);
    asio::awaitable<std::string> transcribeFile(std::filesystem::path url);
    // The same pipeline with times: firing positions of the CIF weights refined by the audio's loudness.
    asio::awaitable<std::vector<TimestampedSegment>> transcribeWithTimestamps(std::vector<float> samples);
    asio::awaitable<std::vector<TimestampedSegment>> transcribeFileWithTimestamps(std::filesystem::path url);

    // Pipeline steps, exposed for their own checks.
    using Row = std::vector<float>;
    static std::vector<Row> integrateAndFire(const std::vector<Row>& rows, const std::vector<float>& weights);
    static std::vector<Row> encoderRows(const quill::ml::MLMultiArray& encOut, int64_t frames, int64_t width);
    std::string decodeTokens(const quill::ml::MLMultiArray& logits, int64_t count) const;
    std::vector<TimestampedSegment> alignTimestamps(const quill::ml::MLMultiArray& logits, int64_t tokenCount,
                                                    const std::vector<float>& weights,
                                                    const std::vector<float>& samples) const;
    static std::vector<int64_t> firePositions(const std::vector<float>& values, float threshold);
    static std::vector<float> frameEnergies(const std::vector<float>& samples, int64_t rate, double seconds);
    static std::vector<float> movingAverage(const std::vector<float>& values, int64_t window);
    static float percentile(std::vector<float> values, float fraction);

    // Sees every prediction's model ("preprocessor", "encoder", "cifAlphas", "decoder") and inputs
    // before it runs; for tests that check what reaches the models.
    using PredictionObserver = std::function<void(const std::string& model, const quill::ml::MLFeatureProvider& inputs)>;
    void setPredictionObserverForTesting(PredictionObserver observer) { observer_ = std::move(observer); }

    const ParaformerModels& models() const { return models_; }

private:
    struct Fired {
        int64_t frames = 0;
        std::vector<float> weights;
        std::vector<Row> rows;
        std::vector<Row> embeddings;
    };
    Fired encodeAndFire(const std::vector<float>& samples) const;
    std::string transcribeSamples(const std::vector<float>& samples) const;
    std::vector<TimestampedSegment> timestampSamples(const std::vector<float>& samples) const;
    quill::ml::MLMultiArrayPtr runPreprocessor(const std::vector<float>& samples) const;
    quill::ml::MLMultiArrayPtr runEncoder(const quill::ml::MLMultiArray& features, int64_t frames, int64_t bucket) const;
    std::vector<float> runCifAlphas(const quill::ml::MLMultiArrayPtr& encOut, int64_t frames) const;
    quill::ml::MLMultiArrayPtr runDecoder(const std::vector<Row>& rows, int64_t frames, const std::vector<Row>& embeddings,
                                          int64_t count) const;
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> predict(const char* name, const quill::ml::MLModel& model,
                                                                     const quill::ml::MLDictionaryFeatureProvider& inputs) const;

    ParaformerModels models_;
    PredictionObserver observer_;
};

} // namespace brooksound
