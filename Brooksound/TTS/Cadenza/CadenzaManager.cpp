#include "Brooksound/TTS/Cadenza/CadenzaManager.hpp"

#include <set>

#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace fs = std::filesystem;

const std::vector<char32_t>& CadenzaManager::symbols() {
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> out{U'_'};
        for (char32_t c : tts::scalars(";:,.!?¡¿—…\"«»“” ")) out.push_back(c);
        for (char32_t c : tts::scalars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) out.push_back(c);
        for (char32_t c : tts::scalars("ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'\u0329'ᵻ")) {
            out.push_back(c);
        }
        return out;
    }();
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& CadenzaManager::symbolIds() {
    static const std::unordered_map<char32_t, std::int32_t> ids = [] {
        std::unordered_map<char32_t, std::int32_t> out;
        const auto& table = symbols();
        for (std::size_t i = 0; i < table.size(); ++i) out[table[i]] = std::int32_t(i);
        return out;
    }();
    return ids;
}

std::vector<std::int32_t> CadenzaManager::tokenize(const std::string& ipa) {
    std::vector<std::int32_t> out;
    const auto& ids = symbolIds();
    for (char32_t c : tts::scalars(ipa)) {
        if (const auto it = ids.find(c); it != ids.end()) out.push_back(it->second);
    }
    return out;
}

std::vector<std::int32_t> CadenzaManager::interleaveBlanks(const std::vector<std::int32_t>& ids) {
    std::vector<std::int32_t> out(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
    return out;
}

int CadenzaManager::pauseSamples(const std::string& chunk) {
    std::size_t begin = chunk.find_first_not_of(" \t");
    if (begin == std::string::npos) return 1920;
    const std::size_t end = chunk.find_last_not_of(" \t");
    const auto characters = tts::characters(chunk.substr(begin, end - begin + 1));
    if (characters.empty()) return 1920;
    const std::string& last = characters.back();
    if (last == "?") return 6720;
    if (last == "!") return 5760;
    if (last == ".") return 5280;
    if (last == ";") return 3840;
    if (last == ":") return 3120;
    if (last == ",") return 2160;
    return 1920;
}

CadenzaManager::CadenzaManager(CadenzaVariant variant, std::optional<fs::path> directory,
                               quill::ml::MLComputeUnits computeUnits, float noiseScale, float speed)
    : logger_("CadenzaManager"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits),
      noiseScale_(noiseScale), speed_(speed) {}

asio::awaitable<std::shared_ptr<CadenzaManager>> CadenzaManager::create(CadenzaVariant variant,
                                                                        std::optional<fs::path> directory,
                                                                        quill::ml::MLComputeUnits computeUnits) {
    auto manager = std::make_shared<CadenzaManager>(variant, std::move(directory), computeUnits);
    co_await manager->initialize();
    co_return manager;
}

asio::awaitable<void> CadenzaManager::initialize() {
    auto body = [this]() -> asio::awaitable<void> {
        if (synthesizer_) co_return;
        auto store = std::make_shared<CadenzaModelStore>(variant_, directory_, computeUnits_);
        co_await store->loadIfNeeded();
        store_ = store;
        synthesizer_ = CadenzaSynthesizer{store, variant_};

        StyleTTS2Phonemizer::Lexicon lower, caseSensitive;
        std::optional<std::string> failure;
        try {
            co_await StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {});
            const fs::path folder = co_await StyleTTS2ResourceDownloader::ensureLexiconCache();
            co_await G2PModel::shared().loadIfNeeded();
            std::set<std::string> allowed;
            for (char32_t c : symbols()) allowed.insert(tts::utf8(c));
            auto cache = std::make_shared<LexiconAssetCache>();
            co_await cache->load(folder, allowed);
            auto maps = co_await cache->lexicons();
            lower = std::move(maps.first);
            caseSensitive = std::move(maps.second);
        } catch (const quill::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            logger_.warning("English frontend load failed (" + *failure + "); text synthesis unavailable, " +
                            "use synthesize(ipa:). Detail: " + *failure);
            phonemizer_.emplace();
            co_return;
        }
        const auto entries = lower.size();
        phonemizer_.emplace(std::move(lower), std::move(caseSensitive));
        logger_.info("Cadenza " + rawValue(variant_) + " ready \u2014 lexicon " + std::to_string(entries) +
                     " entries, compute " + computeUnitsName(computeUnits_));
    };
    co_await isolated(body);
}

asio::awaitable<bool> CadenzaManager::isInitialized() {
    co_return co_await isolated([this] { return synthesizer_.has_value(); });
}

asio::awaitable<std::vector<float>> CadenzaManager::synthesizeText(std::string text, std::uint64_t seed) {
    auto body = [this, text, seed]() -> asio::awaitable<std::vector<float>> {
        if (!phonemizer_) throw CadenzaError::notInitialized();
        const StyleTTS2Phonemizer phonemizer = *phonemizer_;
        std::string ipa;
        std::optional<std::string> failure;
        try {
            ipa = co_await phonemizer.phonemize(text);
        } catch (const quill::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) throw CadenzaError::phonemizationFailed(*failure);
        co_return co_await synthesizeIPAOnActor(std::move(ipa), seed);
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::vector<float>> CadenzaManager::synthesizeIPA(std::string ipa, std::uint64_t seed) {
    auto body = [this, ipa, seed]() -> asio::awaitable<std::vector<float>> {
        co_return co_await synthesizeIPAOnActor(ipa, seed);
    };
    co_return co_await isolated(body);
}

asio::awaitable<std::vector<float>> CadenzaManager::synthesizeIPAOnActor(std::string ipa, std::uint64_t seed) {
    if (!synthesizer_) throw CadenzaError::notInitialized();
    const CadenzaSynthesizer synthesizer = *synthesizer_;
    const auto chunks = splitTextIntoChunks(ipa, CadenzaConstants::maxChunkCharacters, sentenceBreakCharacters(), false);
    if (chunks.empty()) throw CadenzaError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto ids = interleaveBlanks(tokenize(chunks[i]));
        if (ids.size() <= 1) continue;
        // The previous chunk's text decides the pause, even when that chunk made no audio.
        if (i > 0) samples.insert(samples.end(), std::size_t(pauseSamples(chunks[i - 1])), 0.0f);
        const std::uint64_t chunkSeed = seed + std::uint64_t(i);  // wraps around
        const auto part = co_await synthesizer.synthesize(std::move(ids), noiseScale_, speed_, chunkSeed);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    if (samples.empty()) throw CadenzaError::inputProcessingFailed("synthesis produced no audio");
    co_return samples;
}

asio::awaitable<void> CadenzaManager::cleanup() {
    auto body = [this]() -> asio::awaitable<void> {
        if (store_) {
            auto store = store_;
            co_await store->unload();
        }
        store_.reset();
        synthesizer_.reset();
        phonemizer_.reset();
    };
    co_await isolated(body);
}

} // namespace brooksound
