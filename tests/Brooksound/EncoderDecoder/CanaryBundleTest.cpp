#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/EncoderDecoder/CanaryManager.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "../Models/FakeHub.hpp"
#include "TinyEncDecFamily.hpp"

using namespace brooksound;
using namespace encdectest;
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {
constexpr const char* kRepo = "Brookworks/canary-1b-v2-coreml";
} // namespace

TEST(CanaryPrecisionTest, FilesComputeUnitsAndRawValues) {
    struct Case {
        CanaryPrecision precision;
        const char* raw;
        const char* encoder;
        const char* decoder;
        MLComputeUnits units;
    } cases[] = {
        {CanaryPrecision::int4, "int4", "EncoderInt4", "DecoderInt4", MLComputeUnits::cpuAndNeuralEngine},
        {CanaryPrecision::fp16, "fp16", "Encoder", "Decoder", MLComputeUnits::cpuAndNeuralEngine},
        {CanaryPrecision::int8, "int8", "EncoderInt8", "DecoderInt8", MLComputeUnits::cpuOnly},
    };
    ASSERT_EQ(CanaryPrecisions::allCases().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(CanaryPrecisions::allCases()[i], c.precision);
        EXPECT_EQ(CanaryPrecisions::rawValue(c.precision), c.raw);
        EXPECT_EQ(CanaryPrecisions::fromRawValue(c.raw), c.precision);
        EXPECT_EQ(CanaryPrecisions::encoderName(c.precision), c.encoder);
        EXPECT_EQ(CanaryPrecisions::decoderName(c.precision), c.decoder);
        EXPECT_EQ(CanaryPrecisions::computeUnits(c.precision), c.units);
        EXPECT_EQ(ModelNames::Canary::requiredModelNames(c.precision),
                  (NameSet{"Preprocessor.mlmodelc", "Projection.mlmodelc", std::string(c.encoder) + ".mlmodelc",
                           std::string(c.decoder) + ".mlmodelc", "vocab.json"}));
    }
    for (const char* other : {"INT4", "int", "fp32", "", " int8"}) EXPECT_FALSE(CanaryPrecisions::fromRawValue(other)) << other;
}

class CanaryBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        family.successorsA = chain(13, 20, 3);
        family.successorsB = chain(13, 40, 3);
        // The hub repository holds the int4 and int8 files side by side.
        writeCanaryBundle(published / "int4", family, "EncoderInt4", "DecoderInt4");
        writeCanaryBundle(published / "int8", family, "EncoderInt8", "DecoderInt8");
        for (const auto* precision : {"int4", "int8"}) publish(hub, kRepo, "", published / precision);
    }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

    fs::path download(CanaryPrecision precision, bool force) {
        return run([&]() -> asio::awaitable<fs::path> {
            co_return co_await CanaryModels::download(precision, force, {}, models.path(), session);
        });
    }
    fs::path folder() const { return models.path() / "canary-1b-v2"; }
    size_t fileRequests() const { return hub.requestsFor("/resolve/").size(); }

    quill::testing::FakeHub hub;
    quill::testing::TempDir published, models;
    HubSession session;
    CanaryFamily family;
};

TEST_F(CanaryBundleTest, CompleteFolderNeedsNoHubWhileAnotherPrecisionDownloads) {
    quill::testing::LogCapture logs;
    EXPECT_EQ(download(CanaryPrecision::int4, false), folder());
    EXPECT_TRUE(logs.contains("Downloading Canary models (int4) from HuggingFace..."));
    EXPECT_TRUE(logs.contains("Successfully downloaded Canary models"));
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));

    hub.server.clearRequests();
    EXPECT_EQ(download(CanaryPrecision::int4, false), folder());
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Canary models already present at: " + folder().string()));

    download(CanaryPrecision::int8, false);
    EXPECT_GT(hub.requestsFor("DecoderInt8").size(), 0u);
    EXPECT_EQ(hub.requestsFor("/resolve/main/DecoderInt4").size(), 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));

    // The loaded bundle transcribes.
    auto manager = std::make_shared<CanaryManager>(CanaryModels::load(folder(), CanaryPrecision::int8));
    std::vector<float> clip(32000, 0.0f);
    addTone(clip, kToneB, 0, 2);
    auto text = run([&]() -> asio::awaitable<std::string> { co_return co_await manager->transcribe(clip); });
    EXPECT_EQ(text, "w40 w41 w42");
    EXPECT_TRUE(logs.contains("Loaded Canary (encoder/decoder: int8)"));
}

