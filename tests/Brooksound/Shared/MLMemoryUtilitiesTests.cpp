#include <gtest/gtest.h>

#include <thread>

#include "Brooksound/Diarization/DiarizerError.hpp"
#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/ANEMemoryUtils.hpp"
#include "Brooksound/Shared/MLArrayCache.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {
namespace {

using quill::ml::MLDictionaryFeatureProvider;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto i32 = MLMultiArrayDataType::int32;

TEST(ANEMemoryUtils, PaddedStridesAndSizes) {
    EXPECT_EQ(ANEMemoryUtils::computeStrides({2, 3, 5}), (std::vector<int64_t>{48, 16, 1}));
    EXPECT_EQ(ANEMemoryUtils::computeStrides({7}), (std::vector<int64_t>{1}));
    EXPECT_TRUE(ANEMemoryUtils::computeStrides({}).empty());
    EXPECT_EQ(ANEMemoryUtils::computeStrides({3, 5}), (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({3, 5}, f32), 192u);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({10}, f16), 64u);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount({}, f32), 64u);
    EXPECT_EQ(ANEMemoryUtils::elementSize(MLMultiArrayDataType::float64), 8u);
    auto a = ANEMemoryUtils::createAlignedArray({3, 5}, f32, true);
    EXPECT_EQ(a->strides(), (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->dataPointer()) % 64, 0u);
    for (int64_t i = 0; i < a->count(); ++i) EXPECT_EQ(a->value(i), 0.0);
}

TEST(ANEMemoryUtils, ViewBoundsAtTheEdge) {
    auto src = ANEMemoryUtils::createAlignedArray({4, 16}, f32, true);  // span 64 elements
    EXPECT_NO_THROW(ANEMemoryUtils::makeView(src, 48, {16}));
    try {
        ANEMemoryUtils::makeView(src, 49, {16});
        FAIL();
    } catch (const ANEMemoryError& e) {
        EXPECT_EQ(e.code(), ANEMemoryError::Code::invalidShape);
    }
    auto v = ANEMemoryUtils::makeView(src, 16, {2, 16});
    v->setValue({1, 3}, 5.0);
    EXPECT_EQ(src->value({2, 3}), 5.0);
}

TEST(ANEMemoryUtils, Float16ConversionGoesThroughPaddedStrides) {
    // Rows of 5 padded to 16: a contiguous conversion would read the padding as row data.
    auto src = ANEMemoryUtils::createAlignedArray({3, 5}, f32, true);
    std::vector<float> v;
    for (int i = 0; i < 15; ++i) v.push_back(float(i) * 0.5f - 3.0f);
    src->writeFloats(v.data());
    auto half = ANEMemoryUtils::convertToFloat16(*src);
    EXPECT_EQ(half->dataType(), f16);
    EXPECT_EQ(half->strides(), (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(half->toFloats(), v);
    EXPECT_EQ(half->data<uint16_t>()[16], quill::ml::floatToHalf(v[5]));
    auto ints = ANEMemoryUtils::createAlignedArray({2}, i32, true);
    try {
        ANEMemoryUtils::convertToFloat16(*ints);
        FAIL();
    } catch (const ANEMemoryError& e) {
        EXPECT_EQ(e.code(), ANEMemoryError::Code::unsupportedDataType);
    }
}

TEST(ANEMemoryUtils, CopyBetweenLayouts) {
    std::vector<float> v(15);
    for (int i = 0; i < 15; ++i) v[size_t(i)] = float(i);
    auto padded = ANEMemoryUtils::createAlignedArray({3, 5}, f32, true);
    padded->writeFloats(v.data());
    auto dense = std::make_shared<MLMultiArray>(std::vector<int64_t>{3, 5}, f32);
    ANEMemoryUtils::copyMultiArray(*padded, *dense);
    EXPECT_EQ(dense->toFloats(), v);
    auto other = ANEMemoryUtils::createAlignedArray({3, 5}, f32, true);
    ANEMemoryUtils::copyMultiArray(*padded, *other);  // equal strides: one block
    EXPECT_EQ(other->toFloats(), v);
    // Mismatches are refused and leave the destination alone.
    auto wrong = std::make_shared<MLMultiArray>(std::vector<int64_t>{5, 3}, f32);
    EXPECT_THROW(ANEMemoryUtils::copyMultiArray(*padded, *wrong), ANEMemoryError);
    EXPECT_EQ(wrong->toFloats(), std::vector<float>(15, 0.0f));
    auto transposed = std::make_shared<MLMultiArray>(std::vector<int64_t>{3, 5}, f32, std::vector<int64_t>{1, 3});
    EXPECT_THROW(ANEMemoryUtils::copyMultiArray(*padded, *transposed), ANEMemoryError);
}

TEST(MLMultiArrayOperations, FillCopyContentsAndTouch) {
    auto h = std::make_shared<MLMultiArray>(std::vector<int64_t>{4}, f16);
    fill(*h, 1.5);
    EXPECT_EQ(h->toFloats(), std::vector<float>(4, 1.5f));
    fill(*h, 0);
    EXPECT_EQ(h->toFloats(), std::vector<float>(4, 0.0f));
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, f32, true);
    fill(*padded, 2.0);
    EXPECT_EQ(padded->toFloats(), std::vector<float>(6, 2.0f));
    EXPECT_EQ(padded->data<float>()[3], 0.0f);  // padding untouched
    auto ints = std::make_shared<MLMultiArray>(std::vector<int64_t>{3}, i32);
    fill(*ints, 7);
    EXPECT_EQ(ints->value(2), 7);

    auto dense = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, f32);
    copyContents(*dense, *padded);
    EXPECT_EQ(dense->toFloats(), std::vector<float>(6, 2.0f));
    auto small = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, f32);
    EXPECT_THROW(copyContents(*dense, *small), ANEMemoryError);
    EXPECT_NO_THROW(touchFirstAndLast(*dense));
    EXPECT_NO_THROW(touchFirstAndLast(MLMultiArray({0}, f32)));
}

