#include "Brooksound/TTS/Kokoro/KokoroAneModelStore.hpp"

#include <cstdio>

#include "Brooksound/TTS/Kokoro/KokoroAneMandarin.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneStageFields.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneSynthesizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/FrenchG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/MultilingualG2PModel.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string languageError(const char* language, const char* variant) {
    return std::string(language) + " G2P requested on a non-" + variant + " store";
}

} // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset,
                                                        std::optional<int> osMajorVersion) {
    auto uniform = [](MLComputeUnits most, MLComputeUnits noiseAndTail) {
        KokoroAneComputeUnits u;
        u.albert = u.postAlbert = u.alignment = u.prosody = u.vocoder = most;
        u.noise = u.tail = noiseAndTail;
        return u;
    };
    switch (preset) {
    case TtsComputeUnitPreset::allAne: return uniform(MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndNeuralEngine);
    case TtsComputeUnitPreset::cpuAndGpu: return uniform(MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU);
    case TtsComputeUnitPreset::cpuOnly: return uniform(MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly);
    case TtsComputeUnitPreset::aneTailGpu: return uniform(MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU);
    case TtsComputeUnitPreset::default_:
        if (osMajorVersion && *osMajorVersion > 26) {
            return uniform(MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuOnly);
        }
        return uniform(MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU);
    }
    return uniform(MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU);
}

KokoroAneComputeUnits::Units KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
    return kokoroStageField(*this, stage);
}

