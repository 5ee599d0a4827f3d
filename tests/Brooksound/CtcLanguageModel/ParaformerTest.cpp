#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <fstream>
#include <mutex>
#include <numbers>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Paraformer/ParaformerManager.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "../Models/FakeHub.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "TinyRecognizerFamilies.hpp"

namespace {

using namespace brooksound;
namespace fs = std::filesystem;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using Row = ParaformerManager::Row;
const std::string kMark = "\xE2\x96\x81";

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

// Tones 0-3 name ids 3-6.
ctclmtest::TinyParaformerOptions defaultOptions() {
    ctclmtest::TinyParaformerOptions o;
    o.tokenIds = {3, 4, 5, 6};
    return o;
}

void writeVocabulary(const fs::path& folder, const std::string& json) {
    std::ofstream(folder / "vocab.json") << json;
}

const char* kVocabulary = R"(["<blank>", "<s>", "</s>", "你", "好", "▁hi", "▁yo"])";


class ParaformerTest : public ::testing::Test {
protected:
    std::shared_ptr<ParaformerManager> manager(const ctclmtest::TinyParaformerOptions& options = defaultOptions(),
                                               const char* vocabulary = kVocabulary) {
        const fs::path folder = dir_ / ("family" + std::to_string(families_++));
        ctclmtest::writeTinyParaformer(folder, options);
        writeVocabulary(folder, vocabulary);
        auto m = std::make_shared<ParaformerManager>(ParaformerModels::load(folder, ParaformerPrecision::fp16));
        m->setPredictionObserverForTesting(seen_.observer());
        return m;
    }
    std::string transcribe(ParaformerManager& m, std::vector<float> samples) {
        return run([&]() -> asio::awaitable<std::string> { co_return co_await m.transcribe(samples); });
    }

    quill::testing::TempDir dir_{"ctclm-paraformer-"};
    int families_ = 0;
    ctclmtest::SeenInputs seen_;
};

TEST_F(ParaformerTest, TranscribesToneWordsAsTheirTokens) {
    auto m = manager();
    EXPECT_EQ(transcribe(*m, ctclmtest::toneWords({2, 0, 1, 3, 1})), "hi你好 yo好");
    EXPECT_EQ(seen_.count("decoder"), 1u);
    EXPECT_EQ(seen_.scalars["decoder.tn"], 5);
}

TEST_F(ParaformerTest, EncoderInputIsPaddedToItsBucketAndLongAudioIsCut) {
    auto m = manager();
    // No frames still take the smallest bucket (the tiny preprocessor cannot give zero frames).
    EXPECT_EQ(ParaformerConfig::bucketFrames(0), 128);
    EXPECT_EQ(ParaformerConfig::bucketFrames(1024), 1024);
    EXPECT_EQ(ParaformerConfig::bucketFrames(1801), 1800);
    struct Case {
        int frames;
        int64_t bucket, length;
        bool warns;
    };
    for (const Case c : {Case{1, 128, 1, false}, Case{128, 128, 128, false}, Case{129, 256, 129, false},
                         Case{512, 512, 512, false}, Case{513, 512, 512, true}}) {
        SCOPED_TRACE(c.frames);
        // A word at the start (when there is room) so the decoder runs too.
        std::vector<float> clip = c.frames >= 4 ? ctclmtest::toneWords({1}, 2, 0, 0) : std::vector<float>();
        clip.resize(size_t(c.frames * ctclmtest::kFrameSamples), 0.0f);
        quill::testing::LogCapture logs;
        const std::string text = transcribe(*m, clip);
        EXPECT_EQ(text, c.frames >= 4 ? "好" : "");
        EXPECT_EQ(seen_.shapes["encoder.speech"], (std::vector<int64_t>{1, c.bucket, 560}));
        EXPECT_EQ(seen_.scalars["encoder.speech_lengths"], c.length);
        if (c.frames >= 4) {
            EXPECT_EQ(seen_.scalars["decoder.elen"], c.length);
        }
        const auto warnings = logs.lines("ParaformerManager");
        if (c.warns) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "audio too long (513 frames); truncating to 512");
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST(ParaformerCifTest, IntegrateAndFireCases) {
    const Row h0{1.0f, 0.0f}, h1{0.0f, 1.0f};
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<float> weights;
        std::vector<Row> expected;
    };
    const Case cases[] = {
        {"0.6, 0.6: one token, remainder and tail stay below one", {h0, h1}, {0.6f, 0.6f}, {{0.6f, 0.4f}}},
        {"0.3, 0.3: fires on the tail", {h0, h1}, {0.3f, 0.3f}, {{0.3f, 0.3f}}},
        {"0.5, 0.5: fires at exactly one", {h0, h1}, {0.5f, 0.5f}, {{0.5f, 0.5f}}},
        {"a heavy frame fires once; its remainder fires with the tail", {h0, h1}, {1.6f, 0.0f}, {{1.0f, 0.0f}, {0.6f, 0.0f}}},
        {"no rows", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = ParaformerManager::integrateAndFire(c.rows, c.weights);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i].size(), c.expected[i].size());
            for (size_t d = 0; d < out[i].size(); ++d) EXPECT_NEAR(out[i][d], c.expected[i][d], 1e-6f);
        }
    }
}

