// The enhancement manager: configuration names, whole buffers and files on private streams, loading from a
// folder and from the model hub.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "../Models/FakeHub.hpp"
#include "Brooksound/Enhancement/LocalVqeManager.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Support/TempDir.hpp"
#include "TinyVqeModels.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

using Samples = std::vector<float>;

// Values a 16-bit file holds exactly.
Samples pcm16Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(-12000, 12000);
    Samples out(n);
    for (auto& v : out) v = float(u(rng)) / 32768.0f;
    return out;
}

void writeWav(const Samples& samples, const fs::path& path) {
    quill::audio::AudioFileWriter writer(path, {"wav", "pcm_s16le", 16000, 1, 0});
    const float* channels[] = {samples.data()};
    writer.writePlanar(channels, samples.size());
    writer.finish();
}

Samples sum(const Samples& a, const Samples& b) {
    Samples out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

// A folder with the delay-line model under the file names of both block lengths of v1.3.
struct ModelFolder {
    quill::testing::TempDir dir{"wt-cluster-vqe-"};
    ModelFolder() {
        for (auto chunk : {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms})
            vqetest::writeModel(dir / ModelNames::LocalVQE::fileName(LocalVqeVariant::v13, chunk), samplesPerCall(chunk));
    }
};

Samples run(LocalVqeManager& m, Samples mic, Samples ref) {
    return quill::runBlocking([&]() -> asio::awaitable<Samples> { co_return co_await m.process(std::move(mic), std::move(ref)); });
}

TEST(LocalVqeManager, NamesAndRawValues) {
    struct Case {
        LocalVqeVariant variant;
        LocalVqeChunk chunk;
        const char* file;
        const char* key;
    } cases[] = {
        {LocalVqeVariant::v12, LocalVqeChunk::batch256ms, "localvqe-v1.2-1.3M-256ms.mlmodelc", "v1.2-256ms"},
        {LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, "localvqe-v1.3-4.8M-16ms.mlmodelc", "v1.3-16ms"},
        {LocalVqeVariant::v13, LocalVqeChunk::batch256ms, "localvqe-v1.3-4.8M-256ms.mlmodelc", "v1.3-256ms"},
        {LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, "localvqe-v1.2-1.3M-16ms.mlmodelc", "v1.2-16ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelNames::LocalVQE::fileName(c.variant, c.chunk), c.file);
        EXPECT_EQ(ModelNames::LocalVQE::identifier(c.variant, c.chunk), c.key);
        EXPECT_EQ(localVqeVariant(rawValue(c.variant)), c.variant);
        EXPECT_EQ(localVqeChunk(rawValue(c.chunk)), c.chunk);
    }
    EXPECT_EQ(localVqeVariant("v1.3"), LocalVqeVariant::v13);
    EXPECT_EQ(localVqeVariant("1.3"), std::nullopt);
    EXPECT_EQ(localVqeVariant("V1.3"), std::nullopt);
    EXPECT_EQ(localVqeChunk("256ms"), LocalVqeChunk::batch256ms);
    EXPECT_EQ(localVqeChunk("256"), std::nullopt);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
    EXPECT_EQ(framesPerCall(LocalVqeChunk::realtime16ms), 1);
    EXPECT_EQ(framesPerCall(LocalVqeChunk::batch256ms), 16);
    const auto defaults = LocalVqeConfig::defaultConfig();
    EXPECT_EQ(defaults.variant, LocalVqeVariant::v13);
    EXPECT_EQ(defaults.chunk, LocalVqeChunk::batch256ms);
    EXPECT_EQ(defaults.computeUnits, quill::ml::MLComputeUnits::cpuOnly);
}

TEST(LocalVqeManager, WholeBuffersKeepTheirLengthAndCarryNoState) {
    ModelFolder folder;
    for (auto chunk : {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms}) {
        SCOPED_TRACE(rawValue(chunk));
        auto m = LocalVqeManager::fromDirectory({LocalVqeVariant::v13, chunk}, folder.dir.path());
        ASSERT_TRUE(m->isAvailable());
        const Samples mic = pcm16Noise(1000, 1), ref = pcm16Noise(1000, 2);
        const auto first = run(*m, mic, ref);
        EXPECT_EQ(first, sum(mic, ref));
        EXPECT_EQ(run(*m, mic, ref), first);
        EXPECT_TRUE(run(*m, {}, {}).empty());
        auto silent = quill::runBlocking([&]() -> asio::awaitable<Samples> { co_return co_await m->process(mic); });
        EXPECT_EQ(silent, mic);
        try {
            run(*m, Samples(1000), Samples(999));
            FAIL() << "no error";
        } catch (const LocalVqeError& e) {
            EXPECT_STREQ(e.what(), "LocalVQE mic (1000) and reference (999) sample counts differ");
        }
    }
}

TEST(LocalVqeManager, FilesFitTheReferenceToTheMicrophone) {
    ModelFolder folder;
    auto m = LocalVqeManager::fromDirectory({LocalVqeVariant::v13, LocalVqeChunk::realtime16ms}, folder.dir.path());
    const Samples mic = pcm16Noise(5000, 3), shortRef = pcm16Noise(3000, 4), longRef = pcm16Noise(7000, 5);
    writeWav(mic, folder.dir / "mic.wav");
    writeWav(shortRef, folder.dir / "short.wav");
    writeWav(longRef, folder.dir / "long.wav");
    auto file = [&](std::optional<fs::path> ref) {
        return quill::runBlocking([&]() -> asio::awaitable<Samples> { co_return co_await m->process(folder.dir / "mic.wav", ref); });
    };
    Samples padded = shortRef;
    padded.resize(mic.size(), 0.0f);
    EXPECT_EQ(file(folder.dir / "short.wav"), sum(mic, padded));
    EXPECT_EQ(file(folder.dir / "long.wav"), sum(mic, Samples(longRef.begin(), longRef.begin() + 5000)));
    EXPECT_EQ(file(std::nullopt), mic);
}

TEST(LocalVqeManager, MissingModelAndNoModel) {
    quill::testing::TempDir empty("wt-cluster-vqe-");
    const LocalVqeConfig config;
    try {
        LocalVqeManager::fromDirectory(config, empty.path());
        FAIL() << "no error";
    } catch (const LocalVqeError& e) {
        const std::string text = e.what();
        EXPECT_EQ(e.code(), LocalVqeError::Code::modelLoadingFailed);
        EXPECT_EQ(text.rfind("Failed to load LocalVQE model: ", 0), 0u) << text;
        EXPECT_NE(text.find((empty.path() / "localvqe-v1.3-4.8M-256ms.mlmodelc").string()), std::string::npos) << text;
    }
    auto none = LocalVqeManager::withModel(config, nullptr);
    EXPECT_FALSE(none->isAvailable());
    try {
        run(*none, Samples(10), Samples(10));
        FAIL() << "no error";
    } catch (const LocalVqeError& e) {
        EXPECT_EQ(e.code(), LocalVqeError::Code::notInitialized);
        EXPECT_STREQ(e.what(), "LocalVQE not initialized");
    }
    EXPECT_THROW(none->makeStream(), LocalVqeError);
}

class LocalVqeHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
    }
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }
    quill::testing::TempDir dir{"wt-cluster-vqe-hub-"};
    quill::testing::FakeHub hub;
};

