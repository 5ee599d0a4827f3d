// Configuration, tokenizer, mel front end, array helpers, vocabulary bias and environment switches.
#include <cmath>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/MultilingualStreaming/FeatureArrays.hpp"
#include "Brooksound/ASR/MultilingualStreaming/MultilingualEnvironment.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronMelExtractor.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronMultilingualTokenizer.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronStreamingConfig.hpp"
#include "Brooksound/ASR/MultilingualStreaming/NemotronVocabularyBias.hpp"
#include "Brooksound/ASR/MultilingualStreaming/StreamingNemotronMultilingualAsrManager.hpp"
#include "Brooksound/ASR/NemotronChunkSize.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"

namespace {

using namespace brooksound;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

struct JsonFile {
    quill::testing::TempDir dir{"wt-multiling-json-"};
    fs::path write(const std::string& text) {
        const auto p = dir / "metadata.json";
        std::ofstream(p) << text;
        return p;
    }
};

TEST(MultilingualConfig, EmptyObjectGivesTheDefaultsOfEachReader) {
    JsonFile f;
    const auto p = f.write("{}");
    EXPECT_EQ(NemotronMultilingualStreamingConfig::load(p), NemotronMultilingualStreamingConfig());
    const auto en = NemotronStreamingConfig::load(p);
    EXPECT_EQ(std::vector<int64_t>({en.sampleRate, en.melFeatures, en.chunkMelFrames, en.chunkMs, en.preEncodeCache,
                                    en.totalMelFrames, en.vocabSize, en.blankIdx, en.encoderDim, en.decoderHidden,
                                    en.decoderLayers}),
              std::vector<int64_t>({16000, 128, 112, 1120, 9, 121, 1024, 1024, 1024, 640, 2}));
    EXPECT_EQ(en.cacheChannelShape, std::vector<int64_t>({1, 24, 70, 1024}));
    EXPECT_EQ(en.cacheTimeShape, std::vector<int64_t>({1, 24, 1024, 8}));
    EXPECT_EQ(NemotronStreamingConfig().chunkMelFrames, 224);
}

TEST(MultilingualConfig, KeysTakeTheirTypedValuesOrTheirDefaults) {
    struct Case {
        std::string json;
        std::function<void(const NemotronMultilingualStreamingConfig&)> check;
    };
    const std::vector<Case> cases{
        {R"({"chunk_mel_frames": 56})", [](auto& c) { EXPECT_EQ(c.chunkMs, 560); EXPECT_EQ(c.totalMelFrames, 65); }},
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 20})",
         [](auto& c) { EXPECT_EQ(c.totalMelFrames, 65); EXPECT_EQ(c.preEncodeCache, 20); }},
        {R"({"vocab_size": 1025})", [](auto& c) { EXPECT_EQ(c.blankIdx, 1025); EXPECT_EQ(c.vocabSize, 1025); }},
        {R"({"vocab_size": "1025"})", [](auto& c) { EXPECT_EQ(c.blankIdx, 13087); EXPECT_EQ(c.vocabSize, 13087); }},
        {R"({"sample_rate": 16000.0})", [](auto& c) { EXPECT_EQ(c.sampleRate, 16000); }},
        {R"({"sample_rate": 16000.5, "mel_features": 80.0})",
         [](auto& c) { EXPECT_EQ(c.sampleRate, 16000); EXPECT_EQ(c.melFeatures, 80); }},
        {R"({"cache_channel_shape": [1, 24, "56", 1024]})",
         [](auto& c) { EXPECT_EQ(c.cacheChannelShape, std::vector<int64_t>({1, 24, 56, 1024})); }},
        {R"({"prompt_dictionary": {"en": 1, "xx": "2"}})",
         [](auto& c) { EXPECT_EQ(c.promptDictionary, (std::map<std::string, int64_t>{{"auto", 101}})); }},
        {R"({"prompt_dictionary": {}, "default_prompt_id": 5})",
         [](auto& c) { EXPECT_TRUE(c.promptDictionary.empty()); EXPECT_EQ(c.promptId("en"), 5); }},
        {R"({"lang_tag_token_ids": [5, 5, 7]})", [](auto& c) { EXPECT_EQ(c.langTagTokenIds, (std::set<int64_t>{5, 7})); }},
        {R"({"unknown": true, "chunk_ms": null})", [](auto& c) { EXPECT_EQ(c.chunkMs, 1120); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JsonFile f;
        c.check(NemotronMultilingualStreamingConfig::load(f.write(c.json)));
    }
    JsonFile f;
    const auto en = NemotronStreamingConfig::load(f.write(R"({"chunk_mel_frames": 56, "vocab_size": 2000})"));
    EXPECT_EQ(en.chunkMs, 1120);
    EXPECT_EQ(en.totalMelFrames, 121);
    EXPECT_EQ(en.blankIdx, 1024);
}

