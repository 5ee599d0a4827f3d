#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2pwModel.hpp"
#include "MandarinFixtures.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace quill::ml;
using Labels = std::map<int, std::string>;
using Error = MandarinG2pwModel::InferenceError;

namespace {

constexpr int maxLength = 512;
// Labels in order: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2, ㄔㄤˊ 3; 行 -> [1, 0], 長 -> [3, 2].
const char* catalogText = "行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n長 ㄔㄤˊ\n長 ㄓㄤˇ\n";

MandarinBertTokenizer tokenizer() {
    return MandarinBertTokenizer::parse("[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n長\n你\n", "vocab.txt");
}

struct Scores {
    int labelCount;
    std::vector<float> table;
    explicit Scores(int labels) : labelCount(labels), table(size_t(maxLength * labels), 0.0f) {}
    // The score of a label when the target is the character at `charPos` (its token sits one further).
    void set(int charPos, int label, float score) { table[size_t((charPos + 1) * labelCount + label)] = score; }
};

std::shared_ptr<MandarinG2pwModel> model(const std::filesystem::path& folder, const Scores& scores,
                                         const std::string& type = "fp32", const std::string& output = "logits") {
    zhtest::writeTinyG2pw(folder, maxLength, scores.labelCount, scores.table, type, output);
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return std::make_shared<MandarinG2pwModel>(MLModel::load(folder, configuration), tokenizer(),
                                               MandarinPolyphoneCatalog::parse(catalogText), maxLength);
}

Labels predict(MandarinG2pwModel& m, const std::vector<std::string>& chars, const std::vector<int>& positions) {
    return quill::runBlocking([&]() { return m.predict(chars, positions); });
}

} // namespace

TEST(MandarinG2pwModel, PicksTheBestCandidatePerCharacter) {
    quill::testing::TempDir dir("/tmp/wt-tts-g2pw-");
    Scores scores(4);
    scores.set(0, 0, 5.0f), scores.set(0, 1, 1.0f);                          // 行 -> ㄏㄤˊ
    scores.set(1, 3, 2.0f), scores.set(1, 2, 2.0f);                          // 長: a tie -> first candidate
    scores.set(2, 1, 9.0f), scores.set(2, 0, 0.0f), scores.set(2, 2, 100.0f);  // 行: label 2 is no candidate
    scores.set(3, 1, 50.0f);                                                 // 你 has no catalog entry
    const std::vector<std::string> chars{"行", "長", "行", "你"};
    const Labels expected{{0, "ㄏㄤˊ"}, {1, "ㄔㄤˊ"}, {2, "ㄒㄧㄥˊ"}};
    for (const std::string type : {"fp32", "fp16"}) {
        auto m = model(dir / ("model-" + type), scores, type);
        EXPECT_EQ(predict(*m, chars, {0, 1, 2, 3, -1, 4}), expected) << type;
        EXPECT_EQ(predict(*m, chars, {2}), (Labels{{2, "ㄒㄧㄥˊ"}})) << type;
    }
}

TEST(MandarinG2pwModel, CharactersCutOffByTheLengthLimitAreSkipped) {
    quill::testing::TempDir dir("/tmp/wt-tts-g2pw-");
    Scores scores(4);
    scores.set(509, 0, 3.0f);
    auto m = model(dir / "model", scores);
    const std::vector<std::string> chars(600, "行");
    EXPECT_EQ(predict(*m, chars, {509, 510, 599}), (Labels{{509, "ㄏㄤˊ"}}));
}

TEST(MandarinG2pwModel, ScoresShorterThanTheCandidatesChooseTheFirstCandidate) {
    quill::testing::TempDir dir("/tmp/wt-tts-g2pw-");
    Scores scores(1);  // only label 0 is scored
    scores.set(0, 0, -7.0f);
    auto m = model(dir / "model", scores);
    EXPECT_EQ(predict(*m, {"長", "行"}, {0, 1}), (Labels{{0, "ㄔㄤˊ"}, {1, "ㄏㄤˊ"}}));
}

TEST(MandarinG2pwModel, AModelWithoutLogitsFailsOnlyWhenItRuns) {
    quill::testing::TempDir dir("/tmp/wt-tts-g2pw-");
    auto m = model(dir / "model", Scores(4), "fp32", "scores");
    // Nothing to run: no positions, or only characters without catalog entries.
    EXPECT_TRUE(predict(*m, {"行"}, {}).empty());
    EXPECT_TRUE(predict(*m, {"你", "行"}, {0}).empty());
    try {
        predict(*m, {"你", "行"}, {0, 1});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::missingOutput);
        EXPECT_EQ(std::string(e.what()), "g2pW model output 'logits' is missing");
    }
}

TEST(MandarinG2pwModel, InputArraysAndOutputValues) {
    try {
        MandarinG2pwModel::makeInt32Array({1, 2, 3}, {1, 4});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::shapeMismatch);
        EXPECT_EQ(std::string(e.what()), "g2pW shape mismatch: expected 4 elements for shape [1, 4], got 3");
    }
    auto array = MandarinG2pwModel::makeInt32Array({1, 2, 3, 4}, {1, 4});
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(MandarinG2pwModel::floatValues(*array), (std::vector<float>{1, 2, 3, 4}));

    // 64-bit values with padded rows are read in logical order.
    MLMultiArray padded({2, 2}, MLMultiArrayDataType::float64, {3, 1});
    padded.setValue(std::vector<std::int64_t>{0, 0}, 1.5);
    padded.setValue(std::vector<std::int64_t>{0, 1}, -2.0);
    padded.setValue(std::vector<std::int64_t>{1, 0}, 3.25);
    padded.setValue(std::vector<std::int64_t>{1, 1}, 4.0);
    EXPECT_EQ(MandarinG2pwModel::floatValues(padded), (std::vector<float>{1.5f, -2.0f, 3.25f, 4.0f}));
    MLMultiArray half({3}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 3; ++i) half.setValue(i, 0.5 * i);
    EXPECT_EQ(MandarinG2pwModel::floatValues(half), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}