TEST_F(ParaformerTest, NothingFiredGivesEmptyTextWithoutADecoderPass) {
    auto m = manager();
    EXPECT_EQ(transcribe(*m, std::vector<float>(20 * 960, 0.0f)), "");
    EXPECT_EQ(seen_.count("encoder"), 1u);
    EXPECT_EQ(seen_.count("cifAlphas"), 1u);
    EXPECT_EQ(seen_.count("decoder"), 0u);
}

TEST_F(ParaformerTest, OnlyTheFirst128TokensAreDecoded) {
    auto m = manager();
    std::vector<int> tones;
    for (int i = 0; i < 200; ++i) tones.push_back(i % 2);  // 400 frames, a token every two
    const std::string text = transcribe(*m, ctclmtest::toneWords(tones, 2, 0, 0));
    EXPECT_EQ(seen_.scalars["decoder.tn"], 128);
    EXPECT_EQ(seen_.shapes["decoder.ac"], (std::vector<int64_t>{1, 128, 512}));
    EXPECT_EQ(seen_.shapes["decoder.enc"], (std::vector<int64_t>{1, 512, 512}));
    std::string expected;
    for (int i = 0; i < 128; ++i) expected += i % 2 ? "好" : "你";
    EXPECT_EQ(text, expected);
}


TEST(ParaformerDecodeTest, TokensToTextCases) {
    ParaformerModels models;
    models.vocabulary = {{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, kMark + "hello"}, {4, kMark + "world"},
                         {5, "你"},     {6, "好"},   {7, "ab@@"},  {8, "cd"}};
    const ParaformerManager m(models);
    struct Case {
        std::vector<int> ids;
        const char* text;
    };
    const Case cases[] = {
        {{0, 1, 2, 9, 11}, ""},               // reserved ids and ids without a piece
        {{3, 4}, "hello world"},              // word marks: one space between, none leading
        {{5, 6}, "你好"},
        {{7, 8}, "ab@@cd"},                   // "@@" is left to the timestamped output
        {{1, 5, 2, 0, 6, 12}, "你好"},
    };
    for (const auto& c : cases)
        for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
            SCOPED_TRACE(c.text);
            const auto logits = ctclmtest::peakedLogits(c.ids, 13, type);
            EXPECT_EQ(m.decodeTokens(*logits, int64_t(c.ids.size())), c.text);
        }
    // Only the first `count` rows are read.
    EXPECT_EQ(m.decodeTokens(*ctclmtest::peakedLogits({5, 6, 3}, 13, MLMultiArrayDataType::float32), 2), "你好");
}

