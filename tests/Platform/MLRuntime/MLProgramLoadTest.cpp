#include <gtest/gtest.h>

#include <fstream>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

const std::string kReluBody = "        tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];\n";

TEST(MLProgramLoad, ParsesBothLiteralDialectsCommentsAndHexFloats) {
    ModelBench bench;
    // Older dialect: every literal written as a tensor; hex float literal; line comments.
    std::string text =
        "program(1.0)\n"
        "[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"k\", \"v\"}})]\n"
        "{\n"
        "    // a hand-written comment\n"
        "    func main<ios16>(tensor<fp32, [2]> x) {\n"
        "        tensor<fp32, []> s = const()[name = tensor<string, []>(\"s\"), val = tensor<fp32, []>(0x1.8p+1)];\n"
        "        tensor<fp32, [2]> b = const()[name = tensor<string, []>(\"b\"), val = tensor<fp32, [2]>([-inf, 1])];\n"
        "        tensor<fp32, [2]> m = mul(x = x, y = s)[name = tensor<string, []>(\"m\")];  // trailing\n"
        "        tensor<fp32, [2]> y = maximum(x = m, y = b)[name = tensor<string, []>(\"y\")];\n"
        "    } -> (y);\n"
        "}\n";
    auto model = bench.load(text);
    MLDictionaryFeatureProvider in{{"x", arr({2}, {2, 0.1f})}};
    expectNear(outputFloats(*model->prediction(in), "y"), {6, 1});
}

TEST(MLProgramLoad, InlineLiteralArgumentsAndTupleArguments) {
    ModelBench bench;
    std::string body =
        "        tensor<fp32, [4]> c = concat(values = (x, x), axis = int32(0), interleave = bool(false))[name = string(\"c\")];\n"
        "        (tensor<fp32, [1]> a, tensor<fp32, [3]> b) = split(x = c, split_sizes = tensor<int32, [2]>([1, 3]), axis = int32(-1))[name = string(\"s\")];\n";
    auto model = bench.load(MLProgramWriter::program("tensor<fp32, [2]> x", body, "a, b"));
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2}, {1, 2})}});
    expectNear(outputFloats(*out, "a"), {1});
    expectNear(outputFloats(*out, "b"), {2, 1, 2});
}