TEST_F(LocalVqeHubTest, DownloadsTheConfiguredFileIntoTheModelsFolderAndEnhances) {
    const LocalVqeConfig config{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms};
    const std::string file = ModelNames::LocalVQE::fileName(config.variant, config.chunk);
    vqetest::writeModel(dir.path() / "source" / file, 256);
    // The cache checks a compiled folder by this file.
    std::ofstream(dir.path() / "source" / file / "coremldata.bin") << "compiled";
    hub.addFolder(repoRepositoryId(Repo::localVqe), "main", dir.path() / "source");
    auto load = [&]() -> asio::awaitable<std::shared_ptr<LocalVqeManager>> {
        co_return co_await LocalVqeManager::load(config, {}, std::nullopt, HubSession());
    };
    auto m = quill::runBlocking(load);
    ASSERT_TRUE(m->isAvailable());
    EXPECT_TRUE(fs::exists(MLModelConfigurationUtils::defaultModelsDirectory() / "localvqe" / file / "model.mil"));
    const Samples mic = pcm16Noise(1000, 6);
    EXPECT_EQ(quill::runBlocking([&]() -> asio::awaitable<Samples> { co_return co_await m->process(mic); }), mic);
    // A second manager finds the cache and downloads nothing more.
    const auto downloads = hub.requestsFor("/resolve/").size();
    auto again = quill::runBlocking(load);
    EXPECT_TRUE(again->isAvailable());
    EXPECT_EQ(hub.requestsFor("/resolve/").size(), downloads);
}

} // namespace
