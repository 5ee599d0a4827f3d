#include "Brooksound/TTS/Kokoro/KokoroAneManager.hpp"

#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/FrenchG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseCutlet.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/SpanishG2P.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

namespace {

bool hasLetter(const std::string& text) {
    for (const auto& c : tts::characters(text)) {
        if (tts::isLetter(tts::firstScalar(c))) return true;
    }
    return false;
}

std::string validatePhonemes(const std::string& converted, const std::string& input) {
    if (hasLetter(converted)) return converted;
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + input + "'.");
}

} // namespace

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> store)
    : logger_("KokoroAneManager"),
      store_(store ? std::move(store) : std::make_shared<KokoroAneModelStore>(directory, computeUnits, variant)),
      variant_(variant), defaultVoice_(defaultVoice.value_or(KokoroAneVariants::defaultVoice(variant))),
      englishLexiconCache_(std::make_shared<LexiconAssetCache>()) {}

bool KokoroAneManager::looksLikePhonemes(const std::string& text) {
    const auto scalars = tts::scalars(text);
    if (scalars.empty()) return false;
    for (char32_t c : scalars) {
        const bool ok = (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                        (c >= 0x7B && c <= 0x7E) || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                        c == 0xAB || c == 0xBB || (c >= 0xC0 && c <= 0x2FF) || (c >= 0x300 && c <= 0x3FF) ||
                        (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2039 && c <= 0x203A);
        if (!ok) return false;
    }
    return true;
}

asio::awaitable<void> KokoroAneManager::initialize(std::optional<std::set<std::string>> preloadVoices) {
    // This system reports no macOS version: the warning about the broken system builds never applies.
    auto body = [this, preloadVoices]() -> asio::awaitable<void> {
        co_await store_->loadIfNeeded();
        switch (variant_) {
        case KokoroAneVariant::english: co_await prepareEnglishFrontend(); break;
        case KokoroAneVariant::mandarin:
        case KokoroAneVariant::japanese: break;
        case KokoroAneVariant::spanish: co_await store_->spanishLexicon(); break;
        case KokoroAneVariant::french:
            co_await store_->frenchG2P();
            co_await KokoroAneResourceDownloader::ensureMultilingualG2PModels(std::nullopt, {});
            break;
        }
        if (preloadVoices) {
            for (const auto& voice : *preloadVoices) co_await store_->voicePack(voice);
        }
    };
    co_await isolated(body);
}

asio::awaitable<bool> KokoroAneManager::isAvailable() { co_return co_await store_->isLoaded(); }

asio::awaitable<void> KokoroAneManager::setDefaultVoice(std::string voice) {
    auto body = [this, voice] { defaultVoice_ = voice; };
    co_await isolated(body);
}

asio::awaitable<void> KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    auto body = [this, lexicon] {
        englishCustomLexicon_ = lexicon;
        englishPhonemizer_.reset();
    };
    co_await isolated(body);
}

asio::awaitable<void> KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    co_await store_->setMandarinCustomLexicon(std::move(lexicon));
}

asio::awaitable<void> KokoroAneManager::prepareEnglishFrontend() {
    if (englishFrontendReady_) co_return;
    co_await KokoroAneResourceDownloader::ensureSharedG2PAssets(std::nullopt, {});
    co_await G2PModel::shared().loadIfNeeded();
    co_await KokoroAneResourceDownloader::ensureEnglishLexiconCache(std::nullopt);
    englishFrontendReady_ = true;
}