TEST(ANEMemoryOptimizer, PoolKeepsOrReplacesBuffers) {
    ANEMemoryOptimizer opt;
    auto a = opt.getPooledBuffer("mask", {2, 4}, f32);
    a->setValue(0, 3.0);
    auto same = opt.getPooledBuffer("mask", {2, 4}, f32);
    EXPECT_EQ(same, a);
    EXPECT_EQ(same->value(0), 3.0);  // contents kept
    auto other = opt.getPooledBuffer("mask", {2, 5}, f32);
    EXPECT_NE(other, a);
    EXPECT_EQ(other->value(0), 0.0);
    opt.preallocateBuffer("wave", {10}, f32);
    EXPECT_EQ(opt.pooledBufferCount(), 2u);
    opt.clearBufferPool();
    EXPECT_EQ(opt.pooledBufferCount(), 0u);
}

TEST(ANEMemoryOptimizer, CopyFloatsAndViews) {
    ANEMemoryOptimizer opt;
    auto dst = opt.createAlignedArray({8}, f32);
    fill(*dst, 9);
    std::vector<float> vals = {1, 2, 3};
    opt.copyFloats(vals, *dst, 2, true);
    EXPECT_EQ(dst->toFloats(), (std::vector<float>{9, 9, 1, 2, 3, 0, 0, 0}));
    opt.copyFloats(std::vector<float>(20, 4.0f), *dst, 6, false);  // clipped to the room left
    EXPECT_EQ(dst->toFloats(), (std::vector<float>{9, 9, 1, 2, 3, 0, 4, 4}));
    auto ints = opt.createAlignedArray({4}, i32);
    opt.copyFloats(vals, *ints, 0, false);  // not a float array: untouched
    EXPECT_EQ(ints->value(0), 0);
    EXPECT_NO_THROW(opt.makeView(dst, {4}, 4));
    try {
        opt.makeView(dst, {4}, 5);
        FAIL();
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.code(), DiarizerError::Code::invalidArrayBounds);
    }
    auto providers = opt.makeBatchProviders({dst, dst, dst}, {ints, ints});
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[1]->multiArray("waveform"), dst);
    EXPECT_EQ(providers[1]->multiArray("mask"), ints);
}

TEST(ANEMemoryOptimizer, ConcurrentPoolAccess) {
    ANEMemoryOptimizer opt;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::string keys[] = {"k0", "k1", "k2", "k3"};
            for (int i = 0; i < 200; ++i) opt.getPooledBuffer(keys[i % 4], {int64_t(1 + (t + i) % 3)}, f32);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(opt.pooledBufferCount(), 4u);
}

