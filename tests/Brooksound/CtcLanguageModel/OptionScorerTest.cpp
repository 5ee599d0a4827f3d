#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/OptionScorer/ZelS1FormsManager.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

namespace {

using namespace brooksound;
namespace fs = std::filesystem;
using W = quill::testing::MLProgramWriter;

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

enum class Variant { good, extraInput, halfProbabilities, nanProbabilities, paddedMass, aboveOne, reversedProbabilities };

std::string op(const std::string& type, const std::string& name, const std::string& expr) {
    return "        " + type + " " + name + " = " + expr + "[name = string(\"" + name + "\")];\n";
}

// Logits: 0.01 x the sum of an option's stored bytes (byte + 1); probabilities: their softmax over the
// live slots, zero in padded ones. The variants break one rule each.
fs::path writeScorer(const fs::path& folder, Variant v) {
    std::string body;
    body += op("tensor<fp32, [1, 32, 96]>", "f", "cast(x = option_ids, dtype = string(\"fp32\"))");
    body += op("tensor<fp32, [1, 32]>", "s", "reduce_sum(x = f, axes = tensor<int32, [1]>([2]), keep_dims = bool(false))");
    body += op("tensor<fp32, [1, 32]>", "logits", "mul(x = s, y = fp32(0.01))");
    body += op("tensor<fp32, [1, 32]>", "mask", "cast(x = option_mask, dtype = string(\"fp32\"))");
    body += op("tensor<fp32, [1, 32]>", "off", "sub(x = mask, y = fp32(1))");
    body += op("tensor<fp32, [1, 32]>", "big", "mul(x = off, y = fp32(10000))");
    body += op("tensor<fp32, [1, 32]>", "masked", "add(x = logits, y = big)");
    body += op("tensor<fp32, [1, 32]>", "sm", "softmax(x = masked, axis = int32(1))");
    body += op("tensor<fp32, [1, 32]>", "live", "mul(x = sm, y = mask)");
    std::string probs = "live", type = "fp32";
    switch (v) {
    case Variant::halfProbabilities:
        body += op("tensor<fp16, [1, 32]>", "half", "cast(x = live, dtype = string(\"fp16\"))");
        probs = "half";
        type = "fp16";
        break;
    case Variant::nanProbabilities:
        body += op("fp32", "undefined", "log(x = fp32(-1))");
        body += op("tensor<fp32, [1, 32]>", "bad", "add(x = live, y = undefined)");
        probs = "bad";
        break;
    case Variant::paddedMass:
        body += op("tensor<fp32, [1, 32]>", "all", "softmax(x = logits, axis = int32(1))");
        probs = "all";
        break;
    case Variant::aboveOne:
        body += op("tensor<fp32, [1, 32]>", "tripled", "mul(x = live, y = fp32(3))");
        probs = "tripled";
        break;
    case Variant::reversedProbabilities:  // the model's own ranking opposite to its logits
        body += op("tensor<fp32, [1, 32]>", "inv", "sub(x = fp32(1), y = live)");
        body += op("tensor<fp32, [1, 32]>", "rev", "mul(x = inv, y = mask)");
        probs = "rev";
        break;
    default: break;
    }
    body += op("tensor<" + type + ", [1, 32]>", "probabilities", "identity(x = " + probs + ")");
    std::string params = "tensor<int32, [1, 224]> context_ids, tensor<int32, [1, 32, 96]> option_ids, tensor<int32, [1, 32]> option_mask";
    if (v == Variant::extraInput) params += ", tensor<int32, [1]> extra";
    W w;
    w.setProgram(W::program(params, body, "logits, probabilities"));
    return w.write(folder);
}

ZelS1FormsResult scoreWith(ZelS1FormsManager& m, const std::string& context, const std::vector<std::string>& options) {
    return run([&]() -> asio::awaitable<ZelS1FormsResult> { co_return co_await m.score(context, options); });
}

std::shared_ptr<ZelS1FormsManager> loadScorer(const fs::path& folder) {
    return run([&]() -> asio::awaitable<std::shared_ptr<ZelS1FormsManager>> {
        co_return co_await ZelS1FormsManager::load(folder.string(), quill::ml::MLComputeUnits::cpuOnly);
    });
}

template <class E, class F>
std::string messageOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(OptionScorerInputsTest, BytesAreStoredPlusOneAndCutAtTheirLimits) {
    using M = ZelS1FormsManager;
    const auto in = M::makeInputs(std::string(224, 'a'), {std::string(96, 'b'), std::string(97, 'c'), " "});
    EXPECT_FALSE(in.contextWasTruncated);
    EXPECT_EQ(in.contextIds[223], 'a' + 1);
    EXPECT_EQ(in.truncatedOptionIndices, (std::vector<int64_t>{1}));
    EXPECT_EQ(in.optionIds[95], 'b' + 1);
    EXPECT_EQ(in.optionIds[96 + 95], 'c' + 1);  // cut to 96
    EXPECT_EQ(in.optionIds[2 * 96], ' ' + 1);   // a single space is an option
    EXPECT_EQ(in.optionIds[2 * 96 + 1], 0);
    EXPECT_EQ(in.optionMask, (std::vector<int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    for (size_t i = 3 * 96; i < in.optionIds.size(); ++i) ASSERT_EQ(in.optionIds[i], 0) << i;

    EXPECT_TRUE(M::makeInputs(std::string(225, 'a'), {"x", "y"}).contextWasTruncated);
    // 75 three-byte characters: the cut at 224 falls inside the 75th, whose first two bytes stay.
    std::string han;
    for (int i = 0; i < 75; ++i) han += "\xE5\xA5\xBD";
    const auto cut = M::makeInputs(han, {"x", "y"});
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.contextIds[222], 0xE5 + 1);
    EXPECT_EQ(cut.contextIds[223], 0xA5 + 1);
    const auto extremes = M::makeInputs(std::string("\x00\xFF", 2), {"x", "y"});
    EXPECT_EQ(extremes.contextIds[0], 1);
    EXPECT_EQ(extremes.contextIds[1], 256);
}

TEST(OptionScorerInputsTest, InputErrorsInOrder) {
    using M = ZelS1FormsManager;
    struct Case {
        std::string context;
        std::vector<std::string> options;
        ZelS1FormsError expected;
        const char* text;
    };
    const Case cases[] = {
        {"", {"only"}, ZelS1FormsError::emptyContext(), "ZEL-S1-FORMS requires a nonempty context."},
        {"c", {"only"}, ZelS1FormsError::invalidOptionCount(1), "ZEL-S1-FORMS requires 2\xE2\x80\x93" "32 options; received 1."},
        {"c", std::vector<std::string>(33, "o"), ZelS1FormsError::invalidOptionCount(33),
         "ZEL-S1-FORMS requires 2\xE2\x80\x93" "32 options; received 33."},
        {"c", {"a", "", "b"}, ZelS1FormsError::emptyOption(1), "ZEL-S1-FORMS option 1 is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            M::makeInputs(c.context, c.options);
            FAIL();
        } catch (const ZelS1FormsError& e) {
            EXPECT_EQ(e, c.expected);
            EXPECT_EQ(e.errorDescription(), c.text);
        }
    }
    EXPECT_NO_THROW(M::makeInputs("c", std::vector<std::string>(2, "o")));
    EXPECT_NO_THROW(M::makeInputs("c", std::vector<std::string>(32, "o")));
}

TEST(OptionScorerModelTest, ScoresBySoftmaxOfLogitsAndValidatesItsModel) {
    quill::testing::TempDir dir("ctclm-scorer-");
    auto scorer = loadScorer(writeScorer(dir / "good.mlmodelc", Variant::good));
    auto result = scoreWith(*scorer, "ctx", {"a", "b", "ab"});
    EXPECT_EQ(result.selectedIndex, 2);
    EXPECT_EQ(result.selectedOption, "ab");
    ASSERT_EQ(result.logits.size(), 3u);
    EXPECT_NEAR(result.logits[2], 0.01f * (98 + 99), 1e-4f);
    float sum = 0;
    for (size_t i = 0; i < 3; ++i) {
        sum += result.probabilities[i];
        EXPECT_NEAR(result.rawProbabilities[i], result.probabilities[i], 1e-5f);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // Equal logits: the lower index.
    result = scoreWith(*scorer, "ctx", {"ba", "ab", "a"});
    EXPECT_EQ(result.selectedIndex, 0);

    // The model's own probabilities disagree: the softmax of the logits still decides.
    auto reversed = loadScorer(writeScorer(dir / "reversed.mlmodelc", Variant::reversedProbabilities));
    result = scoreWith(*reversed, "ctx", {"a", "ab"});
    EXPECT_EQ(result.selectedIndex, 1);
    EXPECT_GT(result.rawProbabilities[0], result.rawProbabilities[1]);

    struct Case {
        Variant variant;
        const char* text;
    };
    for (const Case c : {Case{Variant::extraInput, "Invalid ZEL-S1-FORMS model: Unexpected input names"},
                         Case{Variant::halfProbabilities, "Invalid ZEL-S1-FORMS model: Unexpected shape or type for probabilities"}}) {
        SCOPED_TRACE(c.text);
        const auto folder = writeScorer(dir / ("bad" + std::to_string(int(c.variant)) + ".mlmodelc"), c.variant);
        EXPECT_EQ(messageOf<ZelS1FormsError>([&] { loadScorer(folder); }), c.text);
    }
    for (const Case c : {Case{Variant::paddedMass, "Invalid ZEL-S1-FORMS output: Padded options received probability mass"},
                         Case{Variant::nanProbabilities, "Invalid ZEL-S1-FORMS output: Model outputs contain a nonfinite value"},
                         Case{Variant::aboveOne, "Invalid ZEL-S1-FORMS output: Probabilities must be between zero and one"}}) {
        SCOPED_TRACE(c.text);
        auto m = loadScorer(writeScorer(dir / ("out" + std::to_string(int(c.variant)) + ".mlmodelc"), c.variant));
        EXPECT_EQ(messageOf<ZelS1FormsError>([&] {
                      scoreWith(*m, "ctx", {"a", "bb"});
                  }),
                  c.text);
    }
}

class OptionScorerPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setProcessTemporaryDirectoryOverride(temp.path());
        fs::create_directories(package / "Data" / "shared");
        std::ofstream(package / "Data" / "shared" / "weights.bin") << "w";
        std::ofstream(package / "Manifest.json") << "{}";
    }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }
    bool tempIsEmpty() const { return fs::is_empty(temp.path()); }

