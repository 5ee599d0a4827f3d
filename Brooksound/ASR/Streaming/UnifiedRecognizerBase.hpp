#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/UnifiedModelLoading.hpp"
#include "Brooksound/ASR/Streaming/UnifiedRnntDecoder.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"

namespace brooksound {

// What the offline and the streaming unified recognizers share: the models, their loading (from a
// folder or through the download), the vocabulary session and the settings.
class UnifiedRecognizerBase : public StreamingAsrManager {
public:
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return precision_; }
    NameSet requiredFiles() const;

    // The download form with every argument absent.
    asio::awaitable<void> loadModels() override;
    asio::awaitable<void> loadModels(std::filesystem::path directory);
    // Downloads what is missing into `<models root>/<the unified repository's folder>`, then loads it.
    asio::awaitable<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                     std::optional<quill::ml::MLModelConfiguration> configuration,
                                     ProgressHandler progress, std::optional<HubSession> session = std::nullopt);
    asio::awaitable<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                      std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // Installs a session made elsewhere (the same steps after creation).
    asio::awaitable<void> configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    asio::awaitable<void> setPartialCallback(TranscriptCallback callback) override;
    asio::awaitable<quill::ml::MLModelConfiguration> mlConfiguration();
    asio::awaitable<void> setMlConfiguration(quill::ml::MLModelConfiguration configuration);
    // What the recognizer calls for each loaded model (tests make a chosen call fail). Set before loading.
    void setModelWrapper(StreamingModelWrapper wrapper) { wrapper_ = std::move(wrapper); }

protected:
    UnifiedRecognizerBase(std::string logCategory, std::optional<quill::ml::MLModelConfiguration> configuration,
                          UnifiedConfig config, UnifiedEncoderPrecision precision, int64_t melWindowSamples);

    virtual std::string encoderFile() const = 0;
    virtual std::optional<std::string> downloadVariant() const = 0;
    virtual std::string loadingLine(const std::filesystem::path& directory) const = 0;
    virtual std::string loadedLine() const = 0;
    // On the actor, after the session was created.
    virtual void installSession(std::shared_ptr<const VocabularyBoostingSession> session, size_t termCount);
    // On the actor: drops the models and logs that they are gone.
    void releaseModels(const std::string& line);

    AppLogger logger_;
    StreamingModelPtr encoder_, decoder_, jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<UnifiedMelExtractor> swiftMel_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision precision_;
    TranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    quill::ml::MLModelConfiguration mlConfiguration_;

private:
    // Reads no actor state: runs on the download's thread too.
    UnifiedLoadedModels loadFolder(const std::filesystem::path& directory,
                                   const quill::ml::MLModelConfiguration& configuration) const;
    void install(UnifiedLoadedModels models);

    int64_t melWindowSamples_;
    StreamingModelWrapper wrapper_;
};

// The default configuration of the unified recognizers: CPU and Neural Engine.
quill::ml::MLModelConfiguration defaultUnifiedConfiguration();

}  // namespace brooksound
