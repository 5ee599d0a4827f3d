#include <gtest/gtest.h>

#include <fstream>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/Nemotron/Nemotron3Models.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "TinyNemotron3.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, size_t count) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << std::string(count, '\0');
}

class Nemotron3ModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
    }
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    // Publishes a repository holding the model of `config` and both weight files.
    void publish(const Nemotron3Config& config) {
        const fs::path source = dir.path() / ("source" + std::to_string(count++));
        writeTinyNemotron3(source, {config});
        hub.addFolder(repoRepositoryId(Repo::nemotron3Diarization), "main", source);
    }
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& r : hub.requestsFor("/resolve/")) out.push_back(r.path);
        return out;
    }

    quill::testing::TempDir dir{"wt-cluster-nemotron-"};
    quill::testing::FakeHub hub;
    HubSession session;
    int count = 0;
    fs::path root() const { return dir.path() / "Models"; }
    fs::path repo() const { return root() / "nemotron-3-diarization"; }
};

} // namespace

TEST_F(Nemotron3ModelsTest, FetchesLoadsAndMarksTheRelease) {
    const auto config = tinyFastConfig(true);
    publish(config);
    auto models = Nemotron3Models::loadFromHub(config, root(), MLComputeUnits::cpuOnly, nullptr, session);
    EXPECT_TRUE(fs::exists(repo() / "split" / config.modelFileName / "coremldata.bin"));
    EXPECT_EQ(readText(repo() / ".brooksound-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_FALSE(fs::exists(repo() / ".brooksound-nemotron3-weights.tmp"));
    ASSERT_TRUE(models.preEncodeProjection);
    EXPECT_EQ(models.preEncodeProjection->size(), size_t(1024 * 512));
    EXPECT_EQ(models.silenceEmbedding.size(), 512u);
    EXPECT_EQ(models.packedArray->shape(), (std::vector<int64_t>{1, 317, 512}));
    EXPECT_EQ(models.attnBiasArray->shape(), (std::vector<int64_t>{1, 1, 1, 317}));
    EXPECT_EQ(models.outputMaskArray->shape(), (std::vector<int64_t>{1, 317, 1}));
    EXPECT_EQ(models.predsBacking->shape(), (std::vector<int64_t>{1, 317, 8}));
    EXPECT_EQ(models.hiresBacking->shape(), (std::vector<int64_t>{1, 2536, 8}));
    EXPECT_FALSE(models.embsBacking);
}

TEST_F(Nemotron3ModelsTest, MarkerWithTrailingBlanksKeepsTheCache) {
    const auto config = tinyFastConfig(false);
    writeTinyNemotron3(repo(), {config});
    std::ofstream(repo() / ".brooksound-nemotron3-weights") << "ga-2026-09-23  \n\n";
    quill::testing::LogCapture log;
    // Nothing is published: a download would fail.
    auto models = Nemotron3Models::loadFromHub(config, root(), MLComputeUnits::cpuOnly, nullptr, session);
    EXPECT_TRUE(fetched().empty());
    EXPECT_FALSE(log.contains("replacing with"));
    EXPECT_EQ(models.embsBacking->shape(), (std::vector<int64_t>{1, 13, 512}));
    EXPECT_EQ(models.chunkArray->shape(), (std::vector<int64_t>{1, 104, 128}));
}

TEST_F(Nemotron3ModelsTest, CacheWithoutMarkerIsReplaced) {
    const auto config = tinyFastConfig(false);
    publish(config);
    writeTinyNemotron3(repo(), {config});
    std::ofstream(repo() / "stale-file") << "old";
    quill::testing::LogCapture log;
    Nemotron3Models::loadFromHub(config, root(), MLComputeUnits::cpuOnly, nullptr, session);
    EXPECT_TRUE(log.contains("Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."));
    EXPECT_FALSE(fs::exists(repo() / "stale-file"));
    EXPECT_FALSE(fetched().empty());
    EXPECT_TRUE(fs::exists(repo() / ".brooksound-nemotron3-weights"));
    // Another release's marker is named in the log.
    std::ofstream(repo() / ".brooksound-nemotron3-weights") << "ga-2025-01-01\n";
    Nemotron3Models::loadFromHub(config, root(), MLComputeUnits::cpuOnly, nullptr, session);
    EXPECT_TRUE(log.contains("Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."));
}

TEST_F(Nemotron3ModelsTest, OnlyTheMissingWeightFileIsFetched) {
    const auto config = tinyFastConfig(false);
    publish(config);
    writeTinyNemotron3(repo(), {config});
    std::ofstream(repo() / ".brooksound-nemotron3-weights") << "ga-2026-09-23\n";
    fs::remove(repo() / "learnable_sil_emb.bin");
    auto models = Nemotron3Models::loadFromHub(config, root(), MLComputeUnits::cpuOnly, nullptr, session);
    const auto paths = fetched();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("learnable_sil_emb.bin"), std::string::npos);
    EXPECT_EQ(models.silenceEmbedding.size(), 512u);
}

TEST_F(Nemotron3ModelsTest, WeightFilesAreChecked) {
    const auto split = tinyFastConfig(true);
    writeTinyNemotron3(repo(), {split});
    const fs::path folder = repo() / "split";
    fs::copy_file(repo() / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin");
    fs::copy_file(repo() / "pre_encode_proj_t.bin", folder / "pre_encode_proj_t.bin");
    EXPECT_NO_THROW(Nemotron3Models::load(split, folder, MLComputeUnits::cpuOnly));

    struct Case {
        const char* file;
        size_t bytes;
        std::string error; // empty: loads
    };
    const std::string splitText = "Failed to load Nemotron 3 diarization model: Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.string();
    const Case cases[] = {
        {"pre_encode_proj_t.bin", 2097148, splitText},
        {"pre_encode_proj_t.bin", 0, splitText},
        {"learnable_sil_emb.bin", 2050, ""},
        {"learnable_sil_emb.bin", 2044, "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.bytes) + " bytes");
        const fs::path keep = dir.path() / "keep.bin";
        fs::copy_file(folder / c.file, keep, fs::copy_options::overwrite_existing);
        writeBytes(folder / c.file, c.bytes);
        if (c.error.empty()) {
            auto models = Nemotron3Models::load(split, folder, MLComputeUnits::cpuOnly);
            EXPECT_EQ(models.silenceEmbedding.size(), 512u);
        } else {
            try {
                Nemotron3Models::load(split, folder, MLComputeUnits::cpuOnly);
                ADD_FAILURE() << "loaded";
            } catch (const Nemotron3Error& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
        fs::copy_file(keep, folder / c.file, fs::copy_options::overwrite_existing);
    }
    fs::remove(folder / "learnable_sil_emb.bin");
    try {
        Nemotron3Models::load(split, folder, MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded";
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " + folder.string());
    }
}

TEST_F(Nemotron3ModelsTest, MissingOrPackageOnlyModelsGiveClearErrors) {
    auto config = tinyFastConfig(false);
    const fs::path folder = dir.path() / "local";
    fs::create_directories(folder);
    try {
        Nemotron3Models::load(config, folder, MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded";
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load Nemotron 3 diarization model: Neither Tiny_fused.mlmodelc nor its .mlpackage found at " +
                                             folder.string());
    }
    writeTinyNemotron3Model(folder / "Tiny_fused.mlpackage", {config});
    try {
        Nemotron3Models::load(config, folder, MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded";
    } catch (const Nemotron3Error& e) {
        EXPECT_NE(std::string(e.what()).find("Tiny_fused.mlmodelc"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("not compiled here"), std::string::npos) << e.what();
    }
}

// ---- one inference step ----

namespace {

Nemotron3Models loadLocal(const fs::path& folder, const Nemotron3Config& config, TinyNemotron3Options options = {}) {
    options.shape = config;
    writeTinyNemotron3(folder, options);
    const fs::path models = folder / config.modelSubdirectory();
    fs::copy_file(folder / "learnable_sil_emb.bin", models / "learnable_sil_emb.bin");
    if (config.splitGraph) fs::copy_file(folder / "pre_encode_proj_t.bin", models / "pre_encode_proj_t.bin");
    return Nemotron3Models::load(config, models, MLComputeUnits::cpuOnly);
}

std::vector<float> rampChunk(int64_t rows) {
    std::vector<float> chunk(size_t(104 * 128), 0.0f);
    for (int64_t i = 0; i < rows * 128; ++i) chunk[size_t(i)] = float(i % 97) * 0.01f - 0.3f;
    return chunk;
}

} // namespace

TEST_F(Nemotron3ModelsTest, OutputChunkLengthRoundsUp) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "fused");
        const auto config = tinyFastConfig(split);
        auto models = loadLocal(dir.path() / (split ? "s" : "f"), config);
        Nemotron3StreamingState state(config);
        for (auto [mel, rows] : {std::pair{101, 13}, {96, 12}, {1, 1}}) {
            auto out = split ? models.runSplit(rampChunk(mel), mel, state, config) : models.runFused(rampChunk(mel), mel, state, config);
            EXPECT_EQ(out.chunkLength, rows);
            EXPECT_EQ(out.predictions.size(), size_t(317 * 8));
            EXPECT_EQ(out.highResPredictions.size(), size_t(2536 * 8));
            EXPECT_EQ(out.chunkEmbeddings.size(), size_t(13 * 512));
        }
    }
}

TEST_F(Nemotron3ModelsTest, SplitGraphPacksProjectsAndMasks) {
    const auto config = tinyFastConfig(true);
    auto models = loadLocal(dir.path() / "s", config);
    Nemotron3StreamingState state(config);
    const auto chunk = rampChunk(101);
    auto out = models.runSplit(chunk, 101, state, config);
    // The mean projection: dimension d of row r is the mean of band d over the row's 8 frames.
    for (int64_t r : {0, 5, 12}) {
        for (int64_t d : {0, 17, 127}) {
            double mean = 0;
            for (int64_t f = 0; f < 8; ++f) mean += chunk[size_t((r * 8 + f) * 128 + d)];
            EXPECT_NEAR(out.chunkEmbeddings[size_t(r * 512 + d)], mean / 8, 1e-4);
            EXPECT_EQ(models.packedArray->value({0, r, d}), double(out.chunkEmbeddings[size_t(r * 512 + d)]));
        }
        EXPECT_EQ(out.chunkEmbeddings[size_t(r * 512 + 300)], 0.0f);
    }
    for (int64_t i = 0; i < 317; ++i) {
        EXPECT_EQ(models.attnBiasArray->value(i), i < 13 ? 0.0 : -30000.0) << i;
        EXPECT_EQ(models.outputMaskArray->value(i), i < 13 ? 1.0 : 0.0) << i;
    }
    EXPECT_EQ(models.packedArray->value({0, 13, 0}), 0.0);

    // With 3 cache rows and 2 FIFO rows the chunk rows follow them.
    state.spkcacheLength = 3;
    state.fifoLength = 2;
    for (int64_t d = 0; d < 512; ++d) {
        state.spkcache[size_t(2 * 512 + d)] = 7.0f;
        state.fifo[size_t(1 * 512 + d)] = 9.0f;
    }
    models.runSplit(chunk, 101, state, config);
    EXPECT_EQ(models.packedArray->value({0, 2, 4}), 7.0);
    EXPECT_EQ(models.packedArray->value({0, 4, 4}), 9.0);
    EXPECT_EQ(models.packedArray->value({0, 5, 0}), double(out.chunkEmbeddings[0]));
    EXPECT_EQ(models.attnBiasArray->value(17), 0.0);
    EXPECT_EQ(models.attnBiasArray->value(18), -30000.0);

    // A fused configuration has no split arrays.
    const auto fused = tinyFastConfig(false);
    auto fusedModels = loadLocal(dir.path() / "f", fused);
    try {
        fusedModels.runSplit(chunk, 101, Nemotron3StreamingState(fused), fused);
        ADD_FAILURE() << "ran";
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
    }
}

TEST_F(Nemotron3ModelsTest, RejectedBackingsAreDroppedOnceAndForAll) {
    const auto config = tinyFastConfig(false);
    auto models = loadLocal(dir.path() / "f", config);
    Nemotron3StreamingState state(config);
    const auto reference = models.runFused(rampChunk(101), 101, state, config);
    models.predictionOptions.outputBackings["speaker_preds"] = MLMultiArray::make({1, 316, 8}, MLMultiArrayDataType::float32);
    quill::testing::LogCapture log;
    auto first = models.runFused(rampChunk(101), 101, state, config);
    EXPECT_EQ(log.count("Output backings rejected ("), 1u);
    EXPECT_TRUE(log.contains("); retrying without them"));
    EXPECT_TRUE(models.predictionOptions.outputBackings.empty());
    auto second = models.runFused(rampChunk(101), 101, state, config);
    EXPECT_EQ(log.count("Output backings rejected ("), 1u);
    EXPECT_EQ(first.predictions, reference.predictions);
    EXPECT_EQ(second.highResPredictions, reference.highResPredictions);
    EXPECT_EQ(second.chunkEmbeddings, reference.chunkEmbeddings);
}

TEST_F(Nemotron3ModelsTest, Float16OutputsAreWidened) {
    const auto config = tinyFastConfig(false);
    auto models = loadLocal(dir.path() / "h", config, {.fp16Outputs = true});
    EXPECT_EQ(models.predsBacking->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(models.embsBacking->dataType(), MLMultiArrayDataType::float32);
    auto out = models.runFused(rampChunk(101), 101, Nemotron3StreamingState(config), config);
    ASSERT_EQ(out.predictions.size(), size_t(317 * 8));
    for (size_t i = 0; i < out.predictions.size(); ++i)
        EXPECT_EQ(out.predictions[i], quill::ml::halfToFloat(quill::ml::floatToHalf(out.predictions[i])));
    // Each model frame's row repeats 8 times in the 10 ms output.
    for (int64_t r : {0, 100, 316})
        for (int64_t u = 0; u < 8; ++u)
            EXPECT_EQ(out.highResPredictions[size_t((r * 8 + u) * 8)], out.predictions[size_t(r * 8)]);
}

TEST(Nemotron3ReadFloatsTest, LayoutsAreReadInRowMajorOrder) {
    struct Case {
        std::vector<int64_t> shape, strides;
        MLMultiArrayDataType type;
    };
    const Case cases[] = {
        {{1, 317, 8}, {317 * 16, 16, 1}, MLMultiArrayDataType::float32},
        {{1, 317, 8}, {317 * 16, 16, 1}, MLMultiArrayDataType::float16},
        {{2, 3, 4}, {12, 4, 1}, MLMultiArrayDataType::float32},
        {{2, 3, 4}, {16, 4, 1}, MLMultiArrayDataType::float32},
        {{3, 4}, {8, 1}, MLMultiArrayDataType::float16},
        {{2, 3}, {1, 2}, MLMultiArrayDataType::float32},
        {{2, 3}, {3, 1}, MLMultiArrayDataType::float64},
        {{5}, {1}, MLMultiArrayDataType::int32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quill::ml::shapeToString(c.shape) + " strides " + quill::ml::shapeToString(c.strides) + " " +
                     quill::ml::dataTypeName(c.type));
        MLMultiArray array(c.shape, c.type, c.strides);
        int64_t count = 1;
        for (auto v : c.shape) count *= v;
        std::vector<float> expected(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            // Exact in every element type.
            expected[size_t(i)] = c.type == MLMultiArrayDataType::int32 ? float(i % 50) - 3.0f : float(i % 50) * 0.25f - 3.0f;
            array.setValue(i, expected[size_t(i)]);
        }
        // Padding holds values that must not leak into the result.
        if (c.strides[c.strides.size() - 1] == 1 && c.shape.size() >= 2 && c.strides[c.shape.size() - 2] > c.shape.back())
            for (int64_t r = 0; r < c.shape[c.shape.size() - 2]; ++r) {
                const int64_t pad = r * c.strides[c.shape.size() - 2] + c.shape.back();
                if (c.type == MLMultiArrayDataType::float32) array.data<float>()[pad] = 999.0f;
            }
        EXPECT_EQ(Nemotron3Models::readFloats(array), expected);
    }
}
