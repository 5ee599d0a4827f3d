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
#include "TinyParaformerFamily.hpp"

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

// What the manager gave each model, by model and feature: shapes and, for int32 scalars, values.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> models;
    std::map<std::string, std::vector<int64_t>> shapes;
    std::map<std::string, int64_t> scalars;

    ParaformerManager::PredictionObserver observer() {
        return [this](const std::string& model, const quill::ml::MLFeatureProvider& inputs) {
            std::lock_guard lock(mutex);
            models.push_back(model);
            for (const auto& name : inputs.featureNames()) {
                const auto array = inputs.featureValue(name)->multiArrayValue();
                shapes[model + "." + name] = array->shape();
                if (array->dataType() == MLMultiArrayDataType::int32 && array->count() == 1)
                    scalars[model + "." + name] = array->data<int32_t>()[0];
            }
        };
    }
    size_t count(const std::string& model) {
        return size_t(std::count(models.begin(), models.end(), model));
    }
};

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
    Seen seen_;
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

// Logits whose row j peaks at ids[j].
std::shared_ptr<MLMultiArray> peakedLogits(const std::vector<int>& ids, int V, MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, int64_t(ids.size()), V}, type);
    for (size_t j = 0; j < ids.size(); ++j) array->setValue({0, int64_t(j), ids[j]}, 5.0);
    return array;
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
            const auto logits = peakedLogits(c.ids, 13, type);
            EXPECT_EQ(m.decodeTokens(*logits, int64_t(c.ids.size())), c.text);
        }
    // Only the first `count` rows are read.
    EXPECT_EQ(m.decodeTokens(*peakedLogits({5, 6, 3}, 13, MLMultiArrayDataType::float32), 2), "你好");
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
        EXPECT_EQ(paraformer::loadVocabularyFile(dir.path()), c.expected);
    }
    for (const char* bad : {"[1, 2]", R"({"5": 1})", R"("bare")", "not json", "42"}) {
        SCOPED_TRACE(bad);
        writeVocabulary(dir.path(), bad);
        try {
            paraformer::loadVocabularyFile(dir.path());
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

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ParaformerHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        ctclmtest::writeTinyParaformer(published.path(), defaultOptions());
        writeVocabulary(published.path(), kVocabulary);
        const std::string repoId = repoRepositoryId(Repo::paraformerLargeZh);
        for (const auto& entry : fs::recursive_directory_iterator(published.path()))
            if (entry.is_regular_file())
                hub.addFile(repoId, "main", fs::relative(entry.path(), published.path()).generic_string(),
                            readAll(entry.path()), entry.path().filename() == "weight.bin");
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
    EXPECT_NE(readAll(folder / "ParaformerDecoder.mlmodelc" / "model.mil"), "garbage");
    const auto oneWord = ctclmtest::toneWords({0});
    EXPECT_EQ(run([&]() -> asio::awaitable<std::string> { co_return co_await second->transcribe(oneWord); }), "你");
}

} // namespace
