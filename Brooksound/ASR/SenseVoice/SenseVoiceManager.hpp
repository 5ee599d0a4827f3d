#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <asio/awaitable.hpp>

#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

struct SenseVoiceConfig {
    static constexpr int64_t sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int64_t featureDim = 560;
    static constexpr int64_t frameBuckets[] = {128, 256, 512, 1024, 1800};
    static constexpr int64_t maxFrames = 1800;
    static constexpr int64_t extraOutputFrames = 4;
    static constexpr int64_t blankId = 0;
    static constexpr int32_t defaultLanguage = 0;
    static constexpr int32_t defaultTextNorm = 15;

    static int64_t bucketFrames(int64_t frames);
};

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
const char* rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromRaw(std::string_view raw);

struct SenseVoiceModels {
    quill::ml::MLModelPtr preprocessor;
    quill::ml::MLModelPtr encoder;
    TokenVocabulary vocabulary;

    static constexpr const char* folderName = "sensevoice-small";

    static SenseVoiceModels load(const std::filesystem::path& directory, SenseVoiceEncoderPrecision precision);
    static quill::ml::MLModelPtr loadModel(const std::string& name, const std::filesystem::path& directory,
                                           const quill::ml::MLModelConfiguration& configuration);
    static NameSet requiredModelNames(SenseVoiceEncoderPrecision precision);
    static bool modelsExist(const std::filesystem::path& directory, SenseVoiceEncoderPrecision precision);

    static asio::awaitable<std::filesystem::path> download(SenseVoiceEncoderPrecision precision, bool force,
                                                           ProgressHandler progress = {},
                                                           std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                           std::optional<HubSession> session = std::nullopt);
    static asio::awaitable<SenseVoiceModels> downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                             ProgressHandler progress = {},
                                                             std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                             std::optional<HubSession> session = std::nullopt);
};

struct SenseVoiceTranscription {
    std::string text;                 // without the special tokens
    std::optional<std::string> language;
    std::vector<std::string> tags;    // names inside the <|...|> tokens, in order
    bool operator==(const SenseVoiceTranscription&) const = default;

    // Splits decoded text into tags and plain text and picks the language among the tags.
    static SenseVoiceTranscription fromDecoded(const std::string& raw);
};

// Multilingual CTC recognizer: preprocessor, encoder to per-frame logits with leading tag frames,
// greedy CTC decoding. One transcription runs at a time per manager.
class SenseVoiceManager : public quill::Actor {
public:
    SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
        : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

    static asio::awaitable<std::shared_ptr<SenseVoiceManager>> load(
        SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::int8, ProgressHandler progress = {},
        std::optional<std::filesystem::path> modelsDirectory = std::nullopt, std::optional<HubSession> session = std::nullopt);

    asio::awaitable<std::string> transcribe(std::vector<float> samples);
    asio::awaitable<std::string> transcribeFile(std::filesystem::path url);
    asio::awaitable<SenseVoiceTranscription> transcribeDetailed(std::vector<float> samples);

    // The encoder's logits and the number of frames worth decoding (input frames + 4).
    struct EncoderOutput {
        quill::ml::MLMultiArrayPtr logits;
        int64_t validFrames = 0;
    };
    // Pipeline steps, exposed for their own checks and for callers that decode the scores themselves.
    quill::ml::MLMultiArrayPtr runPreprocessor(const std::vector<float>& samples) const;
    EncoderOutput runEncoder(const quill::ml::MLMultiArray& features) const;
    std::string greedyDecode(const quill::ml::MLMultiArray& logits, int64_t validFrames) const;

    using PredictionObserver = std::function<void(const std::string& model, const quill::ml::MLFeatureProvider& inputs)>;
    void setPredictionObserverForTesting(PredictionObserver observer) { observer_ = std::move(observer); }

    const SenseVoiceModels& models() const { return models_; }

private:
    SenseVoiceTranscription transcribeSamples(const std::vector<float>& samples) const;

    SenseVoiceModels models_;
    int32_t language_;
    int32_t textNorm_;
    PredictionObserver observer_;
};

} // namespace brooksound
