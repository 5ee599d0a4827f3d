// A state shared by two functions of one model folder, and scoped in-place access to state buffers.
#include <thread>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

// "prefill" adds its input into the cache; "step" returns cache + 1 and leaves the cache alone;
// "other" declares a cache of another shape.
std::string sharedProgram(const std::string& dtype) {
    std::string st = "state<tensor<" + dtype + ", [2, 3]>> cache";
    return "program(1.3)\n{\n"
           "    func prefill<ios18>(tensor<" + dtype + ", [2, 3]> x, " + st + ") {\n"
           "        tensor<" + dtype + ", [2, 3]> c = read_state(input = cache)[name = string(\"c\")];\n"
           "        tensor<" + dtype + ", [2, 3]> s = add(x = c, y = x)[name = string(\"s\")];\n"
           "        tensor<" + dtype + ", [2, 3]> w = coreml_update_state(state = cache, value = s)[name = string(\"w\")];\n"
           "    } -> (w);\n"
           "    func step<ios18>(" + st + ") {\n"
           "        tensor<" + dtype + ", [2, 3]> c = read_state(input = cache)[name = string(\"c\")];\n"
           "        tensor<" + dtype + ", [2, 3]> y = add(x = c, y = " + dtype + "(1))[name = string(\"y\")];\n"
           "    } -> (y);\n"
           "    func other<ios18>(state<tensor<" + dtype + ", [3, 2]>> cache) {\n"
           "        tensor<" + dtype + ", [3, 2]> c = read_state(input = cache)[name = string(\"c\")];\n"
           "        tensor<" + dtype + ", [3, 2]> y = add(x = c, y = " + dtype + "(1))[name = string(\"y\")];\n"
           "    } -> (y);\n"
           "}\n";
}

MLModelPtr loadFunction(const std::filesystem::path& folder, const std::string& function) {
    MLModelConfiguration cfg;
    cfg.functionName = function;
    return MLModel::load(folder, cfg);
}

std::string invalidStateMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLErrorCode::invalidState) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no invalidState error";
    return {};
}

TEST(MLSharedState, TwoFunctionsOfOneFolderShareTheState) {
    ModelBench bench;
    auto folder = bench.write(sharedProgram("fp16"));
    auto prefill = loadFunction(folder, "prefill");
    auto step = loadFunction(folder, "step");
    EXPECT_EQ(step->modelDescription().functionNames, (std::vector<std::string>{"prefill", "step", "other"}));
    EXPECT_TRUE(step->isStateful());

    auto state = step->makeState();
    std::vector<float> x = {0.5f, 1, 2, -3, 4, 0.25f};
    prefill->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, x)}}, *state);
    prefill->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, x)}}, *state);
    auto y = step->prediction(MLDictionaryFeatureProvider{}, *state);
    expectNear(outputFloats(*y, "y"), {2, 3, 5, -5, 9, 1.5f});

    // The same function loaded a second time is another model object but the same folder.
    auto prefillAgain = loadFunction(folder, "prefill");
    prefillAgain->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, x)}}, *state);
    expectNear(state->read("cache")->toFloats(), {1.5f, 3, 6, -9, 12, 0.75f});
}