TEST(MLArrayCache, GetReturnAndLimits) {
    MLArrayCache cache;
    auto a = cache.getArray({2, 2}, f32);
    a->setValue(0, 1.0);
    cache.returnArray(a);
    auto again = cache.getArray({2, 2}, f32);
    EXPECT_EQ(again, a);  // reused, not cleared
    EXPECT_EQ(again->value(0), 1.0);
    // Two keys: each list holds at most 50; the 51st is dropped.
    cache.returnArray(cache.getArray({3}, f32));
    for (int i = 0; i < 60; ++i) cache.returnArray(ANEMemoryUtils::createAlignedArray({2, 2}, f32, true));
    EXPECT_EQ(cache.cachedCount({2, 2}, f32), 50u);
    EXPECT_EQ(cache.cachedCount({2, 2}, f16), 0u);
}

TEST(MLArrayCache, PrewarmCounts) {
    struct Case {
        size_t entries, perEntry;
    } cases[] = {{3, 5}, {30, 3}, {101, 0}};
    for (const auto& c : cases) {
        MLArrayCache cache;
        cache.returnArray(ANEMemoryUtils::createAlignedArray({1}, f32, true));
        std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>> entries;
        for (size_t i = 0; i < c.entries; ++i) entries.push_back({{int64_t(i + 1)}, f32});
        cache.prewarm(entries);
        for (size_t i = 0; i < c.entries; ++i) ASSERT_EQ(cache.cachedCount({int64_t(i + 1)}, f32), c.perEntry) << c.entries;
    }
    MLArrayCache empty;
    empty.prewarm({});
    EXPECT_EQ(empty.cachedCount({1}, f32), 0u);
}

TEST(MLArrayCache, KeyEqualityAndHash) {
    MLArrayCache::CacheKey a{{2, 3}, f32}, b{{2, 3}, f32}, c{{3, 2}, f32}, d{{2, 3}, f16};
    MLArrayCache::CacheKeyHash h;
    EXPECT_EQ(a, b);
    EXPECT_EQ(h(a), h(b));
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
}

TEST(ZeroCopyFeatureProvider, ChainingAndEmpty) {
    auto x = ANEMemoryUtils::createAlignedArray({2}, f32, true);
    MLDictionaryFeatureProvider out{{"encoder_output", x}};
    auto chained = ZeroCopyFeatureProvider::chaining(out, "encoder_output", "encoder");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), std::vector<std::string>{"encoder"});
    EXPECT_EQ(chained->multiArray("encoder"), x);
    EXPECT_FALSE(chained->featureValue("encoder_output").has_value());
    EXPECT_EQ(ZeroCopyFeatureProvider::chaining(out, "missing", "encoder"), nullptr);
    EXPECT_THROW(ZeroCopyFeatureProvider({}), std::invalid_argument);

    auto y = ANEMemoryUtils::createAlignedArray({3}, f32, true);
    auto d = ZeroCopyDiarizerFeatureProvider::chaining(out, "encoder_output", "mask",
                                                       {{"mask", quill::ml::MLFeatureValue::fromMultiArray(y)},
                                                        {"waveform", quill::ml::MLFeatureValue::fromMultiArray(y)}});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->multiArray("mask"), x);  // replaced by the chained output
    EXPECT_EQ(d->multiArray("waveform"), y);
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chaining(out, "nope", "mask"), nullptr);
}

TEST(MLModelConfigurationUtils, DefaultsAndModelsDirectory) {
    auto c = MLModelConfigurationUtils::defaultConfiguration(quill::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(c.computeUnits, quill::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(c.allowLowPrecisionAccumulationOnGPU);
    quill::setApplicationSupportOverride(std::filesystem::path("/data/user"));
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), std::filesystem::path("/data/user/Brooksound/Models"));
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-eou-streaming/160ms"),
              std::filesystem::path("/data/user/Brooksound/Models/parakeet-eou-streaming/160ms"));
    EXPECT_FALSE(std::filesystem::exists("/data/user/Brooksound"));
    quill::setApplicationSupportOverride(std::nullopt);
}

}  // namespace
}  // namespace brooksound