TEST(MultilingualConfig, MalformedFilesFailWithTheirOwnErrors) {
    JsonFile f;
    try {
        NemotronMultilingualStreamingConfig::load(f.write("[1, 2]"));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "Invalid multilingual metadata.json format");
    }
    try {
        NemotronStreamingConfig::load(f.write("[1, 2]"));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "Invalid metadata.json format");
    }
    EXPECT_THROW(NemotronMultilingualStreamingConfig::load(f.write(R"({"chunk_mel_frames": 5)")), nlohmann::json::parse_error);
    EXPECT_THROW(NemotronMultilingualStreamingConfig::load(f.dir / "missing.json"), fs::filesystem_error);
}

TEST(MultilingualConfig, ValidationRefusesValuesTheRecognizerCannotRunWith) {
    const std::vector<std::string> refused{
        R"({"chunk_mel_frames": 0})",        R"({"chunk_mel_frames": -56})",   R"({"mel_features": 0})",
        R"({"total_mel_frames": 0})",        R"({"encoder_dim": 0})",          R"({"decoder_layers": 0})",
        R"({"decoder_hidden": -1})",         R"({"total_mel_frames": 5, "pre_encode_cache": 9})",
        R"({"cache_channel_shape": []})",    R"({"cache_time_shape": [1, 0, 2]})",
        R"({"blank_idx": 4294967296})",      R"({"default_prompt_id": -2147483649})",
        R"({"prompt_dictionary": {"en": 3000000000}})", R"({"lang_tag_token_ids": [1, 9999999999]})"};
    for (const auto& json : refused) {
        SCOPED_TRACE(json);
        JsonFile f;
        const auto config = NemotronMultilingualStreamingConfig::load(f.write(json));  // type-checked only
        try {
            config.validate();
            FAIL() << "accepted";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.payload(), "Invalid multilingual metadata.json format");
        }
    }
    EXPECT_NO_THROW(NemotronMultilingualStreamingConfig().validate());
}

TEST(MultilingualConfig, PromptIdResolvesExactUnderscoreRegionAndLanguage) {
    NemotronMultilingualStreamingConfig c;
    c.defaultPromptId = 99;
    c.promptDictionary = {{"en", 1}, {"de-DE", 2}, {"auto", 3}};
    EXPECT_EQ(c.promptId("en_US"), 1);
    EXPECT_EQ(c.promptId("DE_de"), 2);
    EXPECT_EQ(c.promptId("fr"), 99);
    EXPECT_EQ(c.promptId(std::nullopt), 99);
    EXPECT_EQ(c.promptId(""), 99);
    EXPECT_EQ(c.promptId("auto"), 3);
    EXPECT_EQ(c.promptId("-en"), 1);
    EXPECT_EQ(c.promptId("en-us-x"), 1);
}

TEST(MultilingualConfig, ChunkSizesOfTheEnglishModel) {
    EXPECT_FALSE(nemotronChunkSize(1000));
    EXPECT_EQ(folderName(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(rawValue(*nemotronChunkSize(2240)), 2240);
}

struct TokenizerFixture : ::testing::Test {
    quill::testing::TempDir dir{"wt-multiling-tok-"};
    std::unique_ptr<NemotronMultilingualTokenizer> make(std::set<int64_t> tags = {5, 6}) {
        std::ofstream(dir / "tokenizer.json")
            << R"({"5": "<en>", "6": "<de>", "10": "\u2581Hello", "11": "\u2581world", "12": "!", "13": "\u2581",
                   "20": "en", "21": "<>"})";
        return std::make_unique<NemotronMultilingualTokenizer>(dir / "tokenizer.json", tags);
    }
};

