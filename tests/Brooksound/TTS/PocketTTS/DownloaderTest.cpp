#include <gtest/gtest.h>

#include "Brooksound/TTS/PocketTTS/PocketTtsResourceDownloader.hpp"
#include "PocketFixtures.hpp"
#include "PocketHubFixture.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace D = brooksound::PocketTtsResourceDownloader;
namespace fs = std::filesystem;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;

namespace {

constexpr const char* kRepo = "Brookworks/pocket-tts-coreml";

class PocketTtsDownloader : public ::testing::Test {
protected:
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir dir{"wt-pocket-"};
    audiotest::LogCapture log;

    void publish(const std::string& path, const std::string& content = "x") { hub.addFile(kRepo, "main", path, content); }
    void publishModel(const std::string& folder) {
        publish(folder + "/model.mil", "program");
        publish(folder + "/coremldata.bin", "c");
    }
    // A complete 6-layer gpu pack plus what a pack download must leave out.
    void publishPack(const std::string& language) {
        const std::string base = "v2.1/" + language + "/";
        for (const char* m : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc",
                              "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "mimi_encoderv3.mlmodelc",
                              "cond_prefill_ane.mlmodelc"}) {
            publishModel(base + m);
        }
        publish(base + "constants_bin/bos_emb.bin");
        publish(base + "constants_bin/bos_before_voice.bin");
        publish(base + "constants_bin/alba.safetensors");
        publish(base + "constants/old.bin");
        publish(base + "source.mlpackage/Manifest.json");
        publish(base + "verify.wav");
        publish(base + ".DS_Store");
    }
    fs::path pack(L language, PocketTtsPrecision precision = PocketTtsPrecision::fp16, P placement = P::gpu) {
        std::optional<fs::path> directory = dir.path();
        return blocking([&] { return D::ensureLanguagePack(language, directory, precision, placement, {}); });
    }
    fs::path repository() const { return dir.path() / "Models" / "pocket-tts"; }
};