TEST_F(ParaformerTest, OutputsSmallerThanTheContractAreRejectedByName) {
    struct Case {
        const char* name;
        void (*tweak)(ctclmtest::TinyParaformerOptions&);
        const char* mentions;
    };
    const Case cases[] = {
        {"encoder", [](ctclmtest::TinyParaformerOptions& o) { o.shortEncoderOutput = true; }, "`enc_out` of shape [1, 1, 512]"},
        {"alphas", [](ctclmtest::TinyParaformerOptions& o) { o.shortAlphas = true; }, "`alphas` of shape [1, 1]"},
        {"logits", [](ctclmtest::TinyParaformerOptions& o) { o.shortLogits = true; }, "`logits` of shape [1, 1, 16]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = defaultOptions();
        c.tweak(options);
        auto m = manager(options);
        try {
            transcribe(*m, ctclmtest::toneWords({0, 1, 2}));
            FAIL() << "expected ASRError";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

// ---- Token timestamps.

// 10 ms loudness frames of constant level (each frame's RMS is its level exactly).
std::vector<float> levels(const std::vector<float>& perFrame) {
    std::vector<float> out;
    for (float v : perFrame) out.insert(out.end(), 160, v);
    return out;
}

// 100 frames of background 0.01 with 0.045 at the given frames: after the 3-frame average a burst of
// 2 frames stays a 2-frame stretch above the threshold (2.5 x 0.01), a burst of 3 frames a 3-frame one.
std::vector<float> bursts(std::initializer_list<std::pair<int, int>> spans) {
    std::vector<float> frames(100, 0.01f);
    for (auto [from, count] : spans)
        for (int f = from; f < from + count; ++f) frames[size_t(f)] = 0.045f;
    return levels(frames);
}

TEST(ParaformerTimestampTest, AlignmentCases) {
    ParaformerModels models;
    models.vocabulary = {{3, "a"}, {4, "b"}, {5, "c"}, {6, "ab@@"}, {7, kMark + "cd"}, {8, kMark}, {9, "x@@"}, {10, ""}};
    const ParaformerManager m(models);
    std::vector<float> toneAt2To30(16000, 0.0f);  // a tone from 20 ms to 300 ms, silence after
    for (size_t i = 320; i < 4800; ++i) toneAt2To30[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    std::vector<float> late(9, 0.0f);
    late.push_back(0.7f);  // fires at sub-steps 28 and 29: the token starts at 0.56 s
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<float> weights;
        std::vector<float> samples;
        std::vector<TimestampedSegment> expected;
    };
    const Case cases[] = {
        // [0.5, 0.5, 0.5, 0.45] fires once; rescaled by 2 / 1.95 it fires at 1 and 3. The loud run
        // (widened by one frame on each side by the average) gives the times.
        {"one frame of 0.5, one piece", {3}, {0.5f}, toneAt2To30, {{0.01, 0.30, "a"}}},
        // Three pieces, four fires as they are (at 1, 2, 4, 5); rescaling would give three. No loudness
        // runs: each token follows the previous one, at least 0.1 s long; the last spans max(typical, 0.4).
        {"P + 1 fires without rescaling", {3, 4, 5}, {0.7f, 0.7f}, std::vector<float>(16000, 0.0f),
         {{0.0, 0.1, "a"}, {0.1, 0.2, "b"}, {0.2, 0.6, "c"}}},
        {"at most 160 samples", {3}, {0.5f}, std::vector<float>(160, 0.0f), {{0.0, 0.01, "a"}}},
        {"a loud stretch of 2 frames is no run", {3}, {0.7f}, bursts({{40, 2}}), {{0.0, 0.6, "a"}}},
        {"a loud stretch of 3 frames is a run", {3}, {0.7f}, bursts({{40, 3}}), {{0.40, 0.42, "a"}}},
        // Runs at frames 40-42 and 70-72 lie equally far from 2 x 56: the earlier one wins.
        {"equal distance picks the earlier run", {3}, late, bursts({{40, 3}, {70, 3}}), {{0.40, 0.42, "a"}}},
        {"@@ joins the next piece without its word mark", {6, 7}, {0.7f, 0.7f}, std::vector<float>(16000, 0.0f),
         {{0.0, 0.5, "abcd"}}},
        {"a lone word mark gives no segment; a last @@ is dropped", {8, 9}, {0.7f, 0.7f}, std::vector<float>(16000, 0.0f),
         {{0.1, 0.5, "x"}}},
        {"reserved, unknown and empty pieces are not tokens", {0, 2, 10, 11}, {0.7f}, std::vector<float>(16000, 0.0f), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logits = ctclmtest::peakedLogits(c.ids, 13, MLMultiArrayDataType::float32);
        const auto segments = m.alignTimestamps(*logits, int64_t(c.ids.size()), c.weights, c.samples);
        ASSERT_EQ(segments.size(), c.expected.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].text, c.expected[i].text);
            EXPECT_NEAR(segments[i].startTime, c.expected[i].startTime, 1e-9);
            EXPECT_NEAR(segments[i].endTime, c.expected[i].endTime, 1e-9);
        }
    }
}

TEST(ParaformerTimestampTest, SupportingFunctions) {
    EXPECT_EQ(ParaformerManager::firePositions({0.5f, 0.5f, 0.5f, 0.45f}, 0.9999f), (std::vector<int64_t>{1}));
    // A frame fires at most once; what it carries over fires at the next one.
    EXPECT_EQ(ParaformerManager::firePositions({2.5f, 0.0f, 0.0f}, 0.9999f), (std::vector<int64_t>{0, 1}));
    // Two or three values are not smoothed; more are averaged over their neighbours.
    EXPECT_EQ(ParaformerManager::movingAverage({1, 2}, 3), (std::vector<float>{1, 2}));
    EXPECT_EQ(ParaformerManager::movingAverage({1, 2, 6}, 3), (std::vector<float>{1, 2, 6}));
    EXPECT_EQ(ParaformerManager::movingAverage({1, 2, 6, 3}, 3), (std::vector<float>{1.5f, 3, 11.0f / 3, 4.5f}));
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 4, 2, 3}, 0.5f), 3.0f);
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 4, 2, 3}, 0.1f), 1.0f);
    const auto energies = ParaformerManager::frameEnergies(levels({0.5f, 0.25f}), 16000, 0.01);
    ASSERT_EQ(energies.size(), 2u);
    EXPECT_NEAR(energies[0], 0.5f, 1e-6f);
    EXPECT_NEAR(energies[1], 0.25f, 1e-6f);
    EXPECT_TRUE(ParaformerManager::frameEnergies(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    EXPECT_EQ(ParaformerManager::frameEnergies(std::vector<float>(479, 1.0f), 16000, 0.01).size(), 2u);  // partial frame dropped
}

TEST_F(ParaformerTest, TimestampsFollowTheToneOnsets) {
    auto m = manager();
    const std::vector<int> tones{2, 0, 1, 3};
    const auto clip = ctclmtest::toneWords(tones, 2, 3, 2);  // words at 120 ms, 420 ms, 720 ms, 1020 ms
    const auto segments = run([&]() -> asio::awaitable<std::vector<TimestampedSegment>> {
        co_return co_await m->transcribeWithTimestamps(clip);
    });
    ASSERT_EQ(segments.size(), 4u);
    const char* texts[] = {"hi", "你", "好", "yo"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].text, texts[i]);
        EXPECT_NEAR(segments[i].startTime, 0.12 + 0.30 * double(i), 0.06);
        EXPECT_GT(segments[i].endTime, segments[i].startTime);
    }
}