TEST_F(TokenizerFixture, DecodesTextAndTheFirstLanguageTag) {
    auto t = make();
    using D = NemotronMultilingualDecoded;
    EXPECT_EQ(t->decode({5, 10, 11, 12}), (D{"Hello world!", "en"}));
    EXPECT_EQ(t->decode({10, 6, 11, 5}), (D{"Hello world", "de"}));
    EXPECT_EQ(t->decode({}), (D{"", std::nullopt}));
    EXPECT_EQ(t->decode({5}), (D{"", "en"}));
    EXPECT_EQ(t->decode({10, 999, 11}), (D{"Hello world", std::nullopt}));
    EXPECT_EQ(t->decode({10, 13, 11}), (D{"Hello world", std::nullopt}));
    EXPECT_EQ(t->decode({13, 10}), (D{"Hello", std::nullopt}));
    auto withMissingTag = make({5, 6, 7, 20, 21});
    EXPECT_EQ(withMissingTag->decode({7, 6}).detectedLanguage, "de");
    EXPECT_EQ(withMissingTag->decode({20}).detectedLanguage, "en");
    EXPECT_EQ(withMissingTag->decode({21}).detectedLanguage, "");
}

TEST_F(TokenizerFixture, FindsTagsOnlyByTheirExactPiece) {
    auto t = make();
    EXPECT_EQ(t->languageTagTokenId("en"), 5);
    EXPECT_FALSE(t->languageTagTokenId("EN").has_value());
    EXPECT_FALSE(t->languageTagTokenId("en-US").has_value());
    EXPECT_FALSE(t->piece(999).has_value());
    EXPECT_EQ(stripLanguageTagBrackets("<zh-Hant>"), "zh-Hant");
    EXPECT_EQ(stripLanguageTagBrackets("<"), "<");
    EXPECT_EQ(stripLanguageTagBrackets("<en"), "<en");
    EXPECT_EQ(stripLanguageTagBrackets("en>"), "en>");
}

TEST(MultilingualMel, ShapesAndSilence) {
    NemotronMelExtractor mel(128);
    for (auto [samples, frames] : std::vector<std::pair<int, int64_t>>{{17920, 113}, {160, 2}, {1, 1}, {0, 1}}) {
        std::vector<float> audio(size_t(samples), 0.0f);
        auto out = mel.extract(audio);
        EXPECT_EQ(out->shape(), std::vector<int64_t>({1, 128, frames})) << samples;
        if (samples == 0) {
            for (float v : out->toFloats()) EXPECT_EQ(v, 0.0f);
        } else {
            for (float v : out->toFloats()) EXPECT_NEAR(v, -16.635532f, 1e-4f);
        }
    }
}

TEST(MultilingualMel, TransposesTheSpectrogramAndKeepsNoState) {
    std::vector<float> audio(3200);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * float(std::sin(0.3 * double(i)));
    NemotronMelExtractor mel(128);
    auto a = mel.extract(audio), b = mel.extract(audio);
    EXPECT_EQ(a->toFloats(), b->toFloats());
    AudioMelSpectrogram reference(16000, 128, 512, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false,
                                  0.97f, std::ldexp(1.0f, -24));
    auto flat = reference.computeFlat(audio);
    const int64_t T = a->shape()[2];
    for (int64_t t : {int64_t(0), int64_t(7), T - 1})
        for (int64_t m : {0, 40, 127}) EXPECT_EQ(a->value({0, m, t}), flat.features[size_t(t * 128 + m)]);
}


// A [1, 3, 4] array stored transposed (strides of a [1, 4, 3] layout), values 100 c + t.
std::shared_ptr<MLMultiArray> transposedMel(MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto storage = std::make_shared<std::vector<uint32_t>>(12);
    auto array = std::make_shared<MLMultiArray>(storage->data(), std::vector<int64_t>{1, 3, 4}, type,
                                                std::vector<int64_t>{12, 1, 3}, [storage](void*) {});
    for (int64_t c = 0; c < 3; ++c)
        for (int64_t t = 0; t < 4; ++t) {
            const int64_t offset = c + t * 3;
            const float v = float(100 * c + t);
            if (type == MLMultiArrayDataType::float16)
                reinterpret_cast<uint16_t*>(storage->data())[offset] = quill::ml::floatToHalf(v);
            else
                reinterpret_cast<float*>(storage->data())[offset] = v;
        }
    return array;
}