const char* KokoroAneComputeUnits::name(Units units) {
    switch (units) {
    case Units::cpuOnly: return "cpuOnly";
    case Units::cpuAndGPU: return "cpuAndGPU";
    case Units::all: return "all";
    case Units::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "all";
}

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, std::shared_ptr<quill::Clock> clock)
    : logger_("KokoroAneModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits),
      variant_(variant), clock_(clock ? std::move(clock) : quill::Clock::system()) {}

asio::awaitable<void> KokoroAneModelStore::loadIfNeeded() {
    auto body = [this]() -> asio::awaitable<void> {
        if (!models_.empty()) co_return;
        fs::path repository;
        if (modelsEnsurer_) {
            repository = co_await modelsEnsurer_();
        } else {
            repository = co_await KokoroAneResourceDownloader::ensureModels(variant_, directory_, {});
        }
        logger_.info("Loading 7 KokoroAne CoreML models from " + repository.string() + "...");
        const auto start = std::chrono::steady_clock::now();
        std::map<KokoroAneStage, quill::ml::MLModelPtr> loaded;
        for (auto stage : KokoroAneStages::allCases()) {
            const std::string file = KokoroAneStages::modelFileName(stage);
            std::error_code ec;
            if (!fs::exists(repository / file, ec)) throw KokoroAneError::modelNotLoaded(file);
            quill::ml::MLModelConfiguration configuration;
            configuration.computeUnits = computeUnits_.forStage(stage);
            configuration.allowLowPrecisionAccumulationOnGPU = true;
            const auto stageStart = std::chrono::steady_clock::now();
            loaded[stage] = quill::ml::MLModel::load(repository / file, configuration);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stageStart).count();
            logger_.info("  loaded " + file + " in " + formatted("%.0f", ms) + " ms");
            logger_.debug("  " + file + ": computeUnits=" + KokoroAneComputeUnits::name(configuration.computeUnits) +
                          ", allowLowPrecisionAccumulationOnGPU=true (runs on the CPU)");
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        logger_.info("All 7 KokoroAne models loaded in " + formatted("%.2f", seconds) + "s");
        KokoroAneVocab vocab = KokoroAneVocab::load(repository / "vocab.json");
        logger_.info("Loaded vocab (" + std::to_string(vocab.map.size()) + " entries)");
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = repository;
        co_await voicePackOnActor(KokoroAneVariants::defaultVoice(variant_));
    };
    co_await isolated(body);
}

asio::awaitable<bool> KokoroAneModelStore::isLoaded() {
    co_return co_await isolated([this] { return models_.size() == 7 && vocab_.has_value(); });
}

asio::awaitable<quill::ml::MLModelPtr> KokoroAneModelStore::model(KokoroAneStage stage) {
    auto body = [this, stage] {
        const auto it = models_.find(stage);
        if (it == models_.end()) throw KokoroAneError::modelNotLoaded(KokoroAneStages::modelFileName(stage));
        return it->second;
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::map<KokoroAneStage, quill::ml::MLModelConfiguration>> KokoroAneModelStore::loadedConfigurations() {
    auto body = [this] {
        std::map<KokoroAneStage, quill::ml::MLModelConfiguration> out;
        for (const auto& [stage, model] : models_) out[stage] = model->configuration();
        return out;
    };
    co_return co_await isolated(body);
}

asio::awaitable<KokoroAneVocab> KokoroAneModelStore::vocabulary() {
    auto body = [this] {
        if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
        return *vocab_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::shared_ptr<const KokoroAneVoicePack>> KokoroAneModelStore::voicePack(std::string name) {
    auto body = [this, name]() -> asio::awaitable<std::shared_ptr<const KokoroAneVoicePack>> { co_return co_await voicePackOnActor(name); };
    co_return co_await isolated(body);
}

asio::awaitable<std::shared_ptr<const KokoroAneVoicePack>> KokoroAneModelStore::voicePackOnActor(std::string name) {
    if (const auto it = voicePacks_.find(name); it != voicePacks_.end()) co_return it->second;
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
    const fs::path repository = *repoDirectory_;
    fs::path file = co_await KokoroAneResourceDownloader::ensureVoicePack(name, repository, variant_);
    std::optional<KokoroAneVoicePack> pack;
    try {
        pack.emplace(KokoroAneVoicePack::load(file));
    } catch (const KokoroAneError& error) {
        if (error.kind() != KokoroAneError::Kind::invalidVoicePack) throw;
        // A truncated or empty cached file would fail every call: drop it and fetch the voice once more.
        logger_.warning("Cached voice pack '" + name + "' is invalid (" + error.errorDescription() +
                        "); downloading it again");
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    if (!pack) {
        file = co_await KokoroAneResourceDownloader::ensureVoicePack(name, repository, variant_);
        pack.emplace(KokoroAneVoicePack::load(file));
    }
    auto shared = std::make_shared<const KokoroAneVoicePack>(std::move(*pack));
    voicePacks_.insert_or_assign(name, shared);
    logger_.info("Loaded voice pack '" + name + "'");
    co_return shared;
}

asio::awaitable<std::shared_ptr<const MandarinG2P>> KokoroAneModelStore::mandarinG2P() {
    auto body = [this]() -> asio::awaitable<std::shared_ptr<const MandarinG2P>> {
        if (mandarinG2P_) co_return mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin) {
            throw KokoroAneError::inputProcessingFailed(languageError("Mandarin", "mandarin"));
        }
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        const fs::path repository = *repoDirectory_;
        const fs::path assets = co_await KokoroAneResourceDownloader::ensureMandarinG2PAssets(repository);
        MandarinPinyinDict dict = MandarinPinyinDict::load(assets / KokoroAneConstants::pinyinSingleFile,
                                                           assets / KokoroAneConstants::pinyinPhrasesFile);
        std::optional<MandarinJiebaHmm> hmm;
        if (const auto hmmFolder = co_await KokoroAneResourceDownloader::ensureJiebaHMMAssets(repository)) {
            try {
                hmm = MandarinJiebaHmm{MandarinJiebaHmmTables::load(*hmmFolder)};
                logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(hmm->tables.emit.size()) + ")");
            } catch (const std::exception& error) {
                logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                                "); HMM segmentation disabled.");
                hmm.reset();
            }
        }
        std::shared_ptr<MandarinG2pwModel> g2pw;
        if (const auto g2pwFolder = co_await KokoroAneResourceDownloader::ensureG2PWAssets(repository)) {
            try {
                g2pw = KokoroAneMandarin::loadPolyphoneModel(*g2pwFolder);
            } catch (const std::exception& error) {
                logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
            }
        }
        const auto phrases = dict.phrases.size();
        const auto singles = dict.singles.size();
        const bool jieba = hmm.has_value();
        MandarinG2P frontEnd(std::move(dict), std::move(hmm), g2pw);
        frontEnd.customLexicon = mandarinCustomLexicon_;
        mandarinG2P_ = std::make_shared<const MandarinG2P>(std::move(frontEnd));
        logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", singles=" +
                     std::to_string(singles) + ", jieba=" + (jieba ? "true" : "false") +
                     ", g2pw=" + (g2pw ? "on" : "off") + ")");
        co_return mandarinG2P_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::shared_ptr<JapaneseG2P>> KokoroAneModelStore::japaneseG2P() {
    auto body = [this]() -> asio::awaitable<std::shared_ptr<JapaneseG2P>> {
        if (japaneseG2P_) co_return japaneseG2P_;
        if (variant_ != KokoroAneVariant::japanese) {
            throw KokoroAneError::inputProcessingFailed(languageError("Japanese", "japanese"));
        }
        const fs::path repository =
            repoDirectory_ ? *repoDirectory_ : KokoroAneResourceDownloader::repositoryDirectory(variant_, directory_);
        const fs::path assets = co_await KokoroAneResourceDownloader::ensureJapaneseG2PAssets(repository);
        japaneseG2P_ = std::make_shared<JapaneseG2P>(assets);
        logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
        co_return japaneseG2P_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::shared_ptr<FrenchG2P>> KokoroAneModelStore::frenchG2P() {
    auto body = [this]() -> asio::awaitable<std::shared_ptr<FrenchG2P>> {
        if (frenchG2P_) co_return frenchG2P_;
        if (variant_ != KokoroAneVariant::french) {
            throw KokoroAneError::inputProcessingFailed(languageError("French", "french"));
        }
        const fs::path file = co_await KokoroAneResourceDownloader::ensureLexiconCacheFile(
            KokoroAneConstants::frenchLexiconCacheFile, std::nullopt);
        KokoroAneLexicon lexicon = KokoroAneLexicon::load(file);
        const auto entries = lexicon.lower.size();
        FrenchG2P::Fallback fallback = [](std::string word) -> asio::awaitable<std::optional<std::string>> {
            co_await KokoroAneResourceDownloader::ensureMultilingualG2PModels(std::nullopt, {});
            auto pieces = co_await MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
            if (!pieces) co_return std::nullopt;
            std::string joined;
            for (const auto& p : *pieces) joined += p;
            co_return joined;
        };
        frenchG2P_ = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
        logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
        co_return frenchG2P_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<KokoroAneLexicon> KokoroAneModelStore::spanishLexicon() {
    auto body = [this]() -> asio::awaitable<KokoroAneLexicon> {
        if (spanishLexiconCache_) co_return *spanishLexiconCache_;
        if (spanishLexiconRetryAfter_ && clock_->now() < *spanishLexiconRetryAfter_) {
            co_return KokoroAneLexicon::empty();
        }
        std::optional<std::string> failure;
        try {
            const fs::path file = co_await KokoroAneResourceDownloader::ensureLexiconCacheFile(
                KokoroAneConstants::spanishLexiconCacheFile, std::nullopt);
            spanishLexiconCache_ = KokoroAneLexicon::load(file);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            logger_.warning("Spanish lexicon unavailable (" + *failure + "); using spelling rules only");
            spanishLexiconRetryAfter_ = clock_->now() + std::chrono::seconds(300);
            co_return KokoroAneLexicon::empty();
        }
        logger_.info("Loaded Spanish lexicon (" + std::to_string(spanishLexiconCache_->lower.size()) + " exceptions)");
        co_return *spanishLexiconCache_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    auto body = [this, lexicon] {
        mandarinCustomLexicon_ = lexicon;
        if (mandarinG2P_) {
            auto replaced = std::make_shared<MandarinG2P>(*mandarinG2P_);
            replaced->customLexicon = lexicon;
            mandarinG2P_ = std::move(replaced);
        }
    };
    co_await isolated(body);
}

asio::awaitable<void> KokoroAneModelStore::unload() {
    auto body = [this] {
        models_.clear();
        voicePacks_.clear();
        vocab_.reset();
        repoDirectory_.reset();
        mandarinG2P_.reset();
        japaneseG2P_.reset();
        frenchG2P_.reset();
        spanishLexiconCache_.reset();
        spanishLexiconRetryAfter_.reset();
    };
    co_await isolated(body);
}

asio::awaitable<KokoroAneSynthesisResult> KokoroAneSynthesizer::synthesize(std::vector<std::int32_t> inputIds,
                                                                           std::vector<float> styleS,
                                                                           std::vector<float> styleTimbre,
                                                                           float speed, KokoroAneModelStore& store) {
    KokoroAneModelStore* storePointer = &store;
    ModelSource source = [storePointer](KokoroAneStage stage) { return storePointer->model(stage); };
    co_return co_await synthesize(std::move(inputIds), std::move(styleS), std::move(styleTimbre), speed,
                                  std::move(source));
}

} // namespace brooksound