asio::awaitable<KokoroAneEnglishPhonemizer> KokoroAneManager::englishPhonemizerInstance() {
    if (englishPhonemizer_) co_return *englishPhonemizer_;
    KokoroAneEnglishPhonemizer fallback;
    fallback.customLexicon = englishCustomLexicon_;
    std::optional<KokoroAneVocab> vocab;
    std::optional<std::string> failure;
    try {
        co_await store_->loadIfNeeded();
        vocab = co_await store_->vocabulary();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        logger_.warning("English lexicon unavailable (" + *failure + "); using BART G2P only");
        co_return fallback;
    }
    std::set<std::string> symbols;
    for (const auto& [symbol, id] : vocab->map) {
        symbols.insert(symbol);
        const char32_t first = tts::firstScalar(symbol);
        if (!tts::isLetter(first) && !tts::hasNumericType(first) && !tts::isWhitespaceOrNewline(first)) {
            fallback.allowedPunctuation.insert(symbol);
        }
    }
    const auto folder = co_await KokoroAneResourceDownloader::ensureEnglishLexiconCache(std::nullopt);
    if (!folder) co_return fallback;
    try {
        co_await englishLexiconCache_->load(folder->parent_path(), symbols);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        logger_.warning("English lexicon unavailable (" + *failure + "); using BART G2P only");
        co_return fallback;
    }
    auto [lower, caseSensitive] = co_await englishLexiconCache_->lexicons();
    KokoroAneEnglishPhonemizer phonemizer = fallback;
    phonemizer.wordToPhonemes = std::move(lower);
    phonemizer.caseSensitiveWordToPhonemes = std::move(caseSensitive);
    englishPhonemizer_ = phonemizer;
    co_return phonemizer;
}

asio::awaitable<KokoroAneManager::FrontEndResult> KokoroAneManager::frontEnd(std::string text) {
    using Language = NemoTextNormalizer::Language;
    switch (variant_) {
    case KokoroAneVariant::english: {
        std::string normalized = EnglishTextNormalizer::normalize(text);
        const auto phonemizer = co_await englishPhonemizerInstance();
        std::string phonemes = co_await phonemizer.phonemize(normalized);
        co_return FrontEndResult{normalized, phonemes};
    }
    case KokoroAneVariant::mandarin: {
        co_await store_->loadIfNeeded();
        std::string normalized = NemoTextNormalizer::normalize(text, Language::mandarin);
        if (!MandarinG2P::containsHan(normalized)) co_return FrontEndResult{std::nullopt, normalized};
        const auto g2p = co_await store_->mandarinG2P();
        std::string phonemes = co_await g2p->phonemize(normalized);
        co_return FrontEndResult{normalized, phonemes};
    }
    case KokoroAneVariant::japanese: {
        if (looksLikePhonemes(text)) co_return FrontEndResult{std::nullopt, text};
        const std::string cleaned = JapaneseCutlet::normalizeWidth(text);
        std::string normalized = NemoTextNormalizer::normalize(cleaned, Language::japanese);
        auto g2p = co_await store_->japaneseG2P();
        std::string phonemes = co_await g2p->phonemize(normalized);
        co_return FrontEndResult{normalized, phonemes};
    }
    case KokoroAneVariant::spanish: {
        std::string normalized = NemoTextNormalizer::normalize(text, Language::spanish);
        const KokoroAneLexicon lexicon = co_await store_->spanishLexicon();
        const std::string converted = SpanishG2P::phonemize(normalized, lexicon.lower, lexicon.caseSensitive);
        co_return FrontEndResult{normalized, validatePhonemes(converted, text)};
    }
    case KokoroAneVariant::french: {
        std::string normalized = NemoTextNormalizer::normalize(text, Language::french);
        auto g2p = co_await store_->frenchG2P();
        const std::string converted = co_await g2p->phonemize(normalized);
        co_return FrontEndResult{normalized, validatePhonemes(converted, text)};
    }
    }
    throw KokoroAneError::inputProcessingFailed("unknown variant");
}