TEST(MultilingualArrays, MelInputAndCacheOnStridedSources) {
    namespace MA = MultilingualArrays;
    auto mel = transposedMel();
    auto noCache = MA::makeEncoderMelInput(nullptr, *mel, 6, 3, 2);
    EXPECT_EQ(noCache->shape(), std::vector<int64_t>({1, 3, 6}));
    EXPECT_EQ(noCache->value({0, 1, 0}), 0);
    EXPECT_EQ(noCache->value({0, 1, 2}), 100);
    EXPECT_EQ(noCache->value({0, 2, 5}), 203);
    auto shortInput = MA::makeEncoderMelInput(nullptr, *mel, 4, 3, 2);  // only 2 of 4 chunk frames fit
    EXPECT_EQ(shortInput->value({0, 2, 3}), 201);
    auto cache = MA::makeMelCache(*mel, 3, 2);
    EXPECT_EQ(cache->shape(), std::vector<int64_t>({1, 3, 2}));
    EXPECT_EQ(cache->value({0, 1, 0}), 102);
    EXPECT_EQ(cache->value({0, 1, 1}), 103);
    EXPECT_EQ(MA::makeMelCache(*mel, 3, 9)->shape(), std::vector<int64_t>({1, 3, 4}));
    auto withCache = MA::makeEncoderMelInput(cache.get(), *mel, 7, 3, 2);
    EXPECT_EQ(withCache->value({0, 2, 1}), 203);
    EXPECT_EQ(withCache->value({0, 2, 2}), 200);
    EXPECT_EQ(withCache->value({0, 2, 6}), 0);
}

TEST(MultilingualArrays, FrameCopiesReadStridesAndWidenHalfPrecision) {
    namespace MA = MultilingualArrays;
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        auto source = transposedMel(type);
        auto frame = MA::makeEncoderFrameChannelMajor(*source, 3);
        EXPECT_EQ(frame->toFloats(), std::vector<float>({3, 103, 203}));
        EXPECT_EQ(MA::makeFirstFrameChannelMajor(*source)->toFloats(), std::vector<float>({0, 100, 200}));
        auto destination = MLMultiArray::make({1, 1, 5}, MLMultiArrayDataType::float32);
        destination->setValue(4, 7);
        MA::copyEncoderFrameTimeMajor(*destination, *source, 1);  // D = dimension 2 = 4
        EXPECT_EQ(destination->toFloats(), std::vector<float>({100, 101, 102, 103, 7}));
        EXPECT_EQ(MA::makeEncoderFrameTimeMajor(*source, 2)->toFloats(), std::vector<float>({200, 201, 202, 203}));
    }
}

TEST(MultilingualArrays, FirstMaximumAndItsEdgeCases) {
    namespace MA = MultilingualArrays;
    auto f32 = MLMultiArray::fromFloats({1, 5, 5, 2}, {4});
    EXPECT_EQ(MA::firstMaxIndex(*f32, 0, 4, 1, 99), 1);
    auto ninf = MLMultiArray::fromFloats({-INFINITY, -INFINITY}, {2}, MLMultiArrayDataType::float16);
    EXPECT_EQ(MA::firstMaxIndex(*ninf, 0, 2, 1, 99), 99);
    auto strided = MLMultiArray::fromFloats({0, 9, 3, 9, 4, 9}, {6}, MLMultiArrayDataType::float16);
    EXPECT_EQ(MA::firstMaxIndex(*strided, 0, 3, 2, 99), 2);
    EXPECT_EQ(MA::shortestFloatText(12.0f), "12.0");
    EXPECT_EQ(MA::shortestFloatText(0.1f), "0.1");
    EXPECT_EQ(MA::shortestFloatText(-6.5f), "-6.5");
    EXPECT_FLOAT_EQ(MA::rootMeanSquare(std::vector<float>{3, -3, 3, -3}), 3.0f);
}

