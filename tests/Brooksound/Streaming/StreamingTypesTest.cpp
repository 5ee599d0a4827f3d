#include <fstream>

#include <gtest/gtest.h>

#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingModelVariant.hpp"
#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Brooksound/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Support/TempDir.hpp"
#include "../ASR/TinyAsrFamily.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

TEST(StreamingChunkSizeTest, RowsOfTheThreeSizes) {
    struct Row {
        StreamingChunkSize size;
        std::string name;
        int window, ms, shift, mel, frames, preCache;
        Repo repo;
    };
    const Row rows[] = {
        {StreamingChunkSize::ms160, "160ms", 2560, 160, 1280, 17, 2, 16, Repo::parakeetEou160},
        {StreamingChunkSize::ms320, "320ms", 10080, 630, 5120, 64, 4, 9, Repo::parakeetEou320},
        {StreamingChunkSize::ms1280, "1280ms", 20480, 1280, 20480, 129, 16, 16, Repo::parakeetEou1280},
    };
    for (const auto& r : rows) {
        const auto& g = geometry(r.size);
        EXPECT_EQ(g.name, r.name);
        EXPECT_EQ(g.windowSamples, r.window);
        EXPECT_EQ(g.windowMs, r.ms);
        EXPECT_EQ(g.shiftSamples, r.shift);
        EXPECT_EQ(g.melFrames, r.mel);
        EXPECT_EQ(g.encoderFramesPerChunk, r.frames);
        EXPECT_EQ(g.preCacheFrames, r.preCache);
        EXPECT_EQ(g.repo, r.repo);
    }
}

