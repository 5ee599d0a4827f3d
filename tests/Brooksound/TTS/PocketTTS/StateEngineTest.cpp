#include <gtest/gtest.h>

#include "Brooksound/TTS/PocketTTS/PocketTtsStateEngine.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "TinyPocketModels.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using Engine = PocketTtsStateEngine;

namespace {

constexpr size_t kElements = size_t(Engine::kBufferElements);

class PocketTtsStateEngineTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir{"wt-pocket-"};
    quill::testing::MLProgramWriter writer;

    PocketTtsStateModels models(int layers, const std::string& dtype = "fp16", bool withEos = true) {
        auto folder = dir / ("pocket_state_" + std::to_string(layers) + dtype + (withEos ? "" : "_noeos") + ".mlmodelc");
        auto program = pocketStateProgram(layers, dtype, withEos);
        return {loadProgram(writer, folder, program, "prefill"), loadProgram(writer, folder, program, "generate")};
    }
};

template <typename E, typename F>
E errorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("expected error not thrown");
}

TEST_F(PocketTtsStateEngineTest, PrefillAndStepsShareTheStateAcrossBothFunctions) {
    Engine engine(models(2), 2);
    engine.prefill({}, 0);
    EXPECT_EQ(engine.position(), 0.0f);
    engine.prefill(std::vector<float>(300 * 1024, 1.0f), 300);  // 256 + 44: each k element grows by both lengths
    EXPECT_EQ(engine.position(), 300.0f);
    auto [latent, eos] = engine.generateStep(std::vector<float>(32, 0.0f), std::vector<float>(40, 0.5f));
    ASSERT_EQ(latent.size(), 32u);
    EXPECT_EQ(latent[31], 300.5f);
    EXPECT_EQ(eos, 300.0f);
    EXPECT_EQ(engine.position(), 301.0f);

    auto snap = engine.snapshot();
    ASSERT_EQ(snap.kBuffers.size(), 2u);
    EXPECT_EQ(snap.kBuffers[1][kElements - 1], quill::ml::floatToHalf(300.0f));
    EXPECT_EQ(snap.vBuffers[0][0], quill::ml::floatToHalf(1.0f));
    EXPECT_EQ(snap.position, 301.0f);

    engine.reset();
    EXPECT_EQ(engine.position(), 0.0f);
    EXPECT_EQ(engine.snapshot().kBuffers[0][5], 0u);
    engine.restore(snap.kBuffers, snap.vBuffers, snap.position);
    auto again = engine.snapshot();
    EXPECT_EQ(again.kBuffers, snap.kBuffers);
    EXPECT_EQ(again.vBuffers, snap.vBuffers);
    EXPECT_EQ(again.position, snap.position);
    // The restored cache is what the next step reads.
    EXPECT_EQ(engine.generateStep({}, {}).first[0], 300.0f);
}

TEST_F(PocketTtsStateEngineTest, CapacityAndMissingOutputs) {
    Engine engine(models(1), 1);
    engine.restore({std::vector<uint16_t>(kElements)}, {std::vector<uint16_t>(kElements)}, 511);
    EXPECT_NO_THROW(engine.generateStep({}, {}));
    EXPECT_EQ(engine.position(), 512.0f);
    auto full = errorOf<PocketTTSError>([&] { engine.generateStep({}, {}); });
    EXPECT_EQ(full.message(), "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");

    Engine noEos(models(1, "fp16", false), 1);
    auto missing = errorOf<Engine::StateError>([&] { noEos.generateStep({}, {}); });
    EXPECT_EQ(missing.kind(), Engine::StateError::Kind::missingOutput);
    EXPECT_EQ(missing.name(), "is_eos");
    EXPECT_EQ(noEos.position(), 0.0f);
}