// Bias over the vocabulary of the spec's example.
std::map<int64_t, std::string> examplePieces() {
    return {{1, "\u2581new"}, {2, "\u2581ne"}, {3, "\u2581n"}, {4, "\u2581york"}, {5, "\u2581yo"},
            {6, "\u2581y"},   {7, "<en>"},     {8, "\u2581a"}, {9, "b"},          {10, "\u5317"}};
}
std::map<int64_t, float> asMap(const std::vector<NemotronVocabularyBias::Candidate>& list) {
    std::map<int64_t, float> m;
    for (auto c : list) m[c.tokenId] = c.boost;
    return m;
}

TEST(MultilingualBias, TermsBecomeStartAndContinuationCandidates) {
    auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("New  York")}, examplePieces());
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->entries()[0].pieceForm, U"\u2581new\u2581york");
    EXPECT_EQ(asMap(bias->currentCandidates()), (std::map<int64_t, float>{{1, 4.5f}, {2, 4.5f}}));
    bias->observe(1);
    EXPECT_EQ(asMap(bias->currentCandidates()),
              (std::map<int64_t, float>{{1, 4.5f}, {2, 4.5f}, {4, 4.5f}, {5, 4.5f}, {6, 4.5f}}));
    const auto before = bias->currentCandidates();
    bias->observe(7);  // a tag has no piece: nothing changes
    EXPECT_EQ(bias->currentCandidates(), before);
    bias->reset();
    EXPECT_TRUE(bias->tail().empty());
    EXPECT_EQ(asMap(bias->currentCandidates()).size(), 2u);
}

TEST(MultilingualBias, WeightsLengthsAndTheTailCap) {
    struct Case {
        CustomVocabularyTerm term;
        std::optional<float> boost;  // none: no bias at all
    };
    const std::vector<Case> cases{
        {CustomVocabularyTerm("New York", 2.0f), 2.0f},
        {CustomVocabularyTerm("New York", 10.0f), 4.5f},
        {CustomVocabularyTerm("New York", 0.0f), std::nullopt},
        {CustomVocabularyTerm("New York", -1.0f), std::nullopt},
        {CustomVocabularyTerm("ab"), std::nullopt},
        {CustomVocabularyTerm("a b c"), 4.5f},
        {CustomVocabularyTerm("\u5317\u4eac"), 4.5f},
        {CustomVocabularyTerm("\u5317"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term.text);
        auto bias = NemotronVocabularyBias::make({c.term}, examplePieces());
        ASSERT_EQ(bool(bias), c.boost.has_value());
        if (bias) {
            EXPECT_EQ(bias->entries()[0].boost, *c.boost);
        }
    }
    EXPECT_EQ(NemotronVocabularyBias::pieceFormScalars("\u5317\u4eac Tower"), U"\u5317\u4eactower");
    auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("abcdefghijklmnopqrs")}, {{1, "xyz"}});
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->tailCap(), 20u);  // word mark + 19 letters
    for (int i = 0; i < 10; ++i) bias->observe(1);
    EXPECT_EQ(bias->tail().size(), 20u);
}