    quill::testing::TempDir temp{"ctclm-scorer-tmp-"};
    quill::testing::TempDir work{"ctclm-scorer-pkg-"};
    fs::path package = work / "scorer.mlpackage";
};

TEST_F(OptionScorerPackageTest, WithoutLinksThePackageIsUsedInPlace) {
    const auto prepared = ZelS1FormsPackage::prepare(package);
    EXPECT_EQ(prepared.url, fs::canonical(package));
    EXPECT_FALSE(prepared.temporaryDirectory);
}

TEST_F(OptionScorerPackageTest, TwoLinksToOneFolderAreCopiedTwice) {
    fs::create_directory_symlink("shared", package / "Data" / "a");
    fs::create_directory_symlink("../Data/shared", package / "Data" / "b");
    const auto prepared = ZelS1FormsPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_TRUE(quill::isInsideDirectory(*prepared.temporaryDirectory, temp.path()));
    EXPECT_EQ(prepared.url.filename(), "scorer.mlpackage");
    for (const char* link : {"a", "b", "shared"}) {
        const auto copy = prepared.url / "Data" / link / "weights.bin";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << link;
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(prepared.url / "Data" / link))) << link;
    }
    prepared.cleanup();
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(OptionScorerPackageTest, CyclesAndLinksOutOfThePackageAreRefusedAndTheCopyRemoved) {
    quill::testing::TempDir outside("ctclm-scorer-outside-");
    std::ofstream(outside / "secret.txt") << "s";
    struct Case {
        const char* name;
        fs::path target;
        const char* text;
    };
    const Case cases[] = {
        {"cycle", "..", "Invalid ZEL-S1-FORMS model: Package contains a symbolic-link cycle"},
        {"outside", outside / "secret.txt", "Invalid ZEL-S1-FORMS model: Package contains a symbolic link outside the package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto link = package / "Data" / "link";
        fs::remove(link);
        fs::create_symlink(c.target, link);
        EXPECT_EQ(messageOf<ZelS1FormsError>([&] { ZelS1FormsPackage::prepare(package); }), c.text);
        EXPECT_TRUE(tempIsEmpty());
    }
}

TEST_F(OptionScorerPackageTest, LoadRefusesOtherKindsAndPackagesAfterCleanup) {
    const auto load = [](const std::string& url) {
        run([&]() -> asio::awaitable<std::shared_ptr<ZelS1FormsManager>> {
            co_return co_await ZelS1FormsManager::load(url, quill::ml::MLComputeUnits::cpuOnly);
        });
    };
    EXPECT_EQ(messageOf<ZelS1FormsError>([&] { load((work / "scorer.mlmodel").string()); }),
              "Invalid ZEL-S1-FORMS model: Expected a .mlpackage or .mlmodelc URL");
    EXPECT_EQ(messageOf<ZelS1FormsError>([&] { load("https://example.invalid/scorer.mlmodelc"); }),
              "Invalid ZEL-S1-FORMS model: A local file URL is required");
    fs::create_directory_symlink("shared", package / "Data" / "a");  // makes prepare copy it
    const std::string message = messageOf<ASRError>([&] { load("file://" + package.string()); });
    EXPECT_NE(message.find("scorer.mlmodelc"), std::string::npos) << message;
    EXPECT_TRUE(tempIsEmpty());
}

} // namespace