TEST_F(PocketTtsStateEngineTest, RefusesBuffersOfAnotherTypeOrSize) {
    Engine wide(models(1, "fp32"), 1);
    for (auto op : std::vector<std::function<void()>>{[&] { wide.reset(); }, [&] { wide.snapshot(); }}) {
        auto e = errorOf<Engine::StateError>(op);
        EXPECT_EQ(e.kind(), Engine::StateError::Kind::unsupportedStateLayout);
        EXPECT_EQ(e.name(), "k_cache0");
    }
    Engine engine(models(1), 1);
    auto e = errorOf<Engine::StateError>([&] { engine.restore({std::vector<uint16_t>(10)}, {std::vector<uint16_t>(10)}, 3); });
    EXPECT_EQ(e.kind(), Engine::StateError::Kind::stateBufferMismatch);
    EXPECT_EQ(e.name(), "k_cache0");
    EXPECT_EQ(e.expected(), 10);
    EXPECT_EQ(e.actual(), Engine::kBufferElements);
    EXPECT_EQ(engine.position(), 0.0f);
}

TEST(PocketTtsStateBuffers, StridedBuffersRoundTripInLogicalOrder) {
    // [2, 3, 2, 2] with padded rows and planes.
    const std::vector<int64_t> shape{2, 3, 2, 2}, strides{40, 12, 3, 1};
    MLMultiArray strided(shape, MLMultiArrayDataType::float16, strides);
    std::vector<uint16_t> source(24);
    for (size_t i = 0; i < source.size(); ++i) source[i] = quill::ml::floatToHalf(float(i));
    Engine::writeStateBuffer(strided, "k_cache0", source);
    EXPECT_EQ(strided.value({1, 2, 1, 0}), double(12 + 8 + 2));
    EXPECT_EQ(Engine::readStateBuffer(strided, "k_cache0"), source);

    MLMultiArray dense(shape, MLMultiArrayDataType::float16);
    Engine::writeStateBuffer(dense, "v_cache0", source);
    EXPECT_EQ(dense.value(23), 23.0);
    EXPECT_EQ(Engine::readStateBuffer(dense, "v_cache0"), source);

    MLMultiArray single(shape, MLMultiArrayDataType::float32);
    EXPECT_EQ(errorOf<Engine::StateError>([&] { Engine::readStateBuffer(single, "k_cache3"); }).name(), "k_cache3");
}

TEST(PocketTtsStateSnapshots, VoiceSnapshotsBecomeHalfPrecisionBuffers) {
    std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers(2);
    for (auto& l : layers) {
        l.cache.assign(4 * 2048, 0.0f);
        for (size_t k = 0; k < 4 * 1024; ++k) l.cache[k] = 1.0f / 3.0f;
        for (size_t k = 4 * 1024; k < 8 * 1024; ++k) l.cache[k] = -2.0f;
        l.offset = 9;
    }
    auto snap = Engine::makeFp16Snapshot(layers, 4, 2);
    ASSERT_EQ(snap.kBuffers.size(), 2u);
    EXPECT_EQ(snap.kBuffers[1][4 * 1024 - 1], quill::ml::floatToHalf(1.0f / 3.0f));
    EXPECT_EQ(snap.kBuffers[1][4 * 1024], 0u);
    EXPECT_EQ(snap.vBuffers[0][0], 0xC000u);
    EXPECT_EQ(snap.kBuffers[0].size(), kElements);
    EXPECT_EQ(snap.position, 9.0f);  // from the offset, not from the length

    auto message = [](const std::function<void()>& f) { return errorOf<PocketTTSError>(f).message(); };
    EXPECT_EQ(message([&] { Engine::makeFp16Snapshot(layers, 4, 24); }), "voice snapshot layer count 2 != model layer count 24");
    EXPECT_EQ(message([&] { Engine::makeFp16Snapshot(layers, 513, 2); }), "voice snapshot seqLen 513 exceeds capacity 512");
    layers[0].cache.pop_back();
    EXPECT_EQ(message([&] { Engine::makeFp16Snapshot(layers, 4, 2); }), "voice snapshot layer 0 has 8191 floats, expected 8192");
    auto empty = Engine::makeFp16Snapshot({PocketTtsVoiceCacheSnapshot::LayerCache{}}, 0, 1);
    EXPECT_EQ(empty.kBuffers[0], std::vector<uint16_t>(kElements, 0));
}

}  // namespace