TEST_F(CanaryBundleTest, ForceRemovesTheFolderAndDownloadsAgain) {
    download(CanaryPrecision::int4, true); // no folder yet: no error
    std::ofstream(folder() / "stray.bin") << "x";
    hub.server.clearRequests();
    download(CanaryPrecision::int4, true);
    EXPECT_FALSE(fs::exists(folder() / "stray.bin"));
    EXPECT_GT(hub.requestsFor("DecoderInt4").size(), 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));
}

TEST_F(CanaryBundleTest, AFolderHoldingAPartialFileIsFetchedAgain) {
    download(CanaryPrecision::int4, false);
    const fs::path weight = folder() / "DecoderInt4.mlmodelc" / "weights" / "weight.bin";
    const std::string whole = readAll(weight);
    fs::remove(weight);
    std::ofstream(weight.string() + ".partial", std::ios::binary) << whole.substr(0, whole.size() / 3);
    // Every name is present, but a download was cut short.
    EXPECT_TRUE(fs::exists(folder() / "DecoderInt4.mlmodelc"));
    EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));
    hub.server.clearRequests();
    download(CanaryPrecision::int4, false);
    EXPECT_GT(hub.requestsFor("DecoderInt4.mlmodelc/weights/weight.bin").size(), 0u);
    EXPECT_EQ(readAll(weight), whole);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));
    EXPECT_NO_THROW(CanaryModels::load(folder(), CanaryPrecision::int4));
}

TEST_F(CanaryBundleTest, MissingPackagedAndDamagedModels) {
    download(CanaryPrecision::int4, false);
    try {
        CanaryModels::load(folder(), CanaryPrecision::int8);
        FAIL();
    } catch (const ASRError& e) {
        // The int8 encoder is missing too, but it is loaded after the preprocessor only: the first
        // missing model in load order names itself.
        EXPECT_EQ(e.payload(), "Canary model not found: EncoderInt8");
    }
    fs::copy(folder() / "EncoderInt4.mlmodelc", folder() / "EncoderInt8.mlmodelc", fs::copy_options::recursive);
    try {
        CanaryModels::load(folder(), CanaryPrecision::int8);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        EXPECT_EQ(e.payload(), "Canary model not found: DecoderInt8");
    }
    // Only a source package: packages are not compiled here, and the error says which file is missing.
    fs::create_directories(folder() / "DecoderInt8.mlpackage");
    try {
        CanaryModels::load(folder(), CanaryPrecision::int8);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(e.payload().find((folder() / "DecoderInt8.mlmodelc").string()), std::string::npos) << e.payload();
        EXPECT_NE(e.payload().find("DecoderInt8.mlpackage"), std::string::npos) << e.payload();
    }
    // A complete but damaged model names its file.
    std::ofstream(folder() / "Projection.mlmodelc" / "model.mil") << "not a program";
    try {
        CanaryModels::load(folder(), CanaryPrecision::int4);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(e.payload().find((folder() / "Projection.mlmodelc").string()), std::string::npos) << e.payload();
    }
}

TEST_F(CanaryBundleTest, LoadDownloadsAndBuildsAManager) {
    auto manager = run([&]() -> asio::awaitable<std::shared_ptr<CanaryManager>> {
        co_return co_await CanaryManager::load(CanaryPrecision::int4, {}, models.path(), session);
    });
    EXPECT_EQ(manager->prompt(), CanaryConfig::defaultPrompt);
    EXPECT_EQ(manager->decoderLength(), 128);
    std::vector<float> clip(32000, 0.0f);
    addTone(clip, kToneA, 0, 2);
    auto text = run([&]() -> asio::awaitable<std::string> { co_return co_await manager->transcribe(clip); });
    EXPECT_EQ(text, "w20 w21 w22");
}
