#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/OfflineSortformer.hpp"
#include "Brooksound/Diarization/SortformerDiarizer.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "TinySortformer.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using Precision = ModelNames::Sortformer::ModelPrecision;

namespace {

class SortformerModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
    }
    void TearDown() override {
        ModelHub::setModelLoadFunction({});
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    SortformerModels tiny(TinySortformerOptions options = {}) {
        const fs::path folder = dir.path() / ("m" + std::to_string(count++) + ".mlmodelc");
        writeTinySortformer(folder, options);
        return SortformerModels::load(options.shape, folder, MLComputeUnits::cpuOnly);
    }

    // Publishes a tiny model under its hub path; returns the models root to load into.
    fs::path publish(const std::string& file, bool offline = false) {
        const fs::path source = dir.path() / ("source" + std::to_string(count++));
        if (offline) writeTinyOfflineSortformer(source / file);
        else writeTinySortformer(source / file);
        hub.addFolder(repoRepositoryId(Repo::sortformer), "main", source);
        return dir.path() / "Models";
    }

    quill::testing::TempDir dir{"wt-diar-models-"};
    quill::testing::FakeHub hub;
    HubSession session;
    int count = 0;
};

SortformerModels::MainModelOutput runFirstChunk(const SortformerModels& models) {
    std::vector<float> chunk(size_t(104 * 128), -16.6f);
    for (int64_t f = 0; f < 104; ++f) chunk[size_t(f * 128 + 40)] = float(f % 7);
    return models.runMainModel(chunk, 104, {}, 0, {}, 0);
}

} // namespace

TEST_F(SortformerModelsTest, InputsAreZeroPaddedOrCut) {
    auto models = tiny();
    EXPECT_EQ(models.chunkArray->shape(), (std::vector<int64_t>{1, 112, 128}));
    EXPECT_EQ(models.spkcacheArray->shape(), (std::vector<int64_t>{1, 188, 512}));
    EXPECT_EQ(models.fifoArray->shape(), (std::vector<int64_t>{1, 40, 512}));
    std::vector<float> longChunk(200 * 128, 2.0f), shortFifo(3 * 512, 5.0f), longCache(200 * 512, 7.0f);
    models.runMainModel(longChunk, 112, longCache, 188, shortFifo, 3);
    const auto chunk = models.chunkArray->toFloats(), fifo = models.fifoArray->toFloats(), cache = models.spkcacheArray->toFloats();
    EXPECT_EQ(chunk, std::vector<float>(112 * 128, 2.0f));
    EXPECT_EQ(cache, std::vector<float>(188 * 512, 7.0f));
    EXPECT_EQ(std::count(fifo.begin(), fifo.end(), 5.0f), 3 * 512);
    EXPECT_EQ(std::count(fifo.begin(), fifo.end(), 0.0f), 37 * 512);
    EXPECT_EQ(models.fifoLengthArray->value(0), 3);
    // A shorter call zeroes what the longer one left behind.
    models.runMainModel(std::vector<float>(10 * 128, 1.0f), 10, {}, 0, {}, 0);
    const auto again = models.chunkArray->toFloats();
    EXPECT_EQ(std::count(again.begin(), again.end(), 1.0f), 10 * 128);
    EXPECT_EQ(std::count(again.begin(), again.end(), 0.0f), 102 * 128);
    EXPECT_EQ(models.chunkLengthArray->value(0), 10);
}

TEST_F(SortformerModelsTest, OutputNameFallbacksAndHalfPrecisionEmbeddings) {
    const auto plain = runFirstChunk(tiny());
    EXPECT_EQ(plain.chunkLength, 13);
    EXPECT_EQ(plain.chunkEmbeddings.size(), size_t(14 * 512));
    EXPECT_EQ(plain.predictions.size(), size_t(242 * 4));

    TinySortformerOptions out;
    out.outNamesOnly = true;
    const auto outOnly = runFirstChunk(tiny(out));
    EXPECT_EQ(outOnly.predictions, plain.predictions);
    EXPECT_EQ(outOnly.chunkEmbeddings, plain.chunkEmbeddings);

    TinySortformerOptions empty;
    empty.emptyLengthsOut = true;
    EXPECT_EQ(runFirstChunk(tiny(empty)).chunkLength, 13);

    TinySortformerOptions half;
    half.fp16EmbeddingsOnly = true;
    const auto widened = runFirstChunk(tiny(half));
    ASSERT_EQ(widened.chunkEmbeddings.size(), plain.chunkEmbeddings.size());
    for (size_t i = 0; i < plain.chunkEmbeddings.size(); ++i)
        ASSERT_EQ(widened.chunkEmbeddings[i], quill::ml::halfToFloat(quill::ml::floatToHalf(plain.chunkEmbeddings[i]))) << i;
}

