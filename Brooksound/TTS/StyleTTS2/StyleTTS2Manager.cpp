#include "Brooksound/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <set>

#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"

namespace brooksound {

namespace fs = std::filesystem;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, quill::ml::MLComputeUnits computeUnits)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

asio::awaitable<std::shared_ptr<StyleTTS2Manager>> StyleTTS2Manager::create(std::optional<fs::path> directory,
                                                                            quill::ml::MLComputeUnits computeUnits) {
    auto manager = std::make_shared<StyleTTS2Manager>(std::move(directory), computeUnits);
    co_await manager->initialize();
    co_return manager;
}

asio::awaitable<void> StyleTTS2Manager::initialize() {
    auto body = [this]() -> asio::awaitable<void> {
        if (synthesizer_) co_return;
        logger_.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for "
                     "OOV. Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
        auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
        co_await store->loadIfNeeded();
        store_ = store;
        co_await StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {});
        const fs::path lexiconFolder = co_await StyleTTS2ResourceDownloader::ensureLexiconCache();
        co_await G2PModel::shared().loadIfNeeded();

        std::set<std::string> allowed;
        for (const auto& [symbol, id] : StyleTTS2TextCleaner::symbolToId()) allowed.insert(symbol);
        auto cache = std::make_shared<LexiconAssetCache>();
        StyleTTS2Phonemizer::Lexicon lower, caseSensitive;
        std::optional<std::string> failure;
        try {
            co_await cache->load(lexiconFolder, allowed);
        } catch (const quill::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            logger_.warning("Lexicon cache load failed (" + *failure + "); falling back to G2P-only path");
        } else {
            auto maps = co_await cache->lexicons();
            lower = std::move(maps.first);
            caseSensitive = std::move(maps.second);
            logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lower.size()) + " lower entries, " +
                         std::to_string(caseSensitive.size()) + " case-sensitive entries");
        }
        phonemizer_.emplace(std::move(lower), std::move(caseSensitive));
        melExtractor_ = std::make_shared<StyleTTS2MelExtractor>();
        synthesizer_ = std::make_shared<StyleTTS2Synthesizer>(store);
        logger_.info("StyleTTS2 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
    };
    co_await isolated(body);
}

asio::awaitable<bool> StyleTTS2Manager::isInitialized() {
    co_return co_await isolated([this] { return synthesizer_ != nullptr; });
}

asio::awaitable<std::shared_ptr<StyleTTS2Synthesizer>> StyleTTS2Manager::synthesizer() {
    co_return co_await isolated([this] { return synthesizer_; });
}

std::pair<std::vector<float>, int> StyleTTS2Manager::loadReference(const fs::path& url) const {
    std::vector<float> samples;
    try {
        samples = AudioConverter::initWithSampleRate(StyleTTS2Constants::sampleRate).resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
    return melExtractor_->extract(samples);
}

std::pair<std::vector<float>, int> StyleTTS2Manager::referencePath(const fs::path& url) const {
    auto result = loadReference(url);
    if (result.second <= 0) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    }
    return result;
}

asio::awaitable<std::vector<float>> StyleTTS2Manager::synthesizeWhole(std::vector<std::int32_t> tokens,
                                                                      fs::path referenceAudio, std::uint64_t seed,
                                                                      float alpha, float beta) {
    if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
    auto [mel, frames] = referencePath(referenceAudio);
    auto synthesizer = synthesizer_;
    co_return co_await synthesizer->synthesize(std::move(tokens), std::move(mel), frames, seed, alpha, beta);
}

asio::awaitable<std::vector<float>> StyleTTS2Manager::synthesizeText(std::string text, fs::path referenceAudio,
                                                                     std::uint64_t seed, float alpha, float beta) {
    auto body = [this, text, referenceAudio, seed, alpha, beta]() -> asio::awaitable<std::vector<float>> {
        if (!phonemizer_) throw StyleTTS2Error::notInitialized();
        const StyleTTS2Phonemizer phonemizer = *phonemizer_;
        const std::string phonemes = co_await phonemizer.phonemize(text);
        const auto chunks = splitTextIntoChunks(phonemes, StyleTTS2Constants::maxTokensPerChunk,
                                                sentenceBreakCharacters(), false);
        if (chunks.size() < 2) {
            auto ids = StyleTTS2TextCleaner::encode(phonemes, true);
            co_return co_await synthesizeWhole(std::move(ids), referenceAudio, seed, alpha, beta);
        }
        if (!melExtractor_) throw StyleTTS2Error::notInitialized();
        const auto reference = referencePath(referenceAudio);
        const std::vector<float>& mel = reference.first;
        const int frames = reference.second;
        std::vector<float> samples;
        for (const auto& chunk : chunks) {
            auto ids = StyleTTS2TextCleaner::encode(chunk, true);
            if (!synthesizer_) throw StyleTTS2Error::notInitialized();
            auto synthesizer = synthesizer_;
            std::vector<float> chunkMel = mel;
            const auto part =
                co_await synthesizer->synthesize(std::move(ids), std::move(chunkMel), frames, seed, alpha, beta);
            samples.insert(samples.end(), part.begin(), part.end());
        }
        co_return samples;
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::vector<float>> StyleTTS2Manager::synthesizeIPA(std::string ipa, fs::path referenceAudio,
                                                                    std::uint64_t seed, float alpha, float beta) {
    auto body = [this, ipa, referenceAudio, seed, alpha, beta]() -> asio::awaitable<std::vector<float>> {
        auto ids = StyleTTS2TextCleaner::encode(ipa, true);
        co_return co_await synthesizeWhole(std::move(ids), referenceAudio, seed, alpha, beta);
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::vector<float>> StyleTTS2Manager::synthesizeTokens(std::vector<std::int32_t> tokens,
                                                                       fs::path referenceAudio, std::uint64_t seed,
                                                                       float alpha, float beta) {
    auto body = [this, tokens, referenceAudio, seed, alpha, beta]() -> asio::awaitable<std::vector<float>> {
        co_return co_await synthesizeWhole(tokens, referenceAudio, seed, alpha, beta);
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::vector<float>> StyleTTS2Manager::synthesizeTokens(std::vector<std::int32_t> tokens,
                                                                       std::vector<float> referenceMel,
                                                                       int referenceFrames, std::uint64_t seed,
                                                                       float alpha, float beta) {
    auto body = [this, tokens, referenceMel, referenceFrames, seed, alpha,
                 beta]() -> asio::awaitable<std::vector<float>> {
        if (!synthesizer_) throw StyleTTS2Error::notInitialized();
        auto synthesizer = synthesizer_;
        co_return co_await synthesizer->synthesize(tokens, referenceMel, referenceFrames, seed, alpha, beta);
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::pair<std::vector<float>, int>> StyleTTS2Manager::extractReferenceMel(fs::path referenceAudio) {
    auto body = [this, referenceAudio] {
        if (!melExtractor_) throw StyleTTS2Error::notInitialized();
        return loadReference(referenceAudio);
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> StyleTTS2Manager::cleanup() {
    auto body = [this]() -> asio::awaitable<void> {
        if (store_) {
            auto store = store_;
            co_await store->unload();
        }
        store_.reset();
        phonemizer_.reset();
        melExtractor_.reset();
        synthesizer_.reset();
    };
    co_await isolated(body);
}

} // namespace brooksound