TEST(MultilingualEnvironmentSwitches, ParsingOfEachKey) {
    using namespace MultilingualEnvironment;
    auto env = [](std::map<std::string, std::string> table) -> Environment {
        return [table](const std::string& key) -> std::optional<std::string> {
            auto it = table.find(key);
            return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    for (auto [value, expected] : std::vector<std::pair<std::string, float>>{
             {"0", 0}, {"1", 0}, {"1.0", 0}, {"-0.1", 0}, {" 0.01", 0}, {"0.01x", 0}, {"nan", 0}, {"0.01", 0.01f}, {"1e-2", 0.01f}})
        EXPECT_FLOAT_EQ(vadRmsThresholdFromEnvironment(env({{"BROOKSOUND_VAD_RMS_THRESHOLD", value}})), expected) << value;
    EXPECT_EQ(vadRmsThresholdFromEnvironment(env({})), 0);
    for (auto [value, expected] : std::vector<std::pair<std::string, int64_t>>{
             {"0", 2}, {"-3", 2}, {"ab", 2}, {"", 2}, {"+3", 3}, {"1", 1}})
        EXPECT_EQ(vadHangoverChunksFromEnvironment(env({{"BROOKSOUND_VAD_HANGOVER_CHUNKS", value}})), expected) << value;
    for (auto [value, expected] : std::vector<std::pair<std::string, bool>>{
             {"0", true}, {"FALSE", true}, {"No", true}, {"1", false}, {"true", false}, {"yes", false}, {"", false}})
        EXPECT_EQ(blankRescueEnabledFromEnvironment(env({{"BROOKSOUND_DISABLE_BLANK_RESCUE", value}})), expected) << value;
    EXPECT_TRUE(blankRescueEnabledFromEnvironment(env({})));
    EXPECT_FLOAT_EQ(rescueRmsThresholdFromEnvironment(env({})), 0.0025f);
    EXPECT_FLOAT_EQ(rescueRmsThresholdFromEnvironment(env({{"BROOKSOUND_RESCUE_RMS_THRESHOLD", "junk"}})), 0.0025f);
    EXPECT_FLOAT_EQ(rescueRmsThresholdFromEnvironment(env({{"BROOKSOUND_RESCUE_RMS_THRESHOLD", "-1"}})), -1.0f);
    EXPECT_FALSE(ProcessSettings::fromEnvironment(env({{"BROOKSOUND_RESCUE_RMS_THRESHOLD", "0"}})).rescueActive());
    for (auto [value, expected] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"yes", true}, {"0", false}, {"FaLsE", false}, {"", false}})
        EXPECT_EQ(biasLogEnabledFromEnvironment(env({{"BROOKSOUND_BIAS_LOG", value}})), expected) << value;
    EXPECT_TRUE(isExplicitlyDisabledValue("No"));
    EXPECT_FALSE(isExplicitlyDisabledValue(""));
    EXPECT_FALSE(isExplicitlyDisabledValue(std::nullopt));
}

TEST(MultilingualEnvironmentSwitches, ComputeUnitOverrides) {
    using namespace MultilingualEnvironment;
    const AppLogger logger("NemotronMultilingualStreaming");
    quill::ml::MLModelConfiguration base;
    base.computeUnits = quill::ml::MLComputeUnits::all;
    base.allowLowPrecisionAccumulationOnGPU = true;
    auto with = [](std::string value) -> Environment {
        return [value](const std::string& key) -> std::optional<std::string> {
            if (key == "BROOKSOUND_ENCODER_CU") return value;
            return std::nullopt;
        };
    };
    EXPECT_EQ(computeUnitsFromEnvironment("BROOKSOUND_ENCODER_CU", base, logger, with("CPU_ONLY")).computeUnits,
              quill::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(computeUnitsFromEnvironment("BROOKSOUND_ENCODER_CU", base, logger, with("cpu")).computeUnits,
              quill::ml::MLComputeUnits::cpuOnly);
    const auto all = computeUnitsFromEnvironment("BROOKSOUND_ENCODER_CU", base, logger, with("all"));
    EXPECT_EQ(all.computeUnits, quill::ml::MLComputeUnits::all);
    EXPECT_FALSE(all.allowLowPrecisionAccumulationOnGPU);  // a fresh configuration
    EXPECT_TRUE(computeUnitsFromEnvironment("BROOKSOUND_ENCODER_CU", base, logger, with("GPU")).allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(computeUnitsFromEnvironment("BROOKSOUND_DECODER_CU", base, logger, with("CPU")).allowLowPrecisionAccumulationOnGPU);
}

TEST(MultilingualResults, TerminalPunctuation) {
    using M = StreamingNemotronMultilingualAsrManager;
    EXPECT_EQ(M::appendingTerminalPunctuation("hello world", "en"), "Hello world.");
    EXPECT_EQ(M::appendingTerminalPunctuation("is it?", "en"), "Is it?");
    EXPECT_EQ(M::appendingTerminalPunctuation("\u5317\u4eac", "zh-CN"), "\u5317\u4eac\u3002");
    EXPECT_EQ(M::appendingTerminalPunctuation("wait\u2026", std::nullopt), "Wait\u2026");
    EXPECT_EQ(M::appendingTerminalPunctuation("   ", "en"), "   ");
    EXPECT_EQ(M::appendingTerminalPunctuation("  \u00e9t\u00e9 ", "fr"), "\u00c9t\u00e9.");
    EXPECT_TRUE(M::hasLexicalContent("a"));
    EXPECT_TRUE(M::hasLexicalContent("7"));
    EXPECT_FALSE(M::hasLexicalContent("\u2581!"));
}

}  // namespace
