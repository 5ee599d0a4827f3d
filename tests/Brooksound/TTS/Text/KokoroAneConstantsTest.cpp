#include <gtest/gtest.h>

#include <set>

#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"

using namespace brooksound;

namespace {

TEST(KokoroAneVariant, RawValuesRepositoriesAndVoices) {
    struct Row {
        KokoroAneVariant variant;
        const char* raw;
        Repo repo;
        const char* voice;
        size_t voices;
        bool ownRepository;
    };
    const Row rows[] = {{KokoroAneVariant::english, "english", Repo::kokoroAne, "af_heart", 54, false},
                        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "zf_001", 103, true},
                        {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "jf_alpha", 5, true},
                        {KokoroAneVariant::spanish, "spanish", Repo::kokoroAne, "ef_dora", 3, false},
                        {KokoroAneVariant::french, "french", Repo::kokoroAne, "ff_siwis", 1, false}};
    ASSERT_EQ(KokoroAneVariants::allCases().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(KokoroAneVariants::allCases()[i], r.variant);
        EXPECT_EQ(KokoroAneVariants::rawValue(r.variant), r.raw);
        EXPECT_EQ(KokoroAneVariants::fromRawValue(r.raw), r.variant);
        EXPECT_EQ(KokoroAneVariants::repo(r.variant), r.repo);
        EXPECT_EQ(KokoroAneVariants::defaultVoice(r.variant), r.voice);
        const auto& voices = KokoroAneVariants::availableVoices(r.variant);
        EXPECT_EQ(voices.size(), r.voices) << r.raw;
        EXPECT_EQ(std::set<std::string>(voices.begin(), voices.end()).size(), voices.size()) << r.raw;  // no repeats
        EXPECT_NE(std::find(voices.begin(), voices.end(), r.voice), voices.end()) << r.raw;
        EXPECT_EQ(KokoroAneVariants::hasOwnRepository(r.variant), r.ownRepository);
    }
    EXPECT_EQ(KokoroAneVariants::fromRawValue("English"), std::nullopt);
    EXPECT_EQ(KokoroAneVariants::fromRawValue("en"), std::nullopt);
    const auto& mandarin = KokoroAneVariants::availableVoices(KokoroAneVariant::mandarin);
    EXPECT_EQ(mandarin[0], "af_maple");
    EXPECT_EQ(mandarin[3], "zf_001");
    EXPECT_EQ(mandarin[57], "zf_099");   // the last of 55 female voices
    EXPECT_EQ(mandarin[58], "zm_009");
    EXPECT_EQ(mandarin.back(), "zm_100");
    EXPECT_EQ(KokoroAneVariants::availableVoices(KokoroAneVariant::english).back(), "zm_yunyang");
}

TEST(KokoroAneStage, StagesNameTheLandedModelFiles) {
    const char* raws[] = {"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"};
    ASSERT_EQ(KokoroAneStages::allCases().size(), std::size(ModelNames::KokoroAne::models));
    for (size_t i = 0; i < 7; ++i) {
        const auto stage = KokoroAneStages::allCases()[i];
        EXPECT_EQ(KokoroAneStages::rawValue(stage), raws[i]);
        EXPECT_EQ(KokoroAneStages::fromRawValue(raws[i]), stage);
        EXPECT_EQ(KokoroAneStages::modelFileName(stage), ModelNames::KokoroAne::models[i]);
    }
    EXPECT_EQ(KokoroAneStages::fromRawValue("Albert"), std::nullopt);
}

TEST(KokoroAneError, Descriptions) {
    const std::filesystem::path url = "/tmp/cache dir/kokoro/vocab.json";
    const std::pair<KokoroAneError, std::string> rows[] = {
        {KokoroAneError::modelNotLoaded("vocab.json"), "KokoroAne model 'vocab.json' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("offline"), "KokoroAne download failed: offline"},
        {KokoroAneError::vocabMissing(url), "KokoroAne vocab.json not found at /tmp/cache dir/kokoro/vocab.json."},
        {KokoroAneError::vocabParseFailed(url, "bad"),
         "KokoroAne vocab.json at /tmp/cache dir/kokoro/vocab.json is malformed: bad"},
        {KokoroAneError::voicePackMissing("/v/af_heart.bin"), "KokoroAne voice pack not found at /v/af_heart.bin."},
        {KokoroAneError::voiceNotFound("zz", KokoroAneVariant::french,
                                       KokoroAneVariants::availableVoices(KokoroAneVariant::french)),
         "KokoroAne voice 'zz' is not available for the french variant. Available: ff_siwis"},
        {KokoroAneError::voiceNotFound("zz", KokoroAneVariant::spanish, {}),
         "KokoroAne voice 'zz' is not available for the spanish variant. Available: "},
        {KokoroAneError::voiceNotFound("zz", KokoroAneVariant::japanese, {"a", "b"}),
         "KokoroAne voice 'zz' is not available for the japanese variant. Available: a, b"},
        {KokoroAneError::invalidVoicePack("short"), "KokoroAne voice pack is invalid: short"},
        {KokoroAneError::phonemeSequenceTooLong(600), "KokoroAne phoneme sequence has 600 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("empty"), "KokoroAne input processing failed: empty"},
        {KokoroAneError::acousticFramesExceedCap(2400, 2000),
         "KokoroAne PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::predictionFailed("albert", std::runtime_error("boom")), "KokoroAne stage 'albert' failed: boom"},
        {KokoroAneError::unexpectedOutputShape("tail", "[1, 2]", "[3]"),
         "KokoroAne stage 'tail' returned unexpected shape (expected [1, 2], got [3])."},
        {KokoroAneError::nonFiniteModelOutput("noise", "har"),
         "KokoroAne stage 'noise' returned non-finite values in 'har'. The model runtime mis-executed the model on this system."},
        {KokoroAneError::audioConversionFailed("wav"), "KokoroAne audio conversion failed: wav"},
    };
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

TEST(KokoroAneConstants, Values) {
    EXPECT_STREQ(KokoroAneConstants::repositoryId, "Brookworks/kokoro-82m-coreml");
    EXPECT_EQ(repoRepositoryId(Repo::kokoroAne), KokoroAneConstants::repositoryId);
    EXPECT_EQ(KokoroAneConstants::sampleRate, 24000);
    EXPECT_EQ(KokoroAneConstants::maxPhonemeLength, 510);
    EXPECT_EQ(KokoroAneConstants::maxAcousticFrames, 2000);
    EXPECT_STREQ(KokoroAneConstants::japaneseAssetFiles[4], "ja_words.txt");
}

} // namespace