asio::awaitable<KokoroAneSynthesisResult> KokoroAneManager::synthesizeChunk(std::string phonemes,
                                                                          std::optional<std::string> voice,
                                                                          float speed) {
    co_await store_->loadIfNeeded();
    const KokoroAneVocab vocab = co_await store_->vocabulary();
    const auto pack = co_await store_->voicePack(voice.value_or(defaultVoice_));
    std::vector<std::int32_t> ids = vocab.encode(phonemes);
    auto [styleS, styleTimbre] = pack->style(static_cast<long long>(tts::scalarCount(phonemes)));
    co_return co_await KokoroAneSynthesizer::synthesize(std::move(ids), std::move(styleS), std::move(styleTimbre),
                                                        speed, *store_);
}

asio::awaitable<KokoroAneSynthesisResult> KokoroAneManager::synthesizeDetailed(std::string text,
                                                                             std::optional<std::string> voice,
                                                                             float speed) {
    auto body = [this, text, voice, speed]() -> asio::awaitable<KokoroAneSynthesisResult> {
        auto [normalized, phonemes] = co_await frontEnd(text);
        const auto chunks = splitTextIntoChunks(phonemes, KokoroAneConstants::maxPhonemeLength,
                                                sentenceBreakCharacters(), true);
        KokoroAneSynthesisResult result;
        if (chunks.size() < 2) {
            result = co_await synthesizeChunk(phonemes, voice, speed);
        } else {
            std::vector<KokoroAneSynthesisResult> parts;
            for (const auto& chunk : chunks) {
                co_await quill::checkCancellation();
                parts.push_back(co_await synthesizeChunk(chunk, voice, speed));
            }
            result = KokoroAneSynthesisResult::merged(parts);
        }
        result.normalizedText = normalized;
        result.phonemes = phonemes;
        co_return result;
    };
    co_return co_await isolated(body);
}

asio::awaitable<KokoroAneSynthesisResult> KokoroAneManager::synthesizeDetailedPhonemes(std::string phonemes,
                                                                                     std::optional<std::string> voice,
                                                                                     float speed) {
    auto body = [this, phonemes, voice, speed]() -> asio::awaitable<KokoroAneSynthesisResult> {
        KokoroAneSynthesisResult result = co_await synthesizeChunk(phonemes, voice, speed);
        result.normalizedText.reset();
        result.phonemes = phonemes;
        co_return result;
    };
    co_return co_await isolated(body);
}

std::vector<std::uint8_t> KokoroAneManager::wavBytes(const KokoroAneSynthesisResult& result) const {
    try {
        return AudioWAV::makeData(result.samples, false, double(result.sampleRate));
    } catch (const std::exception& error) {
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

asio::awaitable<std::vector<std::uint8_t>> KokoroAneManager::synthesize(std::string text,
                                                                      std::optional<std::string> voice, float speed) {
    const auto result = co_await synthesizeDetailed(std::move(text), std::move(voice), speed);
    co_return wavBytes(result);
}

asio::awaitable<std::vector<std::uint8_t>> KokoroAneManager::synthesizePhonemes(std::string phonemes,
                                                                              std::optional<std::string> voice,
                                                                              float speed) {
    const auto result = co_await synthesizeDetailedPhonemes(std::move(phonemes), std::move(voice), speed);
    co_return wavBytes(result);
}

asio::awaitable<std::string> KokoroAneManager::englishPhonemes(std::string text) {
    auto body = [this, text]() -> asio::awaitable<std::string> {
        co_await prepareEnglishFrontend();
        const std::string normalized = EnglishTextNormalizer::normalize(text);
        const auto phonemizer = co_await englishPhonemizerInstance();
        co_return co_await phonemizer.phonemize(normalized);
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::string> KokoroAneManager::phonemize(std::string text) {
    auto body = [this, text]() -> asio::awaitable<std::string> {
        auto result = co_await frontEnd(text);
        co_return result.second;
    };
    co_return co_await isolated(body);
}

asio::awaitable<void> KokoroAneManager::unload() {
    co_await store_->unload();
    auto body = [this] { englishPhonemizer_.reset(); };
    co_await isolated(body);
}

} // namespace brooksound
