// The English cache-aware streaming recognizer over a tiny family with the real tensor contract: chunking,
// caches carried between chunks, greedy decoding, timings, atomic chunks, and loading with the probe.
#include <gtest/gtest.h>

#include <fstream>

#include "../ASR/TinyAsrFamily.hpp"
#include "../Models/FakeHub.hpp"
#include "../MultilingualStreaming/TinyMultilingualFamily.hpp"
#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "LiveTestSupport.hpp"
#include "NemotronRepository.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using asrtest::await;
using mltest::silence;
using mltest::tone;
using mltest::operator+;
namespace fs = std::filesystem;

namespace {

// Forwards to the real model; fails chosen calls (counted from 1) or empties "encoded".
class ScriptedModel final : public StreamingModel {
public:
    explicit ScriptedModel(StreamingModelPtr inner) : inner_(std::move(inner)) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(
        const quill::ml::MLFeatureProvider& input) const override {
        const int call = ++calls;
        if (call == failAt) throw std::runtime_error("injected prediction failure");
        auto out = inner_->prediction(input);
        if (emptyEncoded) {
            auto encoded = out->featureValue("encoded")->multiArrayValue();
            out->set("encoded", quill::ml::MLMultiArray::make({1, encoded->shape()[1], 0}, quill::ml::MLMultiArrayDataType::float32));
        }
        return out;
    }
    quill::ml::MLModelPtr model() const override { return inner_->model(); }
    mutable std::atomic<int> calls{0};
    int failAt = 0;
    bool emptyEncoded = false;

private:
    StreamingModelPtr inner_;
};

struct NemotronFixture : ::testing::Test {
    quill::testing::TempDir dir{"wt-cluster-nemotron-"};
    std::map<std::string, std::shared_ptr<ScriptedModel>> models;

    mltest::TinyVariantOptions options(int chunkMelFrames = 56) {
        mltest::TinyVariantOptions o;
        o.english = true;
        o.chunkMelFrames = chunkMelFrames;
        return o;
    }

    fs::path write(const mltest::TinyVariantOptions& o, const std::string& name = "variant") {
        mltest::writeTinyVariant(dir / name, o);
        return dir / name;
    }

    std::shared_ptr<StreamingNemotronAsrManager> loaded(const mltest::TinyVariantOptions& o) {
        auto manager = std::make_shared<StreamingNemotronAsrManager>();
        manager->setModelWrapper([this](const std::string& name, quill::ml::MLModelPtr model) -> StreamingModelPtr {
            auto scripted = std::make_shared<ScriptedModel>(StreamingModel::wrap(std::move(model)));
            models[name] = scripted;
            return scripted;
        });
        await(manager->loadModelsFrom(write(o)));
        return manager;
    }

