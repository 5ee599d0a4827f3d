#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneLexicon.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneVocab.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneVoicePack.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2P.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

class FrenchG2P;
class JapaneseG2P;

// The compute units of each stage. They are recorded on the model configurations and logged; every stage runs
// on the CPU here.
struct KokoroAneComputeUnits {
    using Units = quill::ml::MLComputeUnits;
    Units albert = Units::cpuAndNeuralEngine, postAlbert = Units::cpuAndNeuralEngine,
          alignment = Units::cpuAndNeuralEngine, prosody = Units::cpuAndNeuralEngine, noise = Units::cpuAndGPU,
          vocoder = Units::cpuAndNeuralEngine, tail = Units::cpuAndGPU;

    // `default_` chooses by the system's major version; this system reports none, which maps like 26 or lower.
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset,
                                            std::optional<int> osMajorVersion = std::nullopt);
    Units forStage(KokoroAneStage stage) const;
    static const char* name(Units units);
    friend bool operator==(const KokoroAneComputeUnits&, const KokoroAneComputeUnits&) = default;
};

// Everything the Kokoro engine loads from disk for one variant: the seven stage models, the vocabulary, the
// voice packs and, on demand, the Mandarin, Japanese and French front ends and the Spanish lexicon.
class KokoroAneModelStore : public quill::Actor {
public:
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, std::shared_ptr<quill::Clock> clock = quill::Clock::system());

    // Models, vocabulary, then the variant's default voice. Returns at once when the models are loaded.
    asio::awaitable<void> loadIfNeeded();
    asio::awaitable<bool> isLoaded();
    asio::awaitable<quill::ml::MLModelPtr> model(KokoroAneStage stage);
    asio::awaitable<KokoroAneVocab> vocabulary();
    asio::awaitable<std::shared_ptr<const KokoroAneVoicePack>> voicePack(std::string name);
    // Shared, never changed once handed out: a new custom lexicon makes a new front end.
    asio::awaitable<std::shared_ptr<const MandarinG2P>> mandarinG2P();
    asio::awaitable<std::shared_ptr<JapaneseG2P>> japaneseG2P();
    asio::awaitable<std::shared_ptr<FrenchG2P>> frenchG2P();
    // Never fails: the empty lexicon when it cannot be had (no new attempt for 300 seconds).
    asio::awaitable<KokoroAneLexicon> spanishLexicon();
    asio::awaitable<void> setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    asio::awaitable<void> unload();

    // Where loading finds the repository folder (the downloader's ensureModels unless replaced; tests hand in a
    // folder the download step would never leave, such as one missing a bundle).
    using ModelsEnsurer = std::function<asio::awaitable<std::filesystem::path>()>;
    void replaceModelsEnsurer(ModelsEnsurer ensurer) { modelsEnsurer_ = std::move(ensurer); }

    KokoroAneVariant variant() const { return variant_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    // The configurations the loaded models were given (empty before loading).
    asio::awaitable<std::map<KokoroAneStage, quill::ml::MLModelConfiguration>> loadedConfigurations();

private:
    asio::awaitable<std::shared_ptr<const KokoroAneVoicePack>> voicePackOnActor(std::string name);

    AppLogger logger_;
    std::map<KokoroAneStage, quill::ml::MLModelPtr> models_;
    std::optional<KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<const MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::optional<KokoroAneLexicon> spanishLexiconCache_;
    std::optional<quill::Clock::Instant> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_ = MandarinCustomLexicon::empty();
    std::optional<std::filesystem::path> directory_;
    KokoroAneComputeUnits computeUnits_;
    KokoroAneVariant variant_;
    std::shared_ptr<quill::Clock> clock_;
    ModelsEnsurer modelsEnsurer_;
};

} // namespace brooksound