TEST(LongestCommonSubsequenceTest, AlignsInAscendingOrderWithTheTieRule) {
    auto eq = [](char a, char b) { return a == b; };
    using M = SequenceMatch;
    struct Case {
        std::vector<char> left, right;
        std::vector<M> expected;
    };
    const Case cases[] = {
        {{'a', 'b', 'c', 'd'}, {'b', 'x', 'd'}, {M{1, 0, 1}, M{3, 2, 1}}},
        {{}, {'a'}, {}},
        {{'a'}, {}, {}},
        {{'a', 'b'}, {'c', 'd'}, {}},
        // Equal-length alignments: the walk moves along the right side first, keeping the later left 'a'.
        {{'a', 'a'}, {'a'}, {M{1, 0, 1}}},
        {{'a', 'b', 'a'}, {'b', 'a', 'b'}, {M{1, 0, 1}, M{2, 1, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(longestCommonSubsequenceMatches(c.left, c.right, eq), c.expected);
}

TEST(FlushRemainingAudioTest, EmptyBufferCallsNothing) {
    std::vector<float> samples;
    int calls = 0;
    EXPECT_FALSE(StreamingAsrUtils::flushRemainingAudio(samples, 2560, [&](const std::vector<float>&) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

TEST(FlushRemainingAudioTest, PadsTheTailAndRunsEveryWindowOfALongerBuffer) {
    std::vector<float> samples(100, 1.0f);
    std::vector<std::vector<float>> windows;
    auto record = [&](const std::vector<float>& w) { windows.push_back(w); };
    EXPECT_TRUE(StreamingAsrUtils::flushRemainingAudio(samples, 2560, record));
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_EQ(windows[0].size(), 2560u);
    EXPECT_EQ(std::count(windows[0].begin(), windows[0].end(), 0.0f), 2460);
    EXPECT_TRUE(samples.empty());

    // 6000 samples: two whole windows and a padded third; every sample reaches a window.
    windows.clear();
    samples.resize(6000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i + 1);
    EXPECT_TRUE(StreamingAsrUtils::flushRemainingAudio(samples, 2560, record));
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[1][0], 2561.0f);
    EXPECT_EQ(windows[2][0], 5121.0f);
    EXPECT_EQ(windows[2][879], 6000.0f);
    EXPECT_EQ(windows[2][880], 0.0f);
}

TEST(FlushRemainingAudioTest, AFailingWindowStaysAtTheFront) {
    std::vector<float> samples(6000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i + 1);
    int calls = 0;
    auto failSecond = [&](const std::vector<float>&) {
        if (++calls == 2) throw std::runtime_error("boom");
    };
    EXPECT_THROW(StreamingAsrUtils::flushRemainingAudio(samples, 2560, failSecond), std::runtime_error);
    ASSERT_EQ(samples.size(), 6000u - 2560u);
    EXPECT_EQ(samples.front(), 2561.0f);
}

namespace {
fs::path writeVocab(const quill::testing::TempDir& dir, const std::string& text) {
    const fs::path path = dir / "vocab.json";
    std::ofstream(path) << text;
    return path;
}
}  // namespace

TEST(TokenizerTest, DecodesPiecesIntoText) {
    quill::testing::TempDir dir("wt-streaming-vocab-");
    const Tokenizer tokenizer(writeVocab(dir, R"({"0": "\u2581hello", "1": "\u2581world", "2": "ly", "3": "x\n",
                                                  "4": " \t", "-2": "neg", "word": "w"})"));
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0, 1}, "hello world"},
        {{0, 2}, "helloly"},
        {{7, 99}, ""},
        {{0, 99, 1}, "hello world"},
        {{0, 3}, "hellox\n"},   // a line break is not trimmed
        {{0, 4}, "hello"},      // spaces and tabs are
        {{-2}, "neg"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer.decode(c.ids), c.text);
    EXPECT_EQ(tokenizer.piece(2), "ly");
    EXPECT_EQ(tokenizer.piece(42), std::nullopt);
    EXPECT_EQ(tokenizer.vocab().at("word"), "w");
    EXPECT_EQ(tokenizer.idToToken().size(), 6u);
}

TEST(TokenizerTest, PlainDecimalKeyWinsOverASignedSpelling) {
    quill::testing::TempDir dir("wt-streaming-vocab-");
    EXPECT_EQ(Tokenizer(writeVocab(dir, R"({"+5": "signed", "5": "plain"})")).piece(5), "plain");
    EXPECT_EQ(Tokenizer(writeVocab(dir, R"({"5": "plain", "+5": "signed"})")).piece(5), "plain");
    EXPECT_EQ(Tokenizer(writeVocab(dir, R"({"+5": "signed"})")).piece(5), "signed");
}

TEST(TokenizerTest, ParsesOnlySignedDecimalIds) {
    struct Case {
        std::string key;
        std::optional<int> id;
    };
    const Case cases[] = {{"12", 12}, {"+7", 7}, {"-3", -3}, {"", {}}, {"+", {}}, {" 1", {}}, {"1 ", {}},
                          {"0x1", {}}, {"1.0", {}}, {"99999999999", {}}, {"007", 7}};
    for (const auto& c : cases) EXPECT_EQ(Tokenizer::parseDecimalId(c.key), c.id) << c.key;
}

TEST(TokenizerTest, RefusesFilesThatAreNotAnObjectOfPieces) {
    quill::testing::TempDir dir("wt-streaming-vocab-");
    EXPECT_THROW(Tokenizer(dir / "missing.json"), std::filesystem::filesystem_error);
    EXPECT_THROW(Tokenizer(writeVocab(dir, "{not json")), nlohmann::json::parse_error);
    for (const std::string text : {R"(["a", "b"])", R"("piece")", R"({"1": 5})", R"({"1": "a", "2": null})"})
        EXPECT_THROW(Tokenizer(writeVocab(dir, text)), TokenizerError) << text;
}

TEST(StreamingModelVariantTest, TheElevenRows) {
    using V = StreamingModelVariant;
    using F = StreamingEngineFamily;
    struct Row {
        V variant;
        std::string raw, display;
        F family;
        Repo repo;
    };
    const Row rows[] = {
        {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160},
        {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280},
        {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240},
        {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120},
        {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified, Repo::parakeetUnified},
    };
    ASSERT_EQ(std::size(rows), allStreamingModelVariants.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allStreamingModelVariants[i], r.variant);
        EXPECT_EQ(rawValue(r.variant), r.raw);
        EXPECT_EQ(streamingModelVariant(r.raw), r.variant);
        EXPECT_EQ(displayName(r.variant), r.display);
        EXPECT_EQ(engineFamily(r.variant), r.family);
        EXPECT_EQ(repo(r.variant), r.repo);
        EXPECT_EQ(eouChunkSize(r.variant).has_value(), r.family == F::parakeetEou);
        EXPECT_EQ(nemotronChunkSize(r.variant).has_value(), r.family == F::nemotron);
        if (auto size = nemotronChunkSize(r.variant)) {
            EXPECT_EQ(repo(*size), r.repo);
        }
    }
    EXPECT_EQ(streamingModelVariant("Parakeet-EOU-320ms"), std::nullopt);
    EXPECT_EQ(streamingModelVariant("parakeet-eou"), std::nullopt);
    EXPECT_EQ(eouChunkSize(V::parakeetEou160ms), StreamingChunkSize::ms160);
    EXPECT_EQ(nemotronChunkSize(V::nemotron560ms), NemotronChunkSize::ms560);
    EXPECT_EQ(unifiedConfig(V::parakeetUnified2080ms), UnifiedConfig{});
    EXPECT_EQ(unifiedConfig(V::parakeetUnified1120ms), UnifiedConfig::streaming(70, 7, 7));
    EXPECT_EQ(unifiedConfig(V::parakeetUnified640ms), UnifiedConfig::streaming(70, 7, 1));
    EXPECT_EQ(unifiedConfig(V::parakeetUnified320ms), UnifiedConfig::streaming(70, 2, 2));
    EXPECT_EQ(unifiedConfig(V::parakeetUnifiedOffline15s), std::nullopt);
    EXPECT_EQ(unifiedConfig(V::parakeetEou320ms), std::nullopt);
    for (auto f : {F::parakeetEou, F::nemotron, F::parakeetUnified}) EXPECT_EQ(streamingEngineFamily(rawValue(f)), f);
    EXPECT_EQ(streamingEngineFamily("Nemotron"), std::nullopt);
    EXPECT_EQ(folderName(NemotronChunkSize::ms1120), "nemotron_coreml_1120ms");
    EXPECT_EQ(nemotronChunkSize(560), NemotronChunkSize::ms560);
    EXPECT_EQ(nemotronChunkSize(320), std::nullopt);
}

TEST(StreamingModelVariantTest, MakeManagerBuildsTheUnifiedRecognizers) {
    for (auto [variant, config] : {std::pair{StreamingModelVariant::parakeetUnified2080ms, UnifiedConfig{}},
                                   std::pair{StreamingModelVariant::parakeetUnified1120ms, UnifiedConfig::streaming(70, 7, 7)},
                                   std::pair{StreamingModelVariant::parakeetUnified320ms, UnifiedConfig::streaming(70, 2, 2)},
                                   std::pair{StreamingModelVariant::parakeetUnified640ms, UnifiedConfig::streaming(70, 7, 1)}}) {
        auto streaming = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(makeManager(variant));
        ASSERT_TRUE(streaming);
        EXPECT_EQ(streaming->config(), config);
        EXPECT_EQ(streaming->displayName(), displayName(variant));
    }
    auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(makeManager(StreamingModelVariant::parakeetUnifiedOffline15s));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->config(), UnifiedConfig{});
    EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST(StreamingModelVariantTest, MakeManagerBuildsTheEndOfUtteranceRecognizers) {
    for (auto [variant, size] : {std::pair{StreamingModelVariant::parakeetEou160ms, StreamingChunkSize::ms160},
                                 std::pair{StreamingModelVariant::parakeetEou320ms, StreamingChunkSize::ms320},
                                 std::pair{StreamingModelVariant::parakeetEou1280ms, StreamingChunkSize::ms1280}}) {
        auto manager = makeManager(variant);
        auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(manager);
        ASSERT_TRUE(eou);
        EXPECT_EQ(eou->chunkSize(), size);
        EXPECT_FALSE(eou->debugFeatures());
        EXPECT_EQ(asrtest::await(eou->eouDebounceMs()), 1280);
    }
    // The recognizer names its window, the variant its shift.
    EXPECT_EQ(makeManager(StreamingModelVariant::parakeetEou320ms)->displayName(), "Parakeet EOU 120M (630ms)");
}

TEST(StreamingModelVariantTest, NemotronVariantsMakeTheEnglishStreamingRecognizer) {
    for (auto [variant, size, repo] : {std::tuple{StreamingModelVariant::nemotron2240ms, NemotronChunkSize::ms2240,
                                                  Repo::nemotronStreaming2240},
                                       std::tuple{StreamingModelVariant::nemotron1120ms, NemotronChunkSize::ms1120,
                                                  Repo::nemotronStreaming1120},
                                       std::tuple{StreamingModelVariant::nemotron560ms, NemotronChunkSize::ms560,
                                                  Repo::nemotronStreaming560}}) {
        auto nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(makeManager(variant));
        ASSERT_TRUE(nemotron);
        EXPECT_EQ(nemotron->requestedChunkSize(), size);
        EXPECT_EQ(nemotron->repository(), repo);
        // The geometry comes from the model folder; until then the 2240 ms one.
        EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (2240ms)");
    }
}
