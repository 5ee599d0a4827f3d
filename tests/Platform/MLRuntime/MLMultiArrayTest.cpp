#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MLTestUtil.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace quill::ml::test {
namespace {

TEST(MLMultiArray, DataTypeCodesAndWidths) {
    EXPECT_EQ(int32_t(MLMultiArrayDataType::float16), 65552);
    EXPECT_EQ(int32_t(MLMultiArrayDataType::float32), 65568);
    EXPECT_EQ(int32_t(MLMultiArrayDataType::float64), 65600);
    EXPECT_EQ(int32_t(MLMultiArrayDataType::int32), 131104);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float32), 4u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::int32), 4u);
}

TEST(MLMultiArray, HalfConversionKnownValues) {
    struct Case {
        float f;
        uint16_t h;
    } cases[] = {
        {0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.5f, 0x3800}, {65504.0f, 0x7BFF},
        {0.1f, 0x2E66}, {5.960464477539063e-08f, 0x0001},   // smallest subnormal
        {6.103515625e-05f, 0x0400},                          // smallest normal
        {1e6f, 0x7C00}, {-1e6f, 0xFC00},                     // overflow to infinity
        {1.0009765625f, 0x3C01}, {1.00048828125f, 0x3C00},   // tie rounds to even
        {1.00146484375f, 0x3C02},                            // tie rounds up to even
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
        if (c.h != 0x7C00 && c.h != 0xFC00 && c.f != 1.00048828125f && c.f != 1.00146484375f && c.f != 0.1f) {
            EXPECT_EQ(halfToFloat(c.h), c.f) << c.h;
        }
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
    EXPECT_TRUE(std::isinf(halfToFloat(0x7C00)));
    // Every half survives a round trip through float.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaN payloads
        ASSERT_EQ(floatToHalf(halfToFloat(uint16_t(h))), h) << h;
    }
}

TEST(MLMultiArray, PaddedStridesReadAndWriteThroughStrides) {
    // Rows of 3 padded to 4: element (r, c) sits at offset r*4 + c.
    MLMultiArray a({2, 3}, MLMultiArrayDataType::float32, {4, 1});
    EXPECT_FALSE(a.isContiguous());
    EXPECT_EQ(a.byteLength(), 32u);
    std::vector<float> v = {1, 2, 3, 4, 5, 6};
    a.writeFloats(v.data());
    const float* raw = a.data<float>();
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[2], 3);
    EXPECT_EQ(raw[3], 0);  // padding untouched
    EXPECT_EQ(raw[4], 4);
    EXPECT_EQ(raw[6], 6);
    EXPECT_EQ(a.toFloats(), v);
    EXPECT_EQ(a[4], 5);
    EXPECT_EQ(a.value({1, 2}), 6);
    a.setValue({0, 1}, 9);
    EXPECT_EQ(raw[1], 9);
}

TEST(MLMultiArray, StridedFloat16ReadsAndWritesThroughStrides) {
    MLMultiArray a({2, 2}, MLMultiArrayDataType::float16, {16, 1});
    std::vector<float> v = {0.5f, -1.5f, 2.0f, 1024.0f};
    a.writeFloats(v.data());
    const uint16_t* raw = a.data<uint16_t>();
    EXPECT_EQ(raw[0], 0x3800);
    EXPECT_EQ(raw[16], 0x4000);
    EXPECT_EQ(raw[17], 0x6400);
    EXPECT_EQ(a.toFloats(), v);
    auto c = a.copy(MLMultiArrayDataType::float32);
    EXPECT_TRUE(c->isContiguous());
    EXPECT_EQ(c->toFloats(), v);
}

TEST(MLMultiArray, BorrowedMemoryAndDeallocator) {
    std::vector<int32_t> buf = {1, 2, 3, 4, 5, 6};
    {
        MLMultiArray a(buf.data(), {3, 2}, MLMultiArrayDataType::int32, {});
        EXPECT_FALSE(a.ownsMemory());
        EXPECT_EQ(a.value({2, 1}), 6);
        a.setValue(0, 7);
    }
    EXPECT_EQ(buf[0], 7);
    bool freed = false;
    {
        auto* mem = new float[4]();
        MLMultiArray a(mem, {4}, MLMultiArrayDataType::float32, {}, [&freed](void* p) {
            delete[] static_cast<float*>(p);
            freed = true;
        });
        EXPECT_TRUE(a.ownsMemory());
    }
    EXPECT_TRUE(freed);
}

