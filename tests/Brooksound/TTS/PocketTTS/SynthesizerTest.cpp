#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "PocketFixtures.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "PocketHubFixture.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace S = brooksound::PocketTtsSynthesizer;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

std::string processingFailure(const std::function<void()>& f) { return pocketFailure(f); }

TEST(PocketTtsRandom, MatchesPinnedValues) {
    SeededRNG rng(0);
    EXPECT_EQ(rng.state(), (std::array<uint64_t, 4>{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full,
                                                    0xF88BB8A8724C81ECull}));
    EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ull);
    EXPECT_EQ(rng.next(), 0xBF6E1F784956452Aull);

    SeededRNG below(0);
    EXPECT_EQ(below.nextBelow((1u << 24) + 1), 13334003u);
    EXPECT_EQ(below.nextBelow((1u << 24) + 1), 4806213u);
    EXPECT_EQ(below.nextBelow((1u << 24) + 1), 4797415u);

    // nextBelow(1) is 0 and takes exactly one draw.
    SeededRNG a(42), b(42);
    EXPECT_EQ(a.nextBelow(1), 0u);
    b.next();
    EXPECT_EQ(a.next(), b.next());
}

TEST(PocketTtsRandom, NoiseFollowsTheBoxMullerRecipe) {
    SeededRNG rng(7), ref(7);
    auto noise = S::flowNoise(rng, 0.49f);
    ASSERT_EQ(noise.size(), 32u);
    for (float v : noise) {
        float u1 = float(ref.nextBelow((1u << 24) + 1)) * 0x1p-24f + 1.4e-45f;
        float u2 = float(ref.nextBelow((1u << 24) + 1)) * 0x1p-24f;
        EXPECT_EQ(v, 0.7f * std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2));
    }
    EXPECT_EQ(rng.next(), ref.next());  // 64 draws per frame
    SeededRNG cold(7);
    for (float v : S::flowNoise(cold, 0.0f)) EXPECT_EQ(v, 0.0f);  // zeros (some with the sign of the cosine)
}

TEST(PocketTtsKVCache, CapacityAndPositions) {
    EXPECT_EQ(processingFailure([] { S::ensureKVCapacity(500, 12); }), "no error");
    EXPECT_EQ(processingFailure([] { S::ensureKVCapacity(500, 13); }),
              "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");
    EXPECT_EQ(processingFailure([] { S::ensureKVCapacity(513, 0); }),
              "PocketTTS KV cache capacity exceeded: position 513, requested 0 additional position(s), capacity 512");

    auto state = S::emptyKVCacheState(2, false);
    EXPECT_EQ(S::currentPosition(state), 0);
    state.positions[0] = MLMultiArray::fromFloats({7}, {1});
    state.positions[1] = MLMultiArray::fromFloats({8}, {1});
    EXPECT_EQ(processingFailure([&] { S::currentPosition(state); }), "PocketTTS KV cache layer positions are inconsistent");
    // Counters that are no position at all are refused instead of being truncated.
    for (float bad : {NAN, INFINITY, -1.0f, 600.0f}) {
        state.positions[0] = state.positions[1] = MLMultiArray::fromFloats({bad}, {1});
        EXPECT_NE(processingFailure([&] { S::currentPosition(state); }).find("capacity exceeded"), std::string::npos) << bad;
    }
    EXPECT_EQ(processingFailure([] { S::currentPosition(S::KVCacheState{}); }), "PocketTTS KV cache state has no position counters");
}

