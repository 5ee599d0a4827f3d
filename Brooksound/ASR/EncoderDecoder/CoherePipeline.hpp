#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/EncoderDecoder/CohereAsrConfig.hpp"
#include "Brooksound/ASR/EncoderDecoder/CohereMelSpectrogram.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// Cohere Transcribe: a 35 s log-mel window through the encoder, then a greedy decoder whose key/value
// cache lives outside the model, one token per prediction. Long audio goes in 35 s windows every 30 s.
class CoherePipeline : public quill::Actor {
public:
    enum class DecoderVariant { v2, v1 };
    static std::string fileName(DecoderVariant variant);
    static bool usesFixedLengthMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }
    static std::string caseName(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

    using Vocabulary = std::unordered_map<int64_t, std::string>;

    struct LoadedModels {
        quill::ml::MLModelPtr encoder;
        quill::ml::MLModelPtr decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int64_t> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    struct Features {
        std::vector<std::vector<float>> rows;
        int64_t validFrames = 0;
    };

    struct EncoderOutput {
        quill::ml::MLMultiArrayPtr hiddenStates;
        int64_t validLength = 0;
    };

    // The extractor with the model's settings: 128 bands, window 400 in a 512-point frame, hop 160.
    static CohereMelSpectrogram::Config defaultMelConfig();

    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> melExtractor);

    static asio::awaitable<LoadedModels> loadModels(std::filesystem::path encoderDirectory,
                                                    std::filesystem::path decoderDirectory,
                                                    std::filesystem::path vocabularyDirectory, DecoderVariant variant,
                                                    quill::ml::MLComputeUnits computeUnits);
    static LoadedModels loadModelsBlocking(const std::filesystem::path& encoderDirectory,
                                           const std::filesystem::path& decoderDirectory,
                                           const std::filesystem::path& vocabularyDirectory, DecoderVariant variant,
                                           quill::ml::MLComputeUnits computeUnits);

    // One window: audio past the first 35 s is dropped (with a warning naming the seconds dropped).
    asio::awaitable<TranscriptionResult> transcribe(std::vector<float> audio, LoadedModels models,
                                                    CohereAsrConfig::Language language, int maxNewTokens = 100,
                                                    float repetitionPenalty = 1.0f, int noRepeatNgramSize = 0);
    // Audio of any length.
    asio::awaitable<TranscriptionResult> transcribeLong(std::vector<float> audio, LoadedModels models,
                                                        CohereAsrConfig::Language language, int maxNewTokens = 100,
                                                        float repetitionPenalty = 1.0f, int noRepeatNgramSize = 0);

    // [start, end) sample ranges of the windows transcribeLong runs.
    static std::vector<std::pair<int64_t, int64_t>> windowPlan(int64_t sampleCount);

    // The steps, callable on their own (blocking; the actor calls them one after the other).
    static EncoderOutput runEncoder(const Features& features, const quill::ml::MLModel& encoder);
    static std::vector<int64_t> decode(const quill::ml::MLMultiArrayPtr& encoderOutput, int64_t encoderLength,
                                       CohereAsrConfig::Language language, int maxNewTokens, int noRepeatNgramSize,
                                       const quill::ml::MLModel& decoder, bool usesFixedLengthMask,
                                       float repetitionPenalty);
    static Features padOrTrimFrames(Features features, int64_t targetFrames);
    static int64_t encoderValidLength(int64_t melFrames, int64_t encoderFrames, int64_t maxMelFrames,
                                      int64_t maxEncoderFrames);

    // Decoder loop helpers.
    static quill::ml::MLMultiArrayDataType kvCacheDataType(const quill::ml::MLModel& decoder);
    static void zeroFill(quill::ml::MLMultiArray& array);
    static quill::ml::MLMultiArrayPtr crossAttentionMask(int64_t frames, int64_t validLength,
                                                         quill::ml::MLMultiArrayDataType type);
    static quill::ml::MLMultiArrayPtr selfAttentionMask(int64_t position, bool fixedLength,
                                                        quill::ml::MLMultiArrayDataType type);
    static std::vector<float> logitsToFloats(const quill::ml::MLMultiArray& array);
    static void applyRepetitionPenalty(std::vector<float>& logits, const std::vector<int64_t>& context, float penalty);
    static void blockRepeatedNgrams(std::vector<float>& logits, const std::vector<int64_t>& context, int size);

    // Vocabulary and detokenizer.
    static Vocabulary loadVocabulary(const std::filesystem::path& directory);
    static std::string detokenize(const std::vector<int64_t>& tokenIds, const Vocabulary& vocabulary);
    static std::optional<uint8_t> parseByteToken(const std::string& text);

private:
    TranscriptionResult transcribeWindowed(const std::vector<float>& audio, const LoadedModels& models,
                                           CohereAsrConfig::Language language, int maxNewTokens,
                                           float repetitionPenalty, int noRepeatNgramSize, bool longForm) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

} // namespace brooksound
