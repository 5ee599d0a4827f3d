#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace brooksound::RecognizerUtilities;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {
void writeVocab(const fs::path& dir, const std::string& json) { std::ofstream(dir / "vocab.json") << json; }
} // namespace

TEST(RecognizerUtilitiesTest, VocabularyFileShapes) {
    quill::testing::TempDir dir;
    writeVocab(dir.path(), R"(["<blank>", "a"])");
    EXPECT_EQ(loadVocabularyFile(dir.path()), (TokenVocabulary{{0, "<blank>"}, {1, "a"}}));

    writeVocab(dir.path(), R"({"7": "x", "+8": "y", "z": "w", "-2": "m", "99999999999999999999": "big"})");
    EXPECT_EQ(loadVocabularyFile(dir.path()), (TokenVocabulary{{7, "x"}, {8, "y"}, {-2, "m"}}));

    for (const char* bad : {R"({"1": 5})", R"(["a", 3])", "42", "not json"}) {
        writeVocab(dir.path(), bad);
        try {
            loadVocabularyFile(dir.path());
            ADD_FAILURE() << bad;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(e.payload(), "Failed to parse vocab.json (expected array or dict)") << bad;
        }
    }
    fs::remove(dir.path() / "vocab.json");
    try {
        loadVocabularyFile(dir.path());
        ADD_FAILURE() << "a missing vocab.json was read";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::fileAccessFailed);
    }
}

TEST(RecognizerUtilitiesTest, ArgmaxPerFrameTiesHalfPrecisionAndBounds) {
    // Three frames of four scores; frame 1 has its maximum twice, frame 2 is negative.
    const std::vector<float> scores = {0.1f, 0.9f, 0.3f, 0.2f, /**/ 2.0f, 0.5f, 2.0f, 1.0f, /**/ -3.0f, -1.5f, -2.0f, -1.75f};
    auto single = MLMultiArray::fromFloats(scores, {1, 3, 4});
    EXPECT_EQ(argmaxPerFrame(*single, 3), (std::vector<int64_t>{1, 0, 1}));
    EXPECT_EQ(argmaxPerFrame(*single, 2), (std::vector<int64_t>{1, 0}));
    EXPECT_TRUE(argmaxPerFrame(*single, 0).empty());

    auto half = single->copy(MLMultiArrayDataType::float16);
    EXPECT_EQ(argmaxPerFrame(*half, 3), argmaxPerFrame(*single, 3));

    // Padded rows: the frame stride is larger than the vocabulary.
    MLMultiArray padded({1, 3, 4}, MLMultiArrayDataType::float32, {18, 6, 1});
    padded.writeFloats(scores.data());
    EXPECT_EQ(argmaxPerFrame(padded, 3), (std::vector<int64_t>{1, 0, 1}));

    // More frames asked than the array holds, or another rank: an error, never a read past the data.
    for (auto shape : std::vector<std::vector<int64_t>>{{1, 3, 4}, {3, 4}}) {
        auto a = MLMultiArray::fromFloats(scores, shape);
        try {
            argmaxPerFrame(*a, 4);
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
            EXPECT_NE(std::string(e.what()).find(quill::ml::shapeToString(shape)), std::string::npos) << e.what();
        }
    }
}

TEST(RecognizerUtilitiesTest, CtcTokensToText) {
    const TokenVocabulary vocab = {{1, "\xE2\x96\x81hel"}, {2, "lo"}, {3, "\xE2\x96\x81world"}, {4, "\t"}};
    struct Case {
        std::vector<int64_t> ids;
        std::string text;
    } cases[] = {
        {{1, 2, 3}, "hello world"},
        {{1, 99, 2, 3}, "hello world"},
        {{4, 1, 2, 4}, "hello"},
        {{}, ""},
        {{42}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ctcTokensToText(c.ids, vocab), c.text);
}

TEST(RecognizerUtilitiesTest, MergeOverlappingTokens) {
    using V = std::vector<int64_t>;
    struct Case {
        V previous, next, joined;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3}, {2, 3, 9}, {1, 2, 3, 2, 3, 9}},
        {{}, {4, 5}, {4, 5}},
        {{4, 5}, {}, {4, 5}},
        // The run need not end the previous side: ids after it stay.
        {{1, 2, 3, 4, 5, 9}, {2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 9, 6}},
        // Two equally long runs: the first found (earliest in the tail) wins.
        {{1, 2, 3, 4, 0, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4, 10}, {1, 2, 3, 4, 0, 5, 6, 7, 8, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(mergeOverlappingTokens(c.previous, c.next, 32, 4), c.joined);

    // Only the last 32 of the previous side are searched.
    V previous;
    for (int i = 0; i < 40; ++i) previous.push_back(100 + i);
    V next = {100, 101, 102, 103, 104, 7};
    V whole = previous;
    whole.insert(whole.end(), next.begin(), next.end());
    EXPECT_EQ(mergeOverlappingTokens(previous, next, 32, 4), whole);
}

TEST(RecognizerUtilitiesTest, ModelsFolderFallsBackToTheTemporaryFolder) {
    quill::testing::TempDir dir;
    quill::setApplicationSupportOverride(dir.path());
    EXPECT_EQ(defaultModelsDirectory(), dir.path() / "Brooksound" / "Models");
    quill::setApplicationSupportOverride(fs::path());
    EXPECT_EQ(defaultModelsDirectory(), fs::temp_directory_path() / "Brooksound" / "Models");
    quill::setApplicationSupportOverride(std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / "Brooksound"));
}
