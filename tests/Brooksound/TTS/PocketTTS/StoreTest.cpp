#include <gtest/gtest.h>

#include "Brooksound/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "PocketFixtures.hpp"
#include "PocketHubFixture.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace fs = std::filesystem;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;

namespace {

std::string notFound(const std::function<void()>& f) { return pocketFailure(f, PocketTTSError::Kind::modelNotFound); }

class PocketTtsStore : public PocketPackHub {
protected:
    std::unique_ptr<PocketTtsModelStore> store(P placement, PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                                               PocketTtsComputeUnits units = {}) {
        return std::make_unique<PocketTtsModelStore>(L::english, dir.path(), precision, placement, units);
    }
};

TEST_F(PocketTtsStore, GpuLoadFindsKeysAndLoadsOnce) {
    auto s = store(P::gpu);
    auto before = blocking([&] { return s->snapshot(); });
    EXPECT_EQ(notFound([&] { PocketTtsModelStore::condStep(before); }), "PocketTTS cond_step model not loaded");
    EXPECT_EQ(notFound([&] { PocketTtsModelStore::constants(before); }), "PocketTTS constants not loaded");
    EXPECT_EQ(notFound([&] { PocketTtsModelStore::repositoryDirectory(before); }), "PocketTTS repository not loaded");
    EXPECT_EQ(notFound([&] { blocking([&] { return s->voiceData("alba"); }); }), "PocketTTS repository not loaded");

    blocking([&] { return s->loadIfNeeded(); });
    auto loaded = blocking([&] { return s->snapshot(); });
    EXPECT_EQ(PocketTtsModelStore::condStep(loaded), PocketTtsModelStore::condPrefill(loaded));
    EXPECT_TRUE(PocketTtsModelStore::hasCondPrefill(loaded));
    EXPECT_EQ(PocketTtsModelStore::flowlmStep(loaded)->path().filename(), "flowlm_step.mlmodelc");
    ASSERT_TRUE(loaded.flowlmLayerKeys);
    EXPECT_EQ(loaded.flowlmLayerKeys->cacheKeys.size(), 6u);
    EXPECT_EQ(loaded.flowlmLayerKeys->cacheKeys[5], "new_cache_11_k");
    EXPECT_EQ(loaded.condPrefillLayerKeys, loaded.condLayerKeys);
    EXPECT_EQ(loaded.mimiKeys->audioOutput, "audio");
    EXPECT_EQ(PocketTtsModelStore::mimiDecoder(loaded)->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(PocketTtsModelStore::constants(loaded).bosEmbedding.size(), 32u);
    EXPECT_FALSE(loaded.stateModels);

    const size_t requests = hub.requestsFor("").size();
    blocking([&] { return s->loadIfNeeded(); });
    EXPECT_EQ(hub.requestsFor("").size(), requests);
    EXPECT_EQ(blocking([&] { return s->snapshot(); }).flowlmStep, loaded.flowlmStep);  // nothing opened again

    auto alba = blocking([&] { return s->voiceData("alba"); });
    ASSERT_TRUE(alba.cacheSnapshot);
    fs::remove(PocketTtsModelStore::repositoryDirectory(loaded) / "constants_bin/alba.safetensors");
    EXPECT_EQ(blocking([&] { return s->voiceData("alba"); }).cacheSnapshot->cacheSeqLen, 4);  // from the cache
}

TEST_F(PocketTtsStore, PlacementsChooseTheirModels) {
    PocketTtsComputeUnits units;
    units.flowLM = MLComputeUnits::cpuAndGPU;
    auto ane = store(P::ane, PocketTtsPrecision::int8, units);
    blocking([&] { return ane->loadIfNeeded(); });
    auto a = blocking([&] { return ane->snapshot(); });
    EXPECT_EQ(PocketTtsModelStore::flowlmStep(a)->path().filename(), "flowlm_step_ane.mlmodelc");
    EXPECT_EQ(PocketTtsModelStore::flowlmStep(a)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(a.condLayerKeys, PocketTtsLayerKeys::fixedNames(6, false));
    EXPECT_EQ(a.flowlmLayerKeys, PocketTtsLayerKeys::fixedNames(6, true));

    auto state = store(P::aneState, PocketTtsPrecision::fp16, units);
    blocking([&] { return state->loadIfNeeded(); });
    auto st = blocking([&] { return state->snapshot(); });
    ASSERT_TRUE(st.stateModels);
    EXPECT_EQ(*st.stateModels->prefill->configuration().functionName, "prefill");
    EXPECT_EQ(st.stateModels->generate->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(PocketTtsModelStore::hasCondPrefill(st));
    EXPECT_EQ(notFound([&] { PocketTtsModelStore::condStep(st); }), "PocketTTS cond_step model not loaded");
    EXPECT_EQ(PocketTtsModelStore::mimiDecoder(st)->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // The two functions share one state.
    PocketTtsStateEngine engine(*st.stateModels, 6);
    engine.prefill(std::vector<float>(1024, 0.0f), 1);
    EXPECT_EQ(engine.generateStep({}, {}).first[0], 1.0f);
}

TEST_F(PocketTtsStore, APartWayFailurePublishesNothingAndIsRetriedInFull) {
    auto s = store(P::gpu);
    // The pack arrives, but its tokenizer is damaged: the constants fail after the models opened.
    blocking([&] { return s->loadIfNeeded(); });
    auto root = PocketTtsModelStore::repositoryDirectory(blocking([&] { return s->snapshot(); }));
    auto fresh = store(P::gpu);
    writeFile(root / "constants_bin/tokenizer.model", Bytes{0x0A, 0x7F});
    EXPECT_THROW(blocking([&] { return fresh->loadIfNeeded(); }), PocketTtsConstantsLoader::LoadError);
    auto failed = blocking([&] { return fresh->snapshot(); });
    EXPECT_FALSE(failed.condStep);  // not half-loaded
    EXPECT_EQ(notFound([&] { PocketTtsModelStore::constants(failed); }), "PocketTTS constants not loaded");
    writeFile(root / "constants_bin/tokenizer.model", readBytes(packSource->path() / "v2.1/english/constants_bin/tokenizer.model"));
    blocking([&] { return fresh->loadIfNeeded(); });
    auto ok = blocking([&] { return fresh->snapshot(); });
    EXPECT_TRUE(ok.condStep);
    EXPECT_TRUE(ok.constants);
}

TEST_F(PocketTtsStore, StatePlacementRefusesAModelWithoutTheTwoFunctions) {
    auto s = store(P::aneState);
    blocking([&] { return s->loadIfNeeded(); });
    auto root = PocketTtsModelStore::repositoryDirectory(blocking([&] { return s->snapshot(); }));
    fs::remove_all(root / "pocket_state.mlmodelc");
    quill::testing::MLProgramWriter w;
    w.setProgram(flowDecoderProgram());
    w.write(root / "pocket_state.mlmodelc");
    auto again = store(P::aneState);
    try {
        blocking([&] { return again->loadIfNeeded(); });
        FAIL();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.message(), PocketTtsModelStore::stateRefusal);
    }
}

}  // namespace