TEST(PocketTtsDownloaderRules, SkipsWhatAPackDoesNotNeed) {
    auto gpu = D::requiredNames(PocketTtsPrecision::fp16, P::gpu);
    auto state = D::requiredNames(PocketTtsPrecision::int8, P::aneState);
    EXPECT_EQ(state, (std::set<std::string>{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_TRUE(D::requiredNames(PocketTtsPrecision::int8, P::gpu).count("flowlm_stepv2.mlmodelc"));
    struct Row {
        const char* path;
        bool skip;
    } rows[] = {
        {"v2.1/english/constants_bin/bos_before_voice.bin", false},
        {"v2.1/english/flowlm_step.mlmodelc/weights/weight.bin", false},
        {"v2.1/english/flowlm_stepv2.mlmodelc/weights/weight.bin", true},
        {"v2.1/english/mimi_encoderv3.mlmodelc/model.mil", true},
        {"v2.1/english/.DS_Store", true},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/x.mlpackage", true},
        {"v2.1/english/x.mlpackage/Data/weight.bin", true},
        {"v2.1/english/constants/bos.bin", true},
        {"v2.1/english/constants_bin/constants", true},
        {"v2.1/english/readme.md", false},
    };
    for (const auto& row : rows) EXPECT_EQ(D::shouldSkipRemoteFile(row.path, gpu), row.skip) << row.path;
}

TEST_F(PocketTtsDownloader, DownloadsThePackAndThenServesItFromTheCache) {
    publishPack("english");
    fs::create_directories(repository() / "v2.1/english/flowlm_stepv2.mlmodelc");  // the other precision's step
    auto folder = pack(L::english);
    EXPECT_EQ(folder, repository() / "v2.1/english");
    for (const char* kept : {"cond_prefill.mlmodelc/model.mil", "flowlm_step.mlmodelc/coremldata.bin",
                             "mimi_decoder.mlmodelc/model.mil", "constants_bin/alba.safetensors", "constants_bin/bos_emb.bin"}) {
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    }
    for (const char* left : {"flowlm_stepv2.mlmodelc", "mimi_encoderv3.mlmodelc", "cond_prefill_ane.mlmodelc", "constants",
                             "source.mlpackage", "verify.wav", ".DS_Store"}) {
        EXPECT_FALSE(fs::exists(folder / left)) << left;
    }
    const size_t before = hub.requestsFor("").size();
    fs::create_directories(folder / "flowlm_stepv2.mlmodelc");
    EXPECT_EQ(pack(L::english), folder);
    EXPECT_EQ(hub.requestsFor("").size(), before);  // cached: not one request
    EXPECT_FALSE(fs::exists(folder / "flowlm_stepv2.mlmodelc"));
    auto removed = log.messages("PocketTtsResourceDownloader", quill::LogType::info);
    EXPECT_NE(std::find(removed.begin(), removed.end(), "Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"),
              removed.end());
}

TEST_F(PocketTtsDownloader, CachedPacksGetOnlyTheirMissingBackfills) {
    publishPack("german_24l");
    publish("encoder_recover_pinv.bin", std::string(16, 'p'));
    auto folder = pack(L::german24L);
    fs::remove(folder / "constants_bin/bos_before_voice.bin");
    fs::remove(repository() / "encoder_recover_pinv.bin");
    hub.removeFile(kRepo, "main", "v2.1/german_24l/constants_bin/bos_before_voice.bin");
    publish("v2.1/german_24l/constants_bin/bos_before_voice.bin", "fresh");

    const size_t listings = hub.requestsFor("/tree/").size();
    EXPECT_EQ(pack(L::german24L), folder);
    EXPECT_EQ(hub.requestsFor("/tree/").size(), listings);  // no new pack download
    EXPECT_EQ(readBytes(folder / "constants_bin/bos_before_voice.bin"), Bytes({'f', 'r', 'e', 's', 'h'}));
    EXPECT_EQ(fs::file_size(repository() / "encoder_recover_pinv.bin"), 16u);
    auto debug = log.messages("PocketTtsResourceDownloader", quill::LogType::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(),
                        "No speaker_proj_weight.bin for german_24l (Unexpected response (status 404) while downloading "
                        "speaker_proj_weight.bin (german_24l)); voice cloning there is unaffected or unsupported."),
              debug.end());
}

TEST_F(PocketTtsDownloader, StatePlacementNeedsTheStateModel) {
    publishPack("english");
    publishModel("v2.1/english/mimi_decoder.mlmodelc");
    try {
        pack(L::english, PocketTtsPrecision::fp16, P::aneState);
        FAIL() << "no error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.kind(), PocketTTSError::Kind::modelNotFound);
        const std::string tail = (repository() / "v2.1/english/pocket_state.mlmodelc").string() + ".";
        EXPECT_EQ(e.message().substr(e.message().size() - tail.size()), tail);
        EXPECT_EQ(e.message().rfind("pocket_state.mlmodelc is required for the `.aneState` placement", 0), 0u);
    }
}

TEST_F(PocketTtsDownloader, IncompleteLanguageEncoderFallsBackAfterOneRetry) {
    publish("v2.1/german/mimi_encoderv3.mlmodelc/model.mil", "no coremldata");
    std::optional<fs::path> directory = dir.path();
    auto encoder = blocking([&] { return D::ensurePerLanguageMimiEncoder(L::german, directory); });
    EXPECT_FALSE(encoder);
    EXPECT_EQ(hub.requestsFor("/tree/").size(), 2u);  // two folder downloads, no third
    publish("v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin", "c");
    encoder = blocking([&] { return D::ensurePerLanguageMimiEncoder(L::german, directory); });
    ASSERT_TRUE(encoder);
    EXPECT_EQ(*encoder, repository() / "v2.1/german/mimi_encoderv3.mlmodelc");
    // The shared encoder: found after its download, then from the cache.
    publishModel("mimi_encoderv2.mlmodelc");
    auto shared = blocking([&] { return D::ensureSharedMimiEncoder(directory); });
    EXPECT_TRUE(fs::exists(shared / "model.mil"));
}

TEST_F(PocketTtsDownloader, VoicesAreFetchedOnceBySanitizedName) {
    const Bytes alba = voiceFile(6, 2);
    publish("v2.1/english/constants_bin/Alba.safetensors", std::string(alba.begin(), alba.end()));
    const fs::path root = repository() / "v2.1/english";
    fs::create_directories(root / "constants_bin");
    auto voice = blocking([&] { return D::downloadVoice("../Alba!", L::english, root); });
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
    const size_t fetches = hub.requestsFor("Alba.safetensors").size();
    blocking([&] { return D::downloadVoice("Alba", L::english, root); });
    EXPECT_EQ(hub.requestsFor("Alba.safetensors").size(), fetches);
    try {
        blocking([&] { return D::downloadVoice("?!", L::english, root); });
        FAIL();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.message(), "Invalid voice name: ?!");
    }
    EXPECT_ANY_THROW(blocking([&] { return D::downloadVoice("nobody", L::english, root); }));
    EXPECT_FALSE(fs::exists(root / "constants_bin/nobody.safetensors"));
}

}  // namespace