// ---- The bundle.

TEST(ParaformerModelsTest, RequiredNamesPerPrecision) {
    EXPECT_EQ(ParaformerModels::requiredModelNames(ParaformerPrecision::fp16),
              (NameSet{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerCifAlphas.mlmodelc",
                       "ParaformerDecoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ParaformerModels::requiredModelNames(ParaformerPrecision::int8),
              (NameSet{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                       "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(paraformerPrecisionFromRaw("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(paraformerPrecisionFromRaw("fp16"), ParaformerPrecision::fp16);
    EXPECT_EQ(paraformerPrecisionFromRaw("fp32"), std::nullopt);
}

TEST(ParaformerModelsTest, VocabularyFileCases) {
    quill::testing::TempDir dir("ctclm-vocab-");
    struct Case {
        const char* json;
        ParaformerVocabulary expected;
    };
    const Case good[] = {
        {R"(["a", "b"])", {{0, "a"}, {1, "b"}}},
        {R"({"5": "x", "+6": "y", "-1": "z", "k": "w"})", {{5, "x"}, {6, "y"}, {-1, "z"}}},
        {R"({"5": "first", "+5": "second"})", {{5, "second"}}},  // the later key wins
        {R"({"+": "a", "1.5": "b", "99999999999999999999": "c", " 3": "d", "7": "e"})", {{7, "e"}}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.json);
        writeVocabulary(dir.path(), c.json);
        EXPECT_EQ(RecognizerUtilities::loadVocabularyFile(dir.path()), c.expected);
    }
    for (const char* bad : {"[1, 2]", R"({"5": 1})", R"("bare")", "not json", "42"}) {
        SCOPED_TRACE(bad);
        writeVocabulary(dir.path(), bad);
        try {
            RecognizerUtilities::loadVocabularyFile(dir.path());
            FAIL() << "expected ASRError";
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
        }
    }
}

TEST(ParaformerModelsTest, CompiledModelsArePreferredAndPackagesAreRefused) {
    quill::testing::TempDir dir("ctclm-pf-load-");
    ctclmtest::writeTinyParaformer(dir.path(), defaultOptions());
    const auto config = quill::ml::MLModelConfiguration{};
    // Both forms: the compiled one loads.
    fs::create_directories(dir / "ParaformerCifAlphas.mlpackage");
    EXPECT_NE(ParaformerModels::loadModel("ParaformerCifAlphas", dir.path(), config), nullptr);
    // Only a package: refused, naming the compiled model that is missing.
    fs::create_directories(dir / "Only.mlpackage");
    try {
        ParaformerModels::loadModel("Only", dir.path(), config);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(std::string(e.what()).find("Only.mlmodelc"), std::string::npos) << e.what();
    }
    try {
        ParaformerModels::loadModel("Missing", dir.path(), config);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Paraformer model not found: Missing");
    }
    // A partial download inside a model folder makes the set incomplete.
    writeVocabulary(dir.path(), kVocabulary);
    EXPECT_TRUE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::fp16));
    std::ofstream(dir / "ParaformerEncoder.mlmodelc" / "weights" / "weight.bin.partial") << "x";
    EXPECT_FALSE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::fp16));
    EXPECT_TRUE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::int8));
}