TEST(MLSharedState, StatesFromOtherDeclarationsOrFoldersAreRefused) {
    ModelBench bench;
    auto folder = bench.write(sharedProgram("fp32"));
    auto twin = bench.write(sharedProgram("fp32"));  // the same text in another folder
    auto state = loadFunction(folder, "step")->makeState();
    struct Case {
        const char* what;
        MLModelPtr model;
    } cases[] = {
        {"other declarations, same folder", loadFunction(folder, "other")},
        {"same declarations, other folder", loadFunction(twin, "step")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(invalidStateMessage([&] { c.model->prediction(MLDictionaryFeatureProvider{}, *state); }),
                  "the state was made by another model");
    }
}

TEST(MLStateAccess, Float32BufferIsTheStateItself) {
    ModelBench bench;
    auto folder = bench.write(sharedProgram("fp32"));
    auto prefill = loadFunction(folder, "prefill");
    auto step = loadFunction(folder, "step");
    auto state = prefill->makeState();
    prefill->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, {1, 2, 3, 4, 5, 6})}}, *state);

    void* seen = nullptr;
    state->withMultiArray("cache", [&](MLMultiArray& a) {
        EXPECT_EQ(a.dataType(), MLMultiArrayDataType::float32);
        EXPECT_EQ(a.shape(), (std::vector<int64_t>{2, 3}));
        EXPECT_EQ(a.strides(), (std::vector<int64_t>{3, 1}));
        EXPECT_EQ(a.toFloats(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        a.data<float>()[4] = 50;
        seen = a.dataPointer();
    });
    expectNear(outputFloats(*step->prediction(MLDictionaryFeatureProvider{}, *state), "y"), {2, 3, 4, 5, 51, 7});
    // No copy between calls: the second access sees the same memory.
    state->withMultiArray("cache", [&](MLMultiArray& a) { EXPECT_EQ(a.dataPointer(), seen); });
}

TEST(MLStateAccess, Float16BufferHoldsHalfPrecisionBitPatterns) {
    ModelBench bench;
    auto folder = bench.write(sharedProgram("fp16"));
    auto prefill = loadFunction(folder, "prefill");
    auto step = loadFunction(folder, "step");
    auto state = step->makeState();
    prefill->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, {1, -2, 0.5f, 0, 3, 65504})}}, *state);
    state->withMultiArray("cache", [](MLMultiArray& a) {
        ASSERT_EQ(a.dataType(), MLMultiArrayDataType::float16);
        ASSERT_EQ(a.count(), 6);
        const uint16_t* bits = a.data<uint16_t>();
        // 1.0, -2.0, 0.5, 0.0, 3.0 and the largest half.
        EXPECT_EQ((std::vector<uint16_t>(bits, bits + 6)), (std::vector<uint16_t>{0x3C00, 0xC000, 0x3800, 0x0000, 0x4200, 0x7BFF}));
        uint16_t* out = a.data<uint16_t>();
        out[1] = 0x4500;  // 5.0
    });
    expectNear(outputFloats(*step->prediction(MLDictionaryFeatureProvider{}, *state), "y"), {2, 6, 1.5f, 1, 4, 65504});
}

TEST(MLStateAccess, CopiesStayIndependentOfInPlaceWrites) {
    ModelBench bench;
    auto folder = bench.write(sharedProgram("fp32"));
    auto prefill = loadFunction(folder, "prefill");
    auto state = prefill->makeState();
    prefill->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 3}, {1, 1, 1, 1, 1, 1})}}, *state);
    auto copy = state->copy();
    state->withMultiArray("cache", [](MLMultiArray& a) { a.data<float>()[0] = 9; });
    expectNear(copy->read("cache")->toFloats(), {1, 1, 1, 1, 1, 1});
    expectNear(state->read("cache")->toFloats(), {9, 1, 1, 1, 1, 1});
}

TEST(MLStateAccess, RefusedInsideTheCallAndForUnknownNames) {
    ModelBench bench;
    auto folder = bench.write(sharedProgram("fp32"));
    auto step = loadFunction(folder, "step");
    auto state = step->makeState();
    state->withMultiArray("cache", [&](MLMultiArray&) {
        EXPECT_EQ(invalidStateMessage([&] { step->prediction(MLDictionaryFeatureProvider{}, *state); }),
                  "the state is open for in-place access");
        invalidStateMessage([&] { state->read("cache"); });
        invalidStateMessage([&] { state->withMultiArray("cache", [](MLMultiArray&) {}); });
    });
    invalidStateMessage([&] { state->withMultiArray("nope", [](MLMultiArray&) { ADD_FAILURE(); }); });
    // After the call the state is usable again, also from another thread.
    std::thread t([&] { step->prediction(MLDictionaryFeatureProvider{}, *state); });
    t.join();
    expectNear(state->read("cache")->toFloats(), std::vector<float>(6, 0));
}

}  // namespace
}  // namespace quill::ml::test
