#include <fstream>

#include <gtest/gtest.h>

#include "../Kokoro/KokoroTestHome.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Support/TempDir.hpp"
#include "TinyStyleTTS2Family.hpp"

namespace {

using brooksound::StyleTTS2Error;
using brooksound::StyleTTS2ModelStore;
using brooksound::StyleTTS2ResourceDownloader;
using brooksound::StyleTTS2Stage;
using kokorotest::blocking;
using Units = quill::ml::MLComputeUnits;
namespace fs = std::filesystem;

std::string styleError(const std::function<void()>& call, StyleTTS2Error::Kind* kind = nullptr) {
    return ttstest::errorOf<StyleTTS2Error>(call, kind);
}

class StyleTTS2Store : public ::testing::Test {
protected:
    StyleTTS2Store() { ttstest::publishTinyFamilies(hub); }
    fs::path repo() const { return dir.path() / "styletts2"; }
    std::shared_ptr<StyleTTS2ModelStore> makeStore(Units units = Units::all) {
        return std::make_shared<StyleTTS2ModelStore>(dir.path(), units);
    }
    std::size_t styleRequests() const { return hub.requestsFor("StyleTTS-2-coreml").size(); }

    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir dir{"/tmp/wt-tts-style-store-"};
    quill::testing::LogCapture log;
};

TEST_F(StyleTTS2Store, DownloadsTheBaseOnceThenFindsItInTheCache) {
    auto store = makeStore();
    EXPECT_EQ(styleError([&] { blocking([&] { return store->model(StyleTTS2Stage::bert); }); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
    blocking([&] { return store->loadIfNeeded(); });
    EXPECT_TRUE(log.contains("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
    for (const auto& name : brooksound::ModelNames::StyleTTS2::baseFileNames()) EXPECT_TRUE(fs::exists(repo() / name));
    EXPECT_FALSE(fs::exists(repo() / "bert_fp16_t64.mlmodelc"));  // buckets come on demand
    EXPECT_TRUE(blocking([&] { return store->isLoaded(); }));

    // A new store over the same folder downloads nothing.
    const auto before = styleRequests();
    auto again = makeStore();
    blocking([&] { return again->loadIfNeeded(); });
    EXPECT_EQ(styleRequests(), before);
    EXPECT_TRUE(log.contains("StyleTTS2 default models found in cache at " + repo().string()));

    // One missing base bundle runs the repository download again.
    fs::remove_all(repo() / "decoder_pre_fp16.mlmodelc");
    auto third = makeStore();
    blocking([&] { return third->loadIfNeeded(); });
    EXPECT_GT(styleRequests(), before);
    EXPECT_TRUE(fs::exists(repo() / "decoder_pre_fp16.mlmodelc"));
}

TEST_F(StyleTTS2Store, TokenCountsChooseBaseOrBucket) {
    auto store = makeStore();
    blocking([&] { return store->loadIfNeeded(); });
    const auto base = blocking([&] { return store->model(StyleTTS2Stage::bert); });
    const auto baseSampler = blocking([&] { return store->model(StyleTTS2Stage::fusedDiffusionSampler); });
    struct Case { int tokens; int bucket; };  // 0: the base models
    const std::vector<Case> cases = {{1, 0}, {57, 0}, {58, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 256}, {256, 256}};
    for (const auto& c : cases) {
        const auto bert = blocking([&] { return store->bertModel(c.tokens); });
        const auto sampler = blocking([&] { return store->samplerModel(c.tokens); });
        if (c.bucket == 0) {
            EXPECT_EQ(bert, base) << c.tokens;
            EXPECT_EQ(sampler, baseSampler) << c.tokens;
        } else {
            const std::string t = "_t" + std::to_string(c.bucket) + ".mlmodelc";
            EXPECT_EQ(bert->path().filename().string(), "bert_fp16" + t) << c.tokens;
            EXPECT_EQ(sampler->path().filename().string(), "fused_diffusion_sampler_fp16" + t) << c.tokens;
        }
    }
    StyleTTS2Error::Kind kind{};
    EXPECT_EQ(styleError([&] { blocking([&] { return store->bertModel(257); }); }, &kind),
              StyleTTS2Error::noBucketAvailable(257).errorDescription());
    EXPECT_EQ(kind, StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(StyleTTS2ModelStore::bucket(10), 64);
    EXPECT_EQ(styleError([] { StyleTTS2ModelStore::bucket(257); }),
              StyleTTS2Error::noBucketAvailable(257).errorDescription());

    // A bucket in the map is returned without touching the disk.
    const auto first = blocking([&] { return store->bertModel(100); });
    fs::remove_all(repo() / "bert_fp16_t128.mlmodelc");
    EXPECT_EQ(blocking([&] { return store->bertModel(120); }), first);
}

TEST_F(StyleTTS2Store, FetchesOnlyTheMissingBundleOfABucket) {
    fs::create_directories(repo());
    ttstest::writeTinyStyleTTS2Bert(repo() / "bert_fp16_t128.mlmodelc", 128, {});
    blocking([&] { return StyleTTS2ResourceDownloader::ensureBucket(128, repo()); });
    EXPECT_TRUE(log.contains("Fetching StyleTTS2 bucket T=128 (1 bundles)"));
    EXPECT_TRUE(fs::exists(repo() / "fused_diffusion_sampler_fp16_t128.mlmodelc/model.mil"));

    const auto before = styleRequests();
    blocking([&] { return StyleTTS2ResourceDownloader::ensureBucket(128, repo()); });
    EXPECT_EQ(styleRequests(), before);

    StyleTTS2Error::Kind kind{};
    EXPECT_EQ(styleError([&] { blocking([&] { return StyleTTS2ResourceDownloader::ensureBucket(100, repo()); }); },
                         &kind),
              StyleTTS2Error::noBucketAvailable(100).errorDescription());
    EXPECT_EQ(kind, StyleTTS2Error::Kind::noBucketAvailable);

    hub.removeFile("Brookworks/StyleTTS-2-coreml", "main", "iteration_3/compiled/bert_fp16_t64.mlmodelc/model.mil");
    const std::string error =
        styleError([&] { blocking([&] { return StyleTTS2ResourceDownloader::ensureBucket(64, repo()); }); }, &kind);
    EXPECT_EQ(kind, StyleTTS2Error::Kind::downloadFailed);
    EXPECT_EQ(error.rfind("StyleTTS2 download failed: bucket T=64 \u2014 ", 0), 0u) << error;
}

TEST_F(StyleTTS2Store, CpuOnlyStoreKeepsEveryModelOnTheCpu) {
    struct Case { Units store; std::map<std::string, Units> expected; };
    const std::vector<Case> cases = {
        {Units::cpuOnly, {}},
        {Units::cpuAndNeuralEngine,
         {{"text_encoder_fp16.mlmodelc", Units::cpuOnly}, {"bert_fp16.mlmodelc", Units::all},
          {"ref_encoder_fp16.mlmodelc", Units::cpuAndGPU}, {"fused_diffusion_sampler_fp16.mlmodelc", Units::all},
          {"duration_predictor_fp16.mlmodelc", Units::cpuOnly}, {"fused_f0n_har_source.mlmodelc", Units::cpuOnly},
          {"decoder_pre_fp16.mlmodelc", Units::cpuAndNeuralEngine},
          {"decoder_upsample_fp16.mlmodelc", Units::cpuOnly}, {"bert_fp16_t64.mlmodelc", Units::all},
          {"fused_diffusion_sampler_fp16_t64.mlmodelc", Units::all}}},
    };
    for (const auto& c : cases) {
        auto store = makeStore(c.store);
        blocking([&] { return store->loadIfNeeded(); });
        blocking([&] { return store->bertModel(60); });
        blocking([&] { return store->samplerModel(60); });
        const auto configurations = blocking([&] { return store->loadedConfigurations(); });
        EXPECT_EQ(configurations.size(), 10u);
        for (const auto& [file, configuration] : configurations) {
            const Units expected = c.expected.empty() ? Units::cpuOnly : c.expected.at(file);
            EXPECT_EQ(configuration.computeUnits, expected) << file;
        }
    }
}

TEST_F(StyleTTS2Store, APartWayFailurePublishesNothingAndUnloadKeepsTheFolder) {
    auto store = makeStore();
    blocking([&] { return store->loadIfNeeded(); });
    blocking([&] { return store->bertModel(60); });
    blocking([&] { return store->unload(); });
    EXPECT_FALSE(blocking([&] { return store->isLoaded(); }));
    EXPECT_EQ(blocking([&] { return store->repositoryDirectory(); }), repo());

    // The seventh bundle is present but cannot load: the six before it must not be published.
    std::ofstream(repo() / "decoder_pre_fp16.mlmodelc/model.mil") << "not a program";
    auto broken = makeStore();
    StyleTTS2Error::Kind kind{};
    const std::string error = styleError([&] { blocking([&] { return broken->loadIfNeeded(); }); }, &kind);
    EXPECT_EQ(kind, StyleTTS2Error::Kind::corruptedModel) << error;
    EXPECT_EQ(error.rfind("StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (", 0), 0u) << error;
    EXPECT_FALSE(blocking([&] { return broken->isLoaded(); }));
    EXPECT_EQ(styleError([&] { blocking([&] { return broken->model(StyleTTS2Stage::textEncoder); }); }, &kind),
              StyleTTS2Error::notInitialized().errorDescription());

    // Mended on disk, the same store loads on its next call.
    ttstest::writeTinyStyleTTS2Base(repo());
    blocking([&] { return broken->loadIfNeeded(); });
    EXPECT_TRUE(blocking([&] { return broken->isLoaded(); }));
}

TEST_F(StyleTTS2Store, FrontEndAssetsGoToTheirFolders) {
    const fs::path defaultKokoro = kokorotest::modelsRoot() / "kokoro";
    fs::remove(defaultKokoro / "us_lexicon_cache.json");
    blocking([&] { return StyleTTS2ResourceDownloader::ensureG2PAssets(dir.path(), {}); });
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(dir.path() / "kokoro" / name)) << name;
    }
    EXPECT_TRUE(log.contains("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"));
    EXPECT_EQ(blocking([&] { return StyleTTS2ResourceDownloader::ensureLexiconCache(); }), defaultKokoro);
    EXPECT_TRUE(fs::exists(defaultKokoro / "us_lexicon_cache.json"));

    // Present files: no request.
    const auto before = hub.requestsFor("kokoro-82m-coreml").size();
    blocking([&] { return StyleTTS2ResourceDownloader::ensureG2PAssets(dir.path(), {}); });
    blocking([&] { return StyleTTS2ResourceDownloader::ensureLexiconCache(); });
    EXPECT_EQ(hub.requestsFor("kokoro-82m-coreml").size(), before);

    // A lexicon the hub does not have.
    fs::remove(defaultKokoro / "us_lexicon_cache.json");
    hub.removeFile("Brookworks/kokoro-82m-coreml", "main", "us_lexicon_cache.json");
    StyleTTS2Error::Kind kind{};
    const std::string error = styleError([&] { blocking([] { return StyleTTS2ResourceDownloader::ensureLexiconCache(); }); }, &kind);
    EXPECT_EQ(kind, StyleTTS2Error::Kind::downloadFailed);
    EXPECT_EQ(error.rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u) << error;
}

} // namespace