// ---- Through the hub.


class ParaformerHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        ctclmtest::writeTinyParaformer(published.path(), defaultOptions());
        writeVocabulary(published.path(), kVocabulary);
        ctclmtest::publishFolder(hub, repoRepositoryId(Repo::paraformerLargeZh), published.path());
    }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

    fs::path download(bool force) {
        return run([&]() -> asio::awaitable<fs::path> {
            co_return co_await ParaformerModels::download(ParaformerPrecision::fp16, force, {}, modelsDir.path(), session);
        });
    }
    std::shared_ptr<ParaformerManager> load() {
        return run([&]() -> asio::awaitable<std::shared_ptr<ParaformerManager>> {
            co_return co_await ParaformerManager::load(ParaformerPrecision::fp16, {}, modelsDir.path(), session);
        });
    }

    quill::testing::FakeHub hub;
    quill::testing::TempDir published{"ctclm-pf-hub-"};
    quill::testing::TempDir modelsDir{"ctclm-pf-models-"};
    HubSession session;
};

TEST_F(ParaformerHubTest, DownloadsOnceThenFindsTheCacheAndForceFetchesAgain) {
    const fs::path folder = modelsDir / "paraformer-large-zh";
    quill::testing::LogCapture logs;
    EXPECT_EQ(download(false), folder);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    EXPECT_TRUE(logs.contains("Successfully downloaded Paraformer models"));

    hub.server.clearRequests();
    EXPECT_EQ(download(false), folder);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Paraformer models already present at: " + folder.string()));

    std::ofstream(folder / "stray.bin") << "x";
    EXPECT_EQ(download(true), folder);
    EXPECT_FALSE(fs::exists(folder / "stray.bin"));
    EXPECT_GT(hub.server.requestCount(), 0u);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
}

