#include "Brooksound/ASR/Streaming/UnifiedRecognizerBase.hpp"

namespace brooksound {

namespace fs = std::filesystem;

quill::ml::MLModelConfiguration defaultUnifiedConfiguration() {
    quill::ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

UnifiedRecognizerBase::UnifiedRecognizerBase(std::string logCategory,
                                             std::optional<quill::ml::MLModelConfiguration> configuration,
                                             UnifiedConfig config, UnifiedEncoderPrecision precision,
                                             int64_t melWindowSamples)
    : logger_(std::move(logCategory)),
      config_(config),
      precision_(precision),
      mlConfiguration_(configuration.value_or(defaultUnifiedConfiguration())),
      melWindowSamples_(melWindowSamples),
      wrapper_([](const std::string&, quill::ml::MLModelPtr model) { return StreamingModel::wrap(std::move(model)); }) {}

NameSet UnifiedRecognizerBase::requiredFiles() const {
    return {encoderFile(), std::string(kUnifiedDecoderFile) + ".mlmodelc", std::string(kUnifiedJointFile) + ".mlmodelc",
            "vocab.json"};
}

UnifiedLoadedModels UnifiedRecognizerBase::loadFolder(const fs::path& directory,
                                                      const quill::ml::MLModelConfiguration& configuration) const {
    logger_.info(loadingLine(directory));
    return loadUnifiedFolder(directory, encoderFile(), precision_, configuration, wrapper_, logger_);
}

void UnifiedRecognizerBase::install(UnifiedLoadedModels models) {
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    jointDecision_ = std::move(models.jointDecision);
    tokenizer_ = std::move(models.tokenizer);
    rnntDecoder_ = std::make_unique<UnifiedRnntDecoder>(decoder_, jointDecision_, config_);
    swiftMel_.emplace(config_.melFeatures, melWindowSamples_);
    logger_.info(loadedLine());
}

void UnifiedRecognizerBase::releaseModels(const std::string& line) {
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    swiftMel_.reset();
    logger_.info(line);
}

asio::awaitable<void> UnifiedRecognizerBase::loadModels(fs::path directory) {
    auto work = [this, directory] { install(loadFolder(directory, mlConfiguration_)); };
    co_await isolated(work);
}

asio::awaitable<void> UnifiedRecognizerBase::loadModels() { co_await loadModels(std::nullopt, std::nullopt, ProgressHandler{}); }

asio::awaitable<void> UnifiedRecognizerBase::loadModels(std::optional<fs::path> modelsRoot,
                                                        std::optional<quill::ml::MLModelConfiguration> configuration,
                                                        ProgressHandler progress, std::optional<HubSession> session) {
    auto settle = [this, configuration] {
        if (configuration) mlConfiguration_ = *configuration;
        return mlConfiguration_;
    };
    const quill::ml::MLModelConfiguration config = co_await isolated(settle);
    std::function<UnifiedLoadedModels(const fs::path&)> load = [this, config](const fs::path& d) {
        return loadFolder(d, config);
    };
    auto loaded = std::make_shared<UnifiedLoadedModels>(
        co_await downloadAndLoadUnified(modelsRoot, requiredFiles(), downloadVariant(), progress, session, load));
    auto apply = [this, loaded] { install(std::move(*loaded)); };
    co_await isolated(apply);
}

void UnifiedRecognizerBase::installSession(std::shared_ptr<const VocabularyBoostingSession> session, size_t termCount) {
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

asio::awaitable<void> UnifiedRecognizerBase::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                                         CtcModels ctcModels,
                                                                         std::optional<VocabularyRescorer::Config> config) {
    const size_t terms = vocabulary.terms.size();
    auto session = std::make_shared<const VocabularyBoostingSession>(co_await VocabularyBoostingSession::create(
        std::move(vocabulary), std::move(ctcModels), config ? config : VocabularyBoostingSession::defaultRescorerConfig()));
    auto work = [this, session, terms] { installSession(session, terms); };
    co_await isolated(work);
}

asio::awaitable<void> UnifiedRecognizerBase::configureVocabularyBoosting(
    std::shared_ptr<const VocabularyBoostingSession> session) {
    const size_t terms = session->vocabulary.terms.size();
    auto work = [this, session, terms] { installSession(session, terms); };
    co_await isolated(work);
}

asio::awaitable<void> UnifiedRecognizerBase::setPartialCallback(TranscriptCallback callback) {
    auto work = [this, callback]() mutable { partialCallback_ = std::move(callback); };
    co_await isolated(work);
}

asio::awaitable<quill::ml::MLModelConfiguration> UnifiedRecognizerBase::mlConfiguration() {
    auto work = [this] { return mlConfiguration_; };
    co_return co_await isolated(work);
}

asio::awaitable<void> UnifiedRecognizerBase::setMlConfiguration(quill::ml::MLModelConfiguration configuration) {
    auto work = [this, configuration] { mlConfiguration_ = configuration; };
    co_await isolated(work);
}

}  // namespace brooksound