TEST(MLProgramLoad, MultiFunctionModelsPickTheConfiguredFunction) {
    ModelBench bench;
    std::string text =
        "program(1.3)\n{\n"
        "    func main<ios18>(tensor<fp32, [2]> x) {\n"
        "        tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];\n"
        "    } -> (y);\n"
        "    func negate<ios18>(tensor<fp32, [2]> x) {\n"
        "        tensor<fp32, [2]> y = mul(x = x, y = fp32(-1))[name = string(\"y\")];\n"
        "    } -> (y);\n"
        "}\n";
    auto path = bench.write(text);
    MLDictionaryFeatureProvider in{{"x", arr({2}, {-1, 2})}};
    auto mainModel = MLModel::load(path);
    expectNear(outputFloats(*mainModel->prediction(in), "y"), {0, 2});
    MLModelConfiguration cfg;
    cfg.functionName = "negate";
    cfg.computeUnits = MLComputeUnits::cpuOnly;
    auto neg = MLModel::load(path, cfg);
    EXPECT_EQ(neg->configuration().computeUnits, MLComputeUnits::cpuOnly);
    expectNear(outputFloats(*neg->prediction(in), "y"), {1, -2});
    EXPECT_EQ(neg->modelDescription().functionNames, (std::vector<std::string>{"main", "negate"}));
    cfg.functionName = "missing";
    try {
        MLModel::load(path, cfg);
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
}

struct LoadErrorCase {
    const char* label;
    MLErrorCode code;
    const char* messagePart;
    std::function<std::filesystem::path(ModelBench&)> make;
};

std::filesystem::path withBlob(ModelBench& b, const std::function<void(std::vector<uint8_t>&)>& damage,
                               const std::string& dtype = "fp32") {
    std::string body = b.writer.constBlob("w", dtype, {2}, {1, 2}) +
                       "        tensor<fp32, [2]> y = add(x = x, y = w)[name = string(\"y\")];\n";
    b.writer.setProgram(MLProgramWriter::program("tensor<fp32, [2]> x", body, "y"));
    damage(b.writer.weights());
    static int n = 0;
    return b.writer.write(b.root() / ("blob" + std::to_string(n++) + ".mlmodelc"));
}

TEST(MLProgramLoad, BadModelsGiveClearErrors) {
    const std::vector<LoadErrorCase> cases = {
        {"missing folder", MLErrorCode::fileNotFound, "model folder not found",
         [](ModelBench& b) { return b.root() / "nothing.mlmodelc"; }},
        {"missing program", MLErrorCode::fileNotFound, "model.mil",
         [](ModelBench& b) {
             auto p = b.root() / "empty.mlmodelc";
             std::filesystem::create_directories(p);
             return p;
         }},
        {"neural network format", MLErrorCode::unsupportedFormat, "model.espresso",
         [](ModelBench& b) {
             auto p = b.root() / "nn.mlmodelc";
             std::filesystem::create_directories(p);
             std::ofstream(p / "model.espresso.net") << "{}";
             return p;
         }},
        {"syntax error", MLErrorCode::malformedProgram, "line 3",
         [](ModelBench& b) { return b.write("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2] x) {\n    } -> ();\n}\n"); }},
        {"truncated program", MLErrorCode::malformedProgram, "end of file",
         [](ModelBench& b) { return b.write(MLProgramWriter::program("tensor<fp32, [2]> x", kReluBody, "y").substr(0, 80)); }},
        {"unknown op", MLErrorCode::unsupportedOperation, "'frobnicate'",
         [](ModelBench& b) {
             return b.write(MLProgramWriter::program("tensor<fp32, [2]> x",
                                                     "        tensor<fp32, [2]> y = frobnicate(x = x)[name = string(\"y\")];\n", "y"));
         }},
        {"unknown argument", MLErrorCode::unsupportedOperation, "'bogus'",
         [](ModelBench& b) {
             return b.write(MLProgramWriter::program("tensor<fp32, [2]> x",
                                                     "        tensor<fp32, [2]> y = relu(x = x, bogus = x)[name = string(\"y\")];\n", "y"));
         }},
        {"undefined value", MLErrorCode::malformedProgram, "'nowhere'",
         [](ModelBench& b) {
             return b.write(MLProgramWriter::program("tensor<fp32, [2]> x",
                                                     "        tensor<fp32, [2]> y = relu(x = nowhere)[name = string(\"y\")];\n", "y"));
         }},
        {"undefined output", MLErrorCode::malformedProgram, "'z'",
         [](ModelBench& b) { return b.write(MLProgramWriter::program("tensor<fp32, [2]> x", kReluBody, "z")); }},
        {"constant value count", MLErrorCode::malformedProgram, "holds 3 values",
         [](ModelBench& b) {
             return b.write(MLProgramWriter::program(
                 "tensor<fp32, [2]> x", "        tensor<fp32, [2]> c = const()[name = string(\"c\"), val = tensor<fp32, [2]>([1, 2, 3])];\n"
                                        "        tensor<fp32, [2]> y = add(x = x, y = c)[name = string(\"y\")];\n", "y"));
         }},
        {"missing weight file", MLErrorCode::fileNotFound, "weight.bin",
         [](ModelBench& b) {
             auto p = withBlob(b, [](std::vector<uint8_t>&) {});
             std::filesystem::remove(p / "weights" / "weight.bin");
             return p;
         }},
        {"truncated weight file", MLErrorCode::invalidWeights, "truncated",
         [](ModelBench& b) { return withBlob(b, [](std::vector<uint8_t>& w) { w.resize(w.size() - 70); }); }},
        {"weight file shorter than its header", MLErrorCode::invalidWeights, "truncated",
         [](ModelBench& b) { return withBlob(b, [](std::vector<uint8_t>& w) { w.resize(10); }); }},
        {"bad sentinel", MLErrorCode::invalidWeights, "sentinel",
         [](ModelBench& b) { return withBlob(b, [](std::vector<uint8_t>& w) { w[w.size() - 128] ^= 0xFF; }); }},
        {"blob type differs from declaration", MLErrorCode::invalidWeights, "declares",
         [](ModelBench& b) { return withBlob(b, [](std::vector<uint8_t>& w) { w[w.size() - 128 + 4] = 1; }); }},
        {"data offset past the end", MLErrorCode::invalidWeights, "past the end",
         [](ModelBench& b) { return withBlob(b, [](std::vector<uint8_t>& w) { w[w.size() - 128 + 17] = 0x7F; }); }},
        {"wrong storage version", MLErrorCode::invalidWeights, "version",
         [](ModelBench& b) { return withBlob(b, [](std::vector<uint8_t>& w) { w[4] = 3; }); }},
        {"blob path leaves the folder", MLErrorCode::malformedProgram, "leaves the model folder",
         [](ModelBench& b) {
             return b.write(MLProgramWriter::program(
                 "tensor<fp32, [2]> x",
                 "        tensor<fp32, [2]> c = const()[name = string(\"c\"), val = tensor<fp32, [2]>(BLOBFILE(path = "
                 "string(\"@model_path/../../etc/passwd\"), offset = uint64(64)))];\n"
                 "        tensor<fp32, [2]> y = add(x = x, y = c)[name = string(\"y\")];\n", "y"));
         }},
        {"invalid metadata", MLErrorCode::malformedProgram, "metadata.json",
         [](ModelBench& b) {
             auto p = b.write(MLProgramWriter::program("tensor<fp32, [2]> x", kReluBody, "y"));
             std::ofstream(p / "metadata.json") << "[{";
             return p;
         }},
        {"shape error while folding constants", MLErrorCode::runtime, "do not broadcast",
         [](ModelBench& b) {
             return b.write(MLProgramWriter::program(
                 "tensor<fp32, [2]> x",
                 MLProgramWriter::constInline("p", "fp32", {3}, {1, 2, 3}) + MLProgramWriter::constInline("q", "fp32", {2}, {1, 2}) +
                     "        tensor<fp32, [3]> r = add(x = p, y = q)[name = string(\"r\")];\n" + kReluBody, "y"));
         }},
    };
    for (const auto& c : cases) {
        ModelBench bench;
        auto path = c.make(bench);
        try {
            MLModel::load(path);
            ADD_FAILURE() << c.label << ": loaded";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), c.code) << c.label << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.label << ": " << e.what();
        }
    }
}