TEST_F(ParaformerHubTest, LoadRecoversOnceFromABrokenCache) {
    auto first = load();
    const auto twoWords = ctclmtest::toneWords({3, 1});
    EXPECT_EQ(run([&]() -> asio::awaitable<std::string> { co_return co_await first->transcribe(twoWords); }), "yo好");
    // A decoder that no longer parses: the first load fails, the folder is fetched again and the second succeeds.
    const fs::path folder = modelsDir / "paraformer-large-zh";
    std::ofstream(folder / "ParaformerDecoder.mlmodelc" / "model.mil", std::ios::trunc) << "garbage";
    hub.server.clearRequests();
    auto second = load();
    EXPECT_GT(hub.server.requestCount(), 0u);
    EXPECT_NE(ctclmtest::readAll(folder / "ParaformerDecoder.mlmodelc" / "model.mil"), "garbage");
    const auto oneWord = ctclmtest::toneWords({0});
    EXPECT_EQ(run([&]() -> asio::awaitable<std::string> { co_return co_await second->transcribe(oneWord); }), "你");
}

TEST_F(ParaformerHubTest, DownloadedFamilyTranscribesAStereoFileAt44kHz) {
    // Tone words at 44.1 kHz in both channels, each 120 ms long and 300 ms apart, starting at 120 ms.
    const std::vector<int> tones{1, 3, 0, 2};
    const int rate = 44100;
    std::vector<float> channel(size_t(rate * 1.5), 0.0f);
    for (size_t w = 0; w < tones.size(); ++w) {
        const size_t from = size_t((0.12 + 0.30 * double(w)) * rate), to = from + size_t(0.12 * rate);
        for (size_t i = from; i < to; ++i)
            channel[i] = float(0.5 * std::sin(2 * std::numbers::pi * ctclmtest::toneFrequency(tones[w]) * double(i - from) / rate));
    }
    const fs::path wav = published / "words.wav";
    {
        quill::audio::AudioFileWriter writer(wav, {"wav", "pcm_f32le", rate, 2});
        const float* planes[] = {channel.data(), channel.data()};
        writer.writePlanar(planes, channel.size());
        writer.finish();
    }
    auto manager = load();
    EXPECT_EQ(run([&]() -> asio::awaitable<std::string> { co_return co_await manager->transcribeFile(wav); }), "好 yo你 hi");
    const auto segments = run([&]() -> asio::awaitable<std::vector<TimestampedSegment>> {
        co_return co_await manager->transcribeFileWithTimestamps(wav);
    });
    ASSERT_EQ(segments.size(), tones.size());
    const char* texts[] = {"好", "yo", "你", "hi"};
    for (size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].text, texts[i]);
        EXPECT_NEAR(segments[i].startTime, 0.12 + 0.30 * double(i), 0.06);
    }
}

} // namespace
