#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Cadenza/CadenzaSynthesizer.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Platform/Concurrency/Actor.hpp"

// The public entry of the Cadenza engine: English text (through the StyleTTS2 phonemizer) or IPA to 24 kHz mono
// samples. IPA is cut into chunks of at most 240 characters; each chunk gets its own seed (seed + index) and
// chunks are separated by a pause chosen by the previous chunk's last character.
namespace brooksound {

class CadenzaManager : public quill::Actor {
public:
    explicit CadenzaManager(CadenzaVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                            quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all,
                            float noiseScale = CadenzaConstants::defaultNoiseScale,
                            float speed = CadenzaConstants::defaultSpeed);

    static asio::awaitable<std::shared_ptr<CadenzaManager>> create(
        CadenzaVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
        quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);

    // Models must load; the English front end may fail (a warning, then an empty-lexicon phonemizer).
    asio::awaitable<void> initialize();
    asio::awaitable<bool> isInitialized();
    asio::awaitable<std::vector<float>> synthesizeText(std::string text, std::uint64_t seed = 0);
    asio::awaitable<std::vector<float>> synthesizeIPA(std::string ipa, std::uint64_t seed = 0);
    asio::awaitable<void> cleanup();

    // The 178-symbol table (a later duplicate overrides an earlier one: the apostrophe is 176).
    static const std::vector<char32_t>& symbols();
    static const std::unordered_map<char32_t, std::int32_t>& symbolIds();
    // Ids of the scalars in the table, others dropped.
    static std::vector<std::int32_t> tokenize(const std::string& ipa);
    // [0, t1, 0, t2, ..., tn, 0]; [0] for no ids.
    static std::vector<std::int32_t> interleaveBlanks(const std::vector<std::int32_t>& ids);
    // Zero samples after a chunk, by its last character once spaces and tabs are trimmed.
    static int pauseSamples(const std::string& chunk);

private:
    asio::awaitable<std::vector<float>> synthesizeIPAOnActor(std::string ipa, std::uint64_t seed);

    AppLogger logger_;
    CadenzaVariant variant_;
    std::optional<std::filesystem::path> directory_;
    quill::ml::MLComputeUnits computeUnits_;
    float noiseScale_;
    float speed_;
    std::shared_ptr<CadenzaModelStore> store_;
    std::optional<CadenzaSynthesizer> synthesizer_;
    std::optional<StyleTTS2Phonemizer> phonemizer_;
};

} // namespace brooksound