    static int64_t chunk(const mltest::TinyVariantOptions& o) { return int64_t(o.chunkMelFrames) * 160; }
};

std::vector<int> ids(const std::vector<TokenTiming>& timings) {
    std::vector<int> out;
    for (const auto& t : timings) out.push_back(int(t.tokenId));
    return out;
}

TEST_F(NemotronFixture, LessThanAChunkWaitsUntilFinishPadsIt) {
    auto o = options();
    auto manager = loaded(o);
    const int encoderCallsAfterLoad = models["encoder"]->calls;  // the probe
    auto audio = tone(mltest::kToneHello, chunk(o) / 2);
    EXPECT_EQ(await(manager->processAudioBuffer(livetest::monoBuffer(audio))), "");
    EXPECT_EQ(models["encoder"]->calls, encoderCallsAfterLoad);
    EXPECT_EQ(await(manager->currentTranscript()), "");
    EXPECT_EQ(await(manager->finish()), "hello");
    EXPECT_EQ(models["encoder"]->calls, encoderCallsAfterLoad + 1);
    auto s = await(manager->snapshot());
    EXPECT_EQ(s.bufferedSamples, 0u);
    EXPECT_TRUE(s.accumulatedTokenIds.empty());
    // An empty buffer runs nothing and returns what is accumulated (nothing now).
    EXPECT_EQ(await(manager->finish()), "");
    EXPECT_EQ(models["encoder"]->calls, encoderCallsAfterLoad + 1);
}

TEST_F(NemotronFixture, CallbackOnlyForChunksThatEmitAndWithTheRunningText) {
    auto o = options();
    auto manager = loaded(o);
    std::vector<std::string> seen;
    std::mutex m;
    await(manager->setPartialCallback([&](const std::string& text) {
        std::lock_guard lock(m);
        seen.push_back(text);
    }));
    const int64_t L = chunk(o);
    // Two chunks in one buffer: silence, then "hello"; then one chunk of "world".
    await(manager->processAudioBuffer(livetest::monoBuffer(silence(L) + tone(mltest::kToneHello, L))));
    await(manager->processAudioBuffer(livetest::monoBuffer(tone(mltest::kToneWorld, L))));
    EXPECT_EQ(seen, (std::vector<std::string>{"hello", "hello world"}));
    auto s = await(manager->snapshot());
    EXPECT_EQ(s.processedChunks, 3);
    EXPECT_EQ(s.absoluteFrameBase, 3 * (o.chunkMelFrames / 8));
    // The encoder's cache length counts chunks on top of the fresh state's 1.
    EXPECT_EQ(s.cacheLen, 4);
}

TEST_F(NemotronFixture, ANeverBlankFrameYieldsExactlyTenTokens) {
    auto o = options();
    o.neverBlank = true;
    auto manager = loaded(o);
    await(manager->processAudioBuffer(livetest::monoBuffer(silence(chunk(o)))));
    auto timings = await(manager->currentTokenTimings());
    const int T = o.chunkMelFrames / 8;
    ASSERT_EQ(timings.size(), size_t(10 * T));
    for (size_t i = 0; i < timings.size(); ++i) EXPECT_DOUBLE_EQ(timings[i].startTime, double(i / 10) * 0.08) << i;
}

TEST_F(NemotronFixture, EmptyEncoderOutputAdvancesOnlyTheChunkCount) {
    auto o = options();
    auto manager = loaded(o);
    int calls = 0;
    await(manager->setPartialCallback([&](const std::string&) { ++calls; }));
    models["encoder"]->emptyEncoded = true;
    await(manager->processAudioBuffer(livetest::monoBuffer(tone(mltest::kToneHello, chunk(o)))));
    auto s = await(manager->snapshot());
    EXPECT_EQ(s.processedChunks, 1);
    EXPECT_EQ(s.absoluteFrameBase, 0);
    EXPECT_TRUE(s.accumulatedTokenIds.empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(NemotronFixture, TimingsCountFromTheFrameBase) {
    auto o = options(224);  // the 2240 ms geometry: 28 frames per chunk
    auto manager = loaded(o);
    const int64_t L = chunk(o);
    // The second chunk holds a tone from its frame 3 on.
    auto audio = silence(L) + silence(3 * 1280) + tone(mltest::kToneHello, 2 * 1280) + silence(L - 5 * 1280);
    await(manager->processAudioBuffer(livetest::monoBuffer(audio)));
    auto timings = await(manager->currentTokenTimings());
    ASSERT_EQ(ids(timings), std::vector<int>{mltest::kHello});
    EXPECT_NEAR(timings[0].startTime, 2.48, 1e-9);
    EXPECT_NEAR(timings[0].endTime, 2.56, 1e-9);
    EXPECT_EQ(timings[0].token, "\u2581hello");
    EXPECT_EQ(timings[0].confidence, 1.0f);
    // finish keeps the time base: the next utterance continues after the two chunks.
    auto [text, finished] = await(manager->finishWithTokenTimings());
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(ids(finished), std::vector<int>{mltest::kHello});
    await(manager->processAudioBuffer(livetest::monoBuffer(tone(mltest::kToneWorld, L))));
    auto next = await(manager->currentTokenTimings());
    ASSERT_FALSE(next.empty());
    EXPECT_GE(next[0].startTime, 2 * 28 * 0.08 - 1e-9);
    // reset starts again at 0.
    await(manager->reset());
    await(manager->processAudioBuffer(livetest::monoBuffer(tone(mltest::kToneWorld, L))));
    auto afterReset = await(manager->currentTokenTimings());
    ASSERT_FALSE(afterReset.empty());
    EXPECT_LT(afterReset[0].startTime, 28 * 0.08);
}

TEST_F(NemotronFixture, ResetDecoderStateAndFinishRunningEveryAppendedChunk) {
    auto o = options();
    auto manager = loaded(o);
    auto s = await(manager->snapshot());
    EXPECT_EQ(s.cacheLen, 1);
    EXPECT_EQ(s.lastToken, mltest::kBlank);
    const int64_t L = chunk(o);
    const int before = models["encoder"]->calls;
    // Three chunks appended without processing, then finish: all three run, nothing is padded.
    await(manager->appendSamples(tone(mltest::kToneHello, L) + tone(mltest::kToneWorld, L) + tone(mltest::kToneBang, L)));
    EXPECT_EQ(await(manager->finish()), "hello world!");
    EXPECT_EQ(models["encoder"]->calls, before + 3);
    await(manager->resetDecoderState());
    s = await(manager->snapshot());
    EXPECT_EQ(s.cacheLen, 1);
    EXPECT_EQ(s.lastToken, mltest::kBlank);
    EXPECT_FALSE(s.melCache);
}

TEST_F(NemotronFixture, AFailedChunkChangesNothingAndItsRetryEqualsAFirstRun) {
    auto o = options();
    const int64_t L = chunk(o);
    auto audio = tone(mltest::kToneHello, L) + tone(mltest::kToneWorld, L);

    auto reference = loaded(o);
    await(reference->processAudioBuffer(livetest::monoBuffer(audio)));
    const auto expected = await(reference->currentTokenTimings());
    const auto expectedState = await(reference->snapshot());

    auto manager = loaded(o);
    await(manager->processAudioBuffer(livetest::monoBuffer(tone(mltest::kToneHello, L))));
    const auto before = await(manager->snapshot());
    // The second chunk fails at its joint call after "world" was decoded once.
    models["joint"]->failAt = models["joint"]->calls + 3;
    EXPECT_THROW(await(manager->processAudioBuffer(livetest::monoBuffer(tone(mltest::kToneWorld, L)))), std::runtime_error);
    auto after = await(manager->snapshot());
    EXPECT_EQ(after.accumulatedTokenIds, before.accumulatedTokenIds);
    EXPECT_EQ(after.cacheLen, before.cacheLen);
    EXPECT_EQ(after.lastToken, before.lastToken);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.absoluteFrameBase, before.absoluteFrameBase);
    EXPECT_EQ(after.processedChunks, before.processedChunks);
    EXPECT_EQ(after.bufferedSamples, size_t(L));  // the chunk waits at the head
    await(manager->processBufferedAudio());
    EXPECT_EQ(await(manager->currentTokenTimings()), expected);
    auto retried = await(manager->snapshot());
    EXPECT_EQ(retried.cacheLen, expectedState.cacheLen);
    EXPECT_EQ(retried.hState, expectedState.hState);
}

TEST_F(NemotronFixture, StreamingBeforeLoadingIsNotInitialized) {
    StreamingNemotronAsrManager manager;
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    await(manager.appendSamples(silence(100)));  // buffering needs no models
    EXPECT_THROW(await(manager.processBufferedAudio()), ASRError);
    EXPECT_THROW(await(manager.finish()), ASRError);
    EXPECT_EQ(await(manager.currentTranscript()), "");
}

// ---- loading ----

TEST_F(NemotronFixture, FolderWithoutMetadataKeepsTheGeometry) {
    quill::testing::LogCapture logs;
    auto o = options();
    o.withMetadata = false;
    StreamingNemotronAsrManager manager;
    auto geometry = NemotronStreamingConfig::load([&] {
        mltest::writeTinyVariant(dir / "meta", options());
        return dir / "meta" / "metadata.json";
    }());
    await(manager.setConfig(geometry));
    await(manager.loadModelsFrom(write(o)));
    EXPECT_EQ(await(manager.config()), geometry);
    EXPECT_FALSE(logs.contains("Loaded config"));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
    // The separate decoder and joint decode without a fused model.
    EXPECT_FALSE(await(manager.snapshot()).decoderJoint);
    await(manager.appendSamples(tone(mltest::kToneHello, chunk(o))));
    EXPECT_EQ(await(manager.finish()), "hello");
}

TEST_F(NemotronFixture, FusedDecoderJointReplacesTheTwoModels) {
    quill::testing::LogCapture logs;
    auto o = options();
    o.fused = true;
    auto manager = loaded(o);
    EXPECT_TRUE(logs.contains("Loaded config: 560ms chunks, 56 mel frames"));
    EXPECT_TRUE(logs.contains("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled"));
    const int decoderCalls = models["decoder"]->calls;
    await(manager->appendSamples(tone(mltest::kToneHello, chunk(o)) + tone(mltest::kToneWorld, chunk(o))));
    EXPECT_EQ(await(manager->finish()), "hello world");
    EXPECT_EQ(models["decoder"]->calls, decoderCalls);
    EXPECT_GT(models["decoder_joint"]->calls, 0);
}

TEST_F(NemotronFixture, EncoderProbe) {
    struct Case {
        float scale;
        bool spike, loads;
    } cases[] = {{0.0f, false, false}, {-0.0f, false, false}, {0.0f, true, true}, {1.0f, false, true}};
    int i = 0;
    for (const auto& c : cases) {
        auto o = options();
        o.encoderScale = c.scale;
        o.encoderSpike = c.spike;
        StreamingNemotronAsrManager manager;
        const auto folder = write(o, "probe" + std::to_string(i++));
        if (c.loads) {
            EXPECT_NO_THROW(await(manager.loadModelsFrom(folder))) << c.scale;
            continue;
        }
        try {
            await(manager.loadModelsFrom(folder));
            ADD_FAILURE() << "loaded with scale " << c.scale;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::encoderInstantiationFailed);
            EXPECT_NE(std::string(e.what()).find("all-zero output on a load-time probe"), std::string::npos) << e.what();
        }
        // Nothing of the refused set was taken into use.
        EXPECT_FALSE(await(manager.snapshot()).encoder);
    }
}

TEST_F(NemotronFixture, AFailedLoadKeepsTheWorkingModels) {
    auto o = options();
    auto manager = loaded(o);
    auto broken = o;
    broken.chunkMelFrames = 112;
    const auto folder = write(broken, "broken");
    fs::remove_all(folder / "joint.mlmodelc");
    EXPECT_ANY_THROW(await(manager->loadModelsFrom(folder)));
    auto silent = o;
    silent.encoderScale = 0.0f;
    EXPECT_THROW(await(manager->loadModelsFrom(write(silent, "silent"))), ASRError);
    EXPECT_EQ(await(manager->config()).chunkMelFrames, 56);
    await(manager->appendSamples(tone(mltest::kToneHello, chunk(o))));
    EXPECT_EQ(await(manager->finish()), "hello");
}

struct NemotronHubFixture : NemotronFixture {
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
};

TEST_F(NemotronHubFixture, ChunkSizeChoosesTheRepositoryFolder) {
    auto o = options();
    livetest::publishNemotronRepository(hub, Repo::nemotronStreaming560, dir / "repository", o);
    livetest::publishNemotronRepository(hub, Repo::nemotronStreaming2240, dir / "repository", o);
    const fs::path root = dir / "models";
    for (auto [size, expected] : {std::pair{std::optional(NemotronChunkSize::ms560), "nemotron-streaming/560ms"},
                                  std::pair{std::optional<NemotronChunkSize>(), "nemotron-streaming/2240ms"}}) {
        StreamingNemotronAsrManager manager(std::nullopt, size);
        await(manager.loadModels(root, std::nullopt));
        EXPECT_TRUE(fs::exists(root / expected / "encoder" / "encoder_int8.mlmodelc")) << expected;
        await(manager.appendSamples(tone(mltest::kToneHello, chunk(o))));
        EXPECT_EQ(await(manager.finish()), "hello");
    }
}

TEST_F(NemotronHubFixture, AGivenConfigurationIsAppliedEvenWhenTheDownloadFails) {
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
    quill::ml::MLModelConfiguration cpu;
    cpu.computeUnits = quill::ml::MLComputeUnits::cpuOnly;
    EXPECT_ANY_THROW(await(manager.loadModels(dir / "models", cpu)));
    EXPECT_EQ(await(manager.mlConfiguration()).computeUnits, quill::ml::MLComputeUnits::cpuOnly);
    EXPECT_FALSE(await(manager.snapshot()).encoder);
}

}  // namespace