TEST(MLMultiArray, ViewsShareMemoryAndCheckBounds) {
    auto a = arr({4, 4}, std::vector<float>(16, 0.0f));
    auto v = a->view(5, {2, 2}, {4, 1});  // rows 1..2, cols 1..2
    v->setValue({1, 1}, 3.0f);
    EXPECT_EQ(a->value({2, 2}), 3.0f);
    // A view keeps the memory alive after its source goes.
    std::weak_ptr<MLMultiArray> weak = a;
    a.reset();
    EXPECT_EQ(v->value({1, 1}), 3.0f);
    auto b = arr({8}, std::vector<float>(8, 1.0f));
    EXPECT_NO_THROW(b->view(4, {4}));
    EXPECT_THROW(b->view(5, {4}), MLModelError);
    EXPECT_THROW(b->view(0, {2, 2}, {1}), MLModelError);
}

TEST(MLMultiArray, RejectsBadShapesAndIndices) {
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::float32), MLModelError);
    EXPECT_THROW(MLMultiArray({2, 2}, static_cast<MLMultiArrayDataType>(7)), MLModelError);
    MLMultiArray a({2, 2}, MLMultiArrayDataType::float32);
    EXPECT_THROW(a.value(4), MLModelError);
    EXPECT_THROW(a.value({0, 2}), MLModelError);
    EXPECT_THROW(MLMultiArray::fromFloats({1, 2, 3}, {2, 2}), MLModelError);
}

TEST(MLFeatureProvider, DictionaryProviderAndBatch) {
    auto x = arr({2}, {1, 2});
    MLDictionaryFeatureProvider p{{"x", x}};
    p.set("n", MLFeatureValue::fromInt64(5));
    EXPECT_EQ(p.featureNames(), (std::vector<std::string>{"n", "x"}));
    EXPECT_EQ(p.multiArray("x"), x);
    EXPECT_EQ(p.multiArray("n"), nullptr);
    EXPECT_EQ(p.featureValue("n")->int64Value(), 5);
    EXPECT_FALSE(p.featureValue("missing").has_value());
    MLArrayBatchProvider batch;
    batch.add(std::make_shared<MLDictionaryFeatureProvider>(p));
    EXPECT_EQ(batch.count(), 1u);
}

TEST(MLModelDescription, SignatureAndMetadata) {
    ModelBench bench;
    bench.writer.setMetadata(nlohmann::json::array({{
        {"userDefinedMetadata", {{"sample_rate", "16000"}, {"vocab_size", "1024"}}},
        {"author", "tests"},
        {"inputSchema", nlohmann::json::array({{{"name", "audio"},
                                                 {"type", "MultiArray"},
                                                 {"dataType", "Float32"},
                                                 {"shape", "[1, 4, 8]"},
                                                 {"shapeRange", "[[1, 1], [4, 4], [1, 100]]"}}})},
        {"mlProgramOperationTypeHistogram", {{"Ios18.relu", 1}}},
    }}));
    auto model = bench.load(MLProgramWriter::program("tensor<fp32, [1, 4, ?]> audio, tensor<int32, [1]> length",
                                                     "        tensor<fp16, [1, 4, ?]> y = relu(x = audio)[name = string(\"y\")];\n",
                                                     "y, length"));
    const auto& d = model->modelDescription();
    ASSERT_EQ(d.inputs.size(), 2u);
    EXPECT_EQ(d.inputs[0].name, "audio");
    EXPECT_EQ(d.inputs[0].multiArrayConstraint->dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(d.inputs[0].multiArrayConstraint->shape, (std::vector<int64_t>{1, 4, -1}));
    EXPECT_EQ(d.inputs[0].multiArrayConstraint->constraintType, MLMultiArrayShapeConstraintType::range);
    EXPECT_EQ(d.inputs[0].multiArrayConstraint->sizeRanges[2].upper, 100);
    EXPECT_EQ(d.inputs[1].multiArrayConstraint->dataType, MLMultiArrayDataType::int32);
    ASSERT_EQ(d.outputs.size(), 2u);
    EXPECT_EQ(d.outputs[0].name, "y");
    EXPECT_EQ(d.outputs[0].multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(d.userDefinedMetadata.at("sample_rate"), "16000");
    EXPECT_EQ(d.author, "tests");
    EXPECT_EQ(d.operationHistogram.at("relu"), 1);
    EXPECT_EQ(d.functionNames, std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace quill::ml::test
