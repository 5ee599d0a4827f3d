#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brooksound/Models/Repo.hpp"

// The names, numbers and error shared by every part of the staged Kokoro engine; the Mandarin, Japanese and
// French front ends throw KokoroAneError too, so its cases and texts are a contract of their own.
namespace brooksound {

enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

struct KokoroAneVariants {
    static const std::array<KokoroAneVariant, 5>& allCases();
    static std::string rawValue(KokoroAneVariant variant);
    static std::optional<KokoroAneVariant> fromRawValue(std::string_view raw);  // exact raw values only
    static Repo repo(KokoroAneVariant variant);
    static std::string defaultVoice(KokoroAneVariant variant);
    static const std::vector<std::string>& availableVoices(KokoroAneVariant variant);
    // True for the variants whose repository is not shared with english (mandarin, japanese).
    static bool hasOwnRepository(KokoroAneVariant variant);
};

enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

struct KokoroAneStages {
    static const std::array<KokoroAneStage, 7>& allCases();  // pipeline (and loading) order
    static std::string rawValue(KokoroAneStage stage);
    static std::optional<KokoroAneStage> fromRawValue(std::string_view raw);
    static std::string modelFileName(KokoroAneStage stage);
};

struct KokoroAneConstants {
    static constexpr const char* repositoryId = "Brookworks/kokoro-82m-coreml";
    static constexpr int sampleRate = 24000;
    static constexpr std::int32_t startTokenId = 0;
    static constexpr std::int32_t endTokenId = 0;
    static constexpr int g2pwMaxLength = 512;
    static constexpr int maxPhonemeLength = 510;
    static constexpr int voicePackRows = 510;
    static constexpr int styleDimension = 256;
    static constexpr int maxAcousticFrames = 2000;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr const char* defaultEnglishVoice = "af_heart";
    static constexpr const char* defaultMandarinVoice = "zf_001";
    static constexpr const char* defaultJapaneseVoice = "jf_alpha";
    static constexpr const char* defaultSpanishVoice = "ef_dora";
    static constexpr const char* defaultFrenchVoice = "ff_siwis";
    static constexpr const char* g2pAssetsFolderName = "g2p";
    static constexpr const char* mandarinAssetsPath = "ANE-zh/assets";
    static constexpr const char* pinyinSingleFile = "pinyin_single.bin";
    static constexpr const char* pinyinPhrasesFile = "pinyin_phrases.bin";
    static constexpr const char* jiebaHmmStartFile = "jieba_hmm_start.bin";
    static constexpr const char* jiebaHmmTransFile = "jieba_hmm_trans.bin";
    static constexpr const char* jiebaHmmEmitFile = "jieba_hmm_emit.bin";
    static constexpr const char* polyphonicCharsFile = "POLYPHONIC_CHARS.txt";
    static constexpr const char* g2pwFolderName = "g2pw";
    static constexpr const char* g2pwPath = "ANE-zh/g2pw";
    static constexpr const char* g2pwModelFile = "g2pw.mlmodelc";
    static constexpr const char* g2pwVocabFile = "vocab.txt";
    static constexpr const char* japaneseAssetsPath = "ANE-ja/assets";
    static constexpr std::array<const char*, 5> japaneseAssetFiles{"sys.dic", "unk.dic", "char.bin", "matrix.bin",
                                                                  "ja_words.txt"};
    static constexpr const char* frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr const char* spanishLexiconCacheFile = "es_lexicon_cache.json";
};

class KokoroAneError : public std::exception {
public:
    enum class Kind {
        modelNotLoaded, downloadFailed, vocabMissing, vocabParseFailed, voicePackMissing, voiceNotFound,
        invalidVoicePack, phonemeSequenceTooLong, inputProcessingFailed, acousticFramesExceedCap, predictionFailed,
        unexpectedOutputShape, nonFiniteModelOutput, audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(const std::string& name);
    static KokoroAneError downloadFailed(const std::string& text);
    static KokoroAneError vocabMissing(const std::filesystem::path& url);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& url, const std::string& reason);
    static KokoroAneError voicePackMissing(const std::filesystem::path& url);
    static KokoroAneError voiceNotFound(const std::string& voice, KokoroAneVariant variant,
                                        const std::vector<std::string>& available);
    static KokoroAneError invalidVoicePack(const std::string& text);
    static KokoroAneError phonemeSequenceTooLong(int count);
    static KokoroAneError inputProcessingFailed(const std::string& text);
    static KokoroAneError acousticFramesExceedCap(int have, int cap);
    static KokoroAneError predictionFailed(const std::string& stage, const std::exception& underlying);
    static KokoroAneError predictionFailed(const std::string& stage, const std::string& underlyingDescription);
    static KokoroAneError unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                const std::string& got);
    static KokoroAneError nonFiniteModelOutput(const std::string& stage, const std::string& output);
    static KokoroAneError audioConversionFailed(const std::string& text);

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    KokoroAneError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

} // namespace brooksound