TEST(MLProgramLoad, PredictionErrorsNameTheInput) {
    ModelBench bench;
    auto model = bench.load(MLProgramWriter::program("tensor<fp32, [2]> x", kReluBody, "y"));
    try {
        model->prediction(MLDictionaryFeatureProvider{});
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLErrorCode::missingInput);
        EXPECT_NE(std::string(e.what()).find("'x'"), std::string::npos);
    }
    try {
        model->prediction(MLDictionaryFeatureProvider{{"x", arr({3}, {1, 2, 3})}});
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLErrorCode::shapeMismatch);
    }
    MLDictionaryFeatureProvider wrongType;
    wrongType.set("x", MLFeatureValue::fromString("hello"));
    EXPECT_THROW(model->prediction(wrongType), MLModelError);
}

TEST(MLProgramLoad, RuntimeShapeErrorIsReportedNotCrashed) {
    ModelBench bench;
    auto model = bench.load(MLProgramWriter::program(
        "tensor<fp32, [?]> x, tensor<fp32, [?]> z", "        tensor<fp32, [?]> y = add(x = x, y = z)[name = string(\"y\")];\n", "y"));
    try {
        model->prediction(MLDictionaryFeatureProvider{{"x", arr({3}, {1, 2, 3})}, {"z", arr({2}, {1, 2})}});
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_NE(std::string(e.what()).find("add"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quill::ml::test