TEST(PocketTtsKVCache, SnapshotsFillBothLayouts) {
    std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers(2);
    for (int i = 0; i < 2; ++i) {
        layers[size_t(i)].cache.resize(3 * 2048);
        for (size_t k = 0; k < layers[size_t(i)].cache.size(); ++k) layers[size_t(i)].cache[k] = float(k + 1);
        layers[size_t(i)].offset = 3;
    }
    auto combined = S::kvCacheStateFromSnapshot(layers, 3, 2, false);
    EXPECT_FALSE(combined.vCaches);
    EXPECT_EQ(combined.caches[1]->shape(), (std::vector<int64_t>{2, 1, 512, 16, 64}));
    EXPECT_EQ(combined.caches[1]->value(3 * 1024 - 1), float(3 * 1024));
    EXPECT_EQ(combined.caches[1]->value(3 * 1024), 0.0);
    EXPECT_EQ(combined.caches[1]->value(512 * 1024), float(3 * 1024 + 1));  // values start the second half
    EXPECT_EQ(S::currentPosition(combined), 3);
    auto split = S::kvCacheStateFromSnapshot(layers, 3, 2, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ((*split.vCaches)[0]->value(0), float(3 * 1024 + 1));

    auto copy = S::copyKVCacheState(combined);
    copy.caches[0]->setValue(0, -5);
    EXPECT_EQ(combined.caches[0]->value(0), 1.0);

    std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> full(1);
    full[0].cache.resize(512 * 2048);
    EXPECT_EQ(processingFailure([&] { S::kvCacheStateFromSnapshot(full, 512, 1, false); }), "no error");
    full[0].cache.resize(513 * 2048);
    EXPECT_EQ(processingFailure([&] { S::kvCacheStateFromSnapshot(full, 513, 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    EXPECT_EQ(processingFailure([&] { S::kvCacheStateFromSnapshot(layers, 3, 6, false); }),
              "voice snapshot layer count 2 != model layer count 6");
    layers[1].cache.pop_back();
    EXPECT_EQ(processingFailure([&] { S::kvCacheStateFromSnapshot(layers, 3, 2, false); }),
              "voice snapshot layer 1 has 6143 floats, expected 6144");
}

class PocketTtsTinyModels : public ::testing::Test {
protected:
    quill::testing::TempDir dir{"wt-pocket-"};
    quill::testing::MLProgramWriter writer;
};

TEST_F(PocketTtsTinyModels, BatchPrefillSplitsIntoPaddedChunks) {
    auto model = loadProgram(writer, dir / "cond_prefill.mlmodelc", condPrefillProgram(2));
    auto keys = PocketTtsLayerKeys::discover(*model, "cond_prefill", 2, false);
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_x", "new_cache_3_x"}));

    auto state = S::emptyKVCacheState(2, false);
    S::batchPrefill({}, 0, state, *model, keys);  // nothing to do: no prediction
    EXPECT_EQ(state.caches[0]->value(0), 0.0);

    // 300 positions of ones: two calls (256 + 44); zero padding adds nothing to the sums.
    std::vector<float> ones(300 * 1024, 1.0f);
    S::batchPrefill(ones, 300, state, *model, keys);
    EXPECT_EQ(S::currentPosition(state), 300);
    EXPECT_EQ(state.caches[1]->value(12345), 300.0 * 1024 + 2);

    EXPECT_EQ(processingFailure([&] { S::batchPrefill(ones, 213, state, *model, keys); }),
              "PocketTTS KV cache capacity exceeded: position 300, requested 213 additional position(s), capacity 512");
}

TEST_F(PocketTtsTinyModels, VoicePrefillPaths) {
    auto model = loadProgram(writer, dir / "cond_prefill.mlmodelc", condPrefillProgram(1));
    auto keys = PocketTtsLayerKeys::discover(*model, "cond_prefill", 1, false);
    std::vector<float> bos(1024, 0.5f);
    std::vector<float> prompt(100 * 1024, 2.0f);
    std::vector<std::vector<float>> text(3, std::vector<float>(1024, 1.0f));

    // Cloned voice: one batch of 101 positions, then the text.
    auto state = S::prefillKVCache(prompt, 100, std::nullopt, text, bos, *model, keys, model.get(), keys, true);
    EXPECT_EQ(S::currentPosition(state), 104);
    EXPECT_EQ(state.caches[0]->value(0), 512.0 + 100 * 2048 + 1 + 3 * 1024 + 1);

    // A snapshot wins over a prompt.
    PocketTtsVoiceCacheSnapshot snap;
    snap.layers.resize(1);
    snap.layers[0].cache.assign(10 * 2048, 0.0f);
    snap.layers[0].offset = 10;
    snap.cacheSeqLen = 10;
    state = S::prefillKVCache(prompt, 100, snap, text, bos, *model, keys, model.get(), keys, true);
    EXPECT_EQ(S::currentPosition(state), 13);

    struct Row {
        std::optional<std::vector<float>> bos;
        std::vector<float> prompt;
        std::string want;
    } rows[] = {
        {std::nullopt, prompt,
         "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
         "constants_bin/bos_before_voice.bin (added in the Brooksound #592 fix)."},
        {std::vector<float>(512), prompt, "bos_before_voice has 512 floats, expected 1024"},
        {bos, std::vector<float>(99 * 1024), "voice prompt holds 101376 floats, expected 102400 for 100 frames"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(processingFailure([&] { S::prefillKVCache(row.prompt, 100, std::nullopt, text, row.bos, *model, keys, model.get(), keys, true); }),
                  row.want);
    }
}

TEST_F(PocketTtsTinyModels, FlowDecoderGetsTheSeededNoise) {
    for (const char* name : {"latent_final", "z_out"}) {
        SCOPED_TRACE(name);
        auto model = loadProgram(writer, dir / (std::string(name) + ".mlmodelc"), flowDecoderProgram(name));
        SeededRNG rng(99), ref(99);
        MLMultiArray transformer({1, 1, 1024}, MLMultiArrayDataType::float32);
        auto latent = S::flowDecode(transformer, *model, rng, 0.7f);
        auto noise = S::flowNoise(ref, 0.7f);
        ASSERT_EQ(latent.size(), 32u);
        for (size_t i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(latent[i]), std::bit_cast<uint32_t>(noise[i]));
        SeededRNG cold(1);
        for (float v : S::flowDecode(transformer, *model, cold, 0.0f)) EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(PocketTtsTinyModels, FlowLMStepReadsOutputsFoundByShape) {
    auto model = loadProgram(writer, dir / "flowlm_step.mlmodelc", flowLMStepProgram());
    auto keys = PocketTtsLayerKeys::discover(*model, "flowlm_step", 1, true);
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "eos_out");
    auto state = S::emptyKVCacheState(1, false);
    std::vector<float> nan(32, std::bit_cast<float>(0x7FC00000u));
    auto seq = MLMultiArray::fromFloats(nan, {1, 1, 32});
    auto bos = MLMultiArray::fromFloats(std::vector<float>(32, 0.0f), {32});
    for (int step = 0; step < 3; ++step) {
        auto r = S::flowLMStep(seq, bos, state, *model, keys);
        EXPECT_EQ(r.eosLogit, float(step) - 10);
        EXPECT_EQ(r.transformerOut->value(1023), double(step));
    }
    EXPECT_EQ(S::currentPosition(state), 3);
    EXPECT_EQ(state.caches[0]->value(7), 3.0);

    auto noEos = keys;
    noEos.eosLogit.reset();
    EXPECT_EQ(processingFailure([&] { S::flowLMStep(seq, bos, state, *model, noEos); }),
              "flowlm_step layer keys missing transformer/eos outputs");
    state.positions[0] = MLMultiArray::fromFloats({512}, {1});
    EXPECT_EQ(processingFailure([&] { S::flowLMStep(seq, bos, state, *model, keys); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
}

TEST_F(PocketTtsTinyModels, MimiCarriesItsStateFromFrameToFrame) {
    auto model = loadProgram(writer, dir / "mimi_decoder.mlmodelc", mimiDecoderProgram());
    auto keys = PocketTtsMimiKeys::discover(*model);
    EXPECT_EQ(keys.audioOutput, "audio");
    auto root = dir.path() / "english";
    writeFile(root / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", floatBytes({1, 2, 3, 4}));
    writeFile(root / "constants_bin" / "mimi_init_state" / "attn0_offset.bin", floatBytes({1, 2}));  // wrong size: zeros
    S::MimiState state{S::loadMimiInitialState(root, keys.stateShapes)};
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 0.0);
    std::vector<float> latent(32, 0.0f);
    for (int frame = 0; frame < 3; ++frame) {
        auto samples = S::decodeMimiFrame(latent, state, *model, keys.audioOutput, keys.stateMapping);
        ASSERT_EQ(samples.size(), 1920u);
        EXPECT_EQ(samples[0], 10.0f + 4 * frame);
        EXPECT_EQ(samples[1919], samples[0]);
    }
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 3.0);
    state.tensors.erase("conv0_prev");
    EXPECT_EQ(processingFailure([&] { S::decodeMimiFrame(latent, state, *model, keys.audioOutput, keys.stateMapping); }),
              "Mimi state missing tensor 'conv0_prev'");
}

TEST_F(PocketTtsTinyModels, ChunksEndByTheirTailBudgetCacheOrCancellation) {
    auto endless = loadProgram(writer, dir / "endless.mlmodelc", flowLMStepProgram(1, false, false));
    auto ending = loadProgram(writer, dir / "ending.mlmodelc", flowLMStepProgram(1, false, true));
    auto flow = loadProgram(writer, dir / "flow.mlmodelc", flowDecoderProgram());
    auto mimi = loadProgram(writer, dir / "mimi.mlmodelc", mimiDecoderProgram());
    auto mimiKeys = PocketTtsMimiKeys::discover(*mimi);
    PocketTtsConstantsBundle constants;
    constants.bosEmbedding.assign(32, 0.0f);
    auto bos = S::bosEmbeddingInput(constants);
    struct Row {
        const char* what;
        quill::ml::MLModel* step;
        float position;
        const char* text;
        int64_t tail;
        bool cancelAfterFirst;
        size_t frames;
        std::string error;
    } rows[] = {
        {"end of speech at step 0, long text", ending.get(), 20, "a b c d e f", 1, false, 3, ""},
        {"end of speech at step 0, short text", ending.get(), 20, "a b", 3, false, 5, ""},
        {"the frame budget binds", endless.get(), 0, "word", 1, false, 37, ""},
        {"the cache binds", endless.get(), 500, "word", 1, false, 12,
         "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position 500, capacity 512"},
        {"cancelled after one frame", endless.get(), 500, "word", 1, true, 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto keys = PocketTtsLayerKeys::discover(*row.step, "flowlm_step", 1, true);
        auto cache = S::emptyKVCacheState(1, false);
        cache.positions[0] = MLMultiArray::fromFloats({row.position}, {1});
        S::MimiState state{S::loadMimiInitialState(dir.path(), mimiKeys.stateShapes)};
        SeededRNG rng(1);
        std::atomic<bool> cancelled{false};
        std::vector<int64_t> steps;
        auto emit = [&](std::vector<float> samples, int64_t step) {
            EXPECT_EQ(samples.size(), 1920u);
            steps.push_back(step);
            if (row.cancelAfterFirst) cancelled = true;
        };
        S::ChunkModels models{constants, *row.step, *flow, *mimi, keys, mimiKeys, bos, 0.7f};
        std::string error = processingFailure([&] {
            S::generateChunkFrames(models, cache, row.text, row.tail, state, rng, cancelled, emit, "chunk");
        });
        EXPECT_EQ(error, row.error.empty() ? "no error" : row.error);
        ASSERT_EQ(steps.size(), row.frames);
        for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], int64_t(i));
    }
}

TEST(PocketTtsArrays, HalfAndStridedOutputsReadLikeDenseOnes) {
    std::vector<float> values{1.5f, -2.0f, 0.25f, 8.0f, 3.0f, -0.5f};
    auto dense = MLMultiArray::fromFloats(values, {1, 2, 3});
    auto half = dense->copy(MLMultiArrayDataType::float16);
    MLMultiArray padded({1, 2, 3}, MLMultiArrayDataType::float16, {16, 8, 1});
    padded.writeFloats(values.data());
    for (const MLMultiArray* a : {dense.get(), half.get(), &padded}) {
        EXPECT_EQ(S::multiArrayFloats(*a, 6), values);
        EXPECT_EQ(S::multiArrayFloats(*a, 0), std::vector<float>{});
    }
    EXPECT_EQ(S::leadingFloatsArray(padded, 4)->toFloats(), (std::vector<float>{1.5f, -2.0f, 0.25f, 8.0f}));
}

}  // namespace