TEST_F(SortformerModelsTest, ComputeUnitsForLargeHalfPrecisionModels) {
    const uint64_t gib = 1073741824ull;
    auto high = SortformerConfig::highContextV2_1();
    quill::testing::LogCapture logs;
    EXPECT_EQ(SortformerModels::defaultComputeUnits(high, 8 * gib), MLComputeUnits::all);
    EXPECT_FALSE(logs.contains("Loading large fp16"));
    EXPECT_EQ(SortformerModels::defaultComputeUnits(high, uint64_t(7.9 * double(gib))), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(logs.contains("Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly"));
    high.precision = Precision::palettized;
    EXPECT_EQ(SortformerModels::defaultComputeUnits(high, 4 * gib), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::defaultComputeUnits(SortformerConfig::fastV2_1(), 4 * gib), MLComputeUnits::all);
    EXPECT_GT(SortformerModels::physicalMemoryBytes(), 0u);
}

TEST_F(SortformerModelsTest, EmbeddedConfigurationMismatchIsLoggedWithBothSets) {
    TinySortformerOptions options;
    options.metadata = {{"chunk_len", "+6"}, {"chunk_left_context", "1"}, {"chunk_right_context", "7"},
                        {"fifo_len", "188"}, {"spkcache_len", "188"}};
    auto models = tiny(options);
    ASSERT_TRUE(models.embeddedConfig());
    EXPECT_EQ(*models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 188, 188}));
    quill::testing::LogCapture logs;
    SortformerDiarizer diarizer;
    diarizer.initialize(std::move(models));
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(logs.contains(
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces incorrect and much "
        "slower diarization (issue #726). diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
        "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188). Construct SortformerDiarizer with the "
        "SortformerConfig matching the model variant."));

    // Matching or unreadable metadata is not reported.
    options.metadata["fifo_len"] = "40";
    quill::testing::LogCapture quiet;
    SortformerDiarizer matching;
    matching.initialize(tiny(options));
    options.metadata["fifo_len"] = "4O";
    auto unreadable = tiny(options);
    EXPECT_FALSE(unreadable.embeddedConfig());
    matching.initialize(std::move(unreadable));
    EXPECT_FALSE(quiet.contains("config mismatch"));
}

TEST_F(SortformerModelsTest, APackageWithoutItsCompiledFolderIsRefused) {
    const fs::path package = dir.path() / "Sortformer_v2.1.mlpackage";
    fs::create_directories(package / "Data");
    for (const auto& path : {package, dir.path() / "Sortformer_v2.1.mlmodelc"}) {
        try {
            SortformerModels::load(SortformerConfig::fastV2_1(), path);
            FAIL() << "loaded " << path;
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.code(), SortformerError::Code::modelLoadFailed);
            EXPECT_NE(std::string(e.what()).find("Sortformer_v2.1.mlmodelc"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(OfflineSortformerModels::load(OfflineSortformerConfig(), package), SortformerError);
}

TEST_F(SortformerModelsTest, ConfigurationsWithoutAVariantAreRefusedBeforeAnyDownload) {
    quill::testing::LogCapture logs;
    const SortformerConfig custom(std::nullopt, Precision::fp16, 6, 1, 7, 40, 188, 31);
    try {
        SortformerModels::loadFromHub(custom, dir.path() / "Models", std::nullopt, nullptr, session);
        FAIL() << "loaded";
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_FALSE(logs.contains("Downloading Sortformer models"));
    EXPECT_TRUE(hub.requestsFor("/").empty());
}

TEST_F(SortformerModelsTest, HubLoadRetriesOnceAfterDeletingOnlyItsOwnCache) {
    const std::string file = "v3/fp16/Sortformer_v2.1.mlmodelc";
    const fs::path root = publish(file);
    fs::create_directories(root / "other-model");
    std::ofstream(root / "other-model" / "keep.bin") << "keep";
    int loads = 0;
    ModelHub::setModelLoadFunction([&](const fs::path& folder, const quill::ml::MLModelConfiguration& configuration) {
        if (loads++ == 0) throw std::runtime_error("damaged model");
        return quill::ml::MLModel::load(folder, configuration);
    });
    quill::testing::LogCapture logs;
    auto models = SortformerModels::loadFromHub(SortformerConfig::fastV2_1(), root, MLComputeUnits::cpuOnly, nullptr, session);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(models.mainModel);
    EXPECT_TRUE(logs.contains("First load failed: "));
    EXPECT_TRUE(logs.contains("Downloading Sortformer models from HuggingFace from bundle: " + file + "..."));
    EXPECT_TRUE(logs.contains("Sortformer models loaded from HuggingFace in "));
    EXPECT_TRUE(fs::exists(root / "other-model" / "keep.bin"));
    EXPECT_TRUE(fs::exists(root / "sortformer" / file / "model.mil"));
    size_t programDownloads = 0;
    for (const auto& r : hub.requestsFor("/resolve/")) programDownloads += r.path.ends_with("model.mil");
    EXPECT_EQ(programDownloads, 2u);
}

TEST_F(SortformerModelsTest, CancelledHubLoadKeepsTheCacheAndSkipsTheDiagnosis) {
    const fs::path root = publish("v3/fp16/Sortformer_v2.1.mlmodelc");
    ModelHub::setModelLoadFunction([](const fs::path&, const quill::ml::MLModelConfiguration&) -> quill::ml::MLModelPtr {
        throw quill::CancellationError();
    });
    quill::testing::LogCapture logs;
    EXPECT_THROW(SortformerModels::loadFromHub(SortformerConfig::fastV2_1(), root, MLComputeUnits::cpuOnly, nullptr, session),
                 quill::CancellationError);
    EXPECT_TRUE(logs.contains("Load cancelled; preserving model cache. "));
    EXPECT_TRUE(fs::exists(root / "sortformer" / "v3/fp16/Sortformer_v2.1.mlmodelc" / "model.mil"));
    EXPECT_FALSE(logs.contains("Deleting cache"));
    EXPECT_FALSE(logs.contains("Load still failing"));
    EXPECT_FALSE(logs.contains("diagnosis"));
}

TEST_F(SortformerModelsTest, OfflineModelThroughTheHub) {
    const std::string file = "v3/fp16/SortformerOffline_v2.1.mlmodelc";
    const fs::path root = publish(file, true);
    quill::testing::LogCapture logs;
    OfflineSortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    diarizer.initialize(MLComputeUnits::cpuOnly, nullptr, root, session);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(logs.contains("Downloading offline Sortformer model: " + file + "..."));
    auto timeline = diarizer.process(Clip().tone(kToneB, 1.0).samples);
    ASSERT_TRUE(timeline->speakers().count(1));
    EXPECT_FALSE(timeline->speakers().count(0));
}
