#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/Vocabulary/BpeTokenizer.hpp"
#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyCtcFamily.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string M = "\u2581";

class BpeTest : public ::testing::Test {
protected:
    // A tokenizer file with the given model section (and added tokens when given).
    std::shared_ptr<const BpeTokenizer> load(const json& model, const json& addedTokens = nullptr) {
        json doc = {{"model", model}};
        if (!addedTokens.is_null()) doc["added_tokens"] = addedTokens;
        write(doc.dump());
        return BpeTokenizer::load(dir.path());
    }
    void write(const std::string& text) { std::ofstream(dir.path() / "tokenizer.json") << text; }
    static json model(const json& vocab, const json& merges) {
        return {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}};
    }
    quill::testing::TempDir dir{"wt-vocab-bpe-"};
};

TEST_F(BpeTest, PreparesTextWithMarkerLowerCaseAndMerges) {
    json vocab = {{"<unk>", 0}, {M, 1}, {M + "hello", 2}, {M + "world", 3}, {"hello", 4}};
    json merges = json::array();
    // Builds "▁hello", "hello" and "▁world" character by character.
    for (const std::string& word : std::vector<std::string>{M + "hello", "hello", M + "world"}) {
        auto chars = StringUtils::characters(word);
        std::string prefix = chars[0];
        for (size_t i = 1; i < chars.size(); ++i) {
            merges.push_back(prefix + " " + chars[i]);
            prefix += chars[i];
        }
    }
    auto t = load(model(vocab, merges));
    EXPECT_EQ(t->encode("Hello World", true), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(t->encode("Hello World", false), (std::vector<int64_t>{4, 3}));
    EXPECT_EQ(t->encode("", false), std::vector<int64_t>{});
    EXPECT_EQ(t->encode("", true), std::vector<int64_t>{1});
    // Compatibility normalization: a no-break space becomes a space and so a marker; a full-width
    // letter becomes its plain form.
    EXPECT_EQ(t->encode("HELLO\u00A0\uFF37orld", true), (std::vector<int64_t>{2, 3}));
}

TEST_F(BpeTest, UnknownPiecesFallBackToUnkThenZero) {
    struct Case {
        const char* name;
        json vocab;
        json added;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases{
        {"vocab unk", {{"<unk>", 7}, {"a", 1}}, nullptr, {1, 7}},
        {"added unk first", {{"<unk>", 7}, {"a", 1}}, json::array({{{"content", "<unk>"}, {"id", 9}}}), {1, 9}},
        {"no unk", {{"a", 1}}, nullptr, {1, 0}},
        {"added token before vocabulary", {{"a", 1}}, json::array({{{"content", "a"}, {"id", 5}}}), {5, 0}},
    };
    for (const auto& c : cases) {
        auto t = load(model(c.vocab, json::array()), c.added);
        EXPECT_EQ(t->encode("aq", false), c.expected) << c.name;
    }
}

TEST_F(BpeTest, MergesApplyLowestRankWithoutOverlap) {
    auto t = load(model({{"x", 1}, {"xx", 2}, {"y z", 3}, {"q", 4}}, json::array({"x x", "x x", "q"})));
    EXPECT_EQ(t->encode("xxx", false), (std::vector<int64_t>{2, 1}));
    // A single-symbol entry is skipped; duplicates are kept in the list but only the first counts.
    ASSERT_EQ(t->merges().size(), 2u);
    EXPECT_EQ(t->merges()[0], std::make_pair(std::string("x"), std::string("x")));

    auto spaced = load(model({{"a", 1}}, json::array({"a b c", "  d e"})));
    ASSERT_EQ(spaced->merges().size(), 2u);
    EXPECT_EQ(spaced->merges()[0], std::make_pair(std::string("a"), std::string("b c")));
    EXPECT_EQ(spaced->merges()[1], std::make_pair(std::string("d"), std::string("e")));
}

TEST_F(BpeTest, AddedTokensAreOptionalAndLenient) {
    json vocab = {{"a", 1}};
    EXPECT_TRUE(load(model(vocab, json::array()))->addedTokens().empty());
    EXPECT_TRUE(load(model(vocab, json::array()), json::object())->addedTokens().empty());
    auto t = load(model(vocab, json::array()),
                  json::array({{{"content", "X"}, {"id", 3}}, {{"content", 4}, {"id", 4}}, {{"content", "z"}, {"id", 1.5}},
                               "not an object", {{"content", "X"}, {"id", 8}}}));
    EXPECT_EQ(t->addedTokens(), (std::map<std::string, int64_t>{{"X", 8}}));
    // The text is lower-cased before the lookup, so the upper-case entry never matches.
    EXPECT_EQ(t->encode("X", false), (std::vector<int64_t>{0}));
}

TEST_F(BpeTest, DocumentShapeErrors) {
    struct Case {
        const char* name;
        std::string document;
        BpeTokenizer::Error::Kind kind;
        std::string description;
    };
    const std::vector<Case> cases{
        {"root array", "[1, 2]", BpeTokenizer::Error::Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"no model", R"({"x": 1})", BpeTokenizer::Error::Kind::missingField, "Missing required field: model"},
        {"no type", R"({"model": {"vocab": {}, "merges": []}})", BpeTokenizer::Error::Kind::missingField,
         "Missing required field: model.type"},
        {"unigram", R"({"model": {"type": "Unigram", "vocab": {}, "merges": []}})",
         BpeTokenizer::Error::Kind::unsupportedTokenizerType,
         "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {"float id", R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})",
         BpeTokenizer::Error::Kind::missingField, "Missing required field: model.vocab"},
        {"merges as pairs", R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
         BpeTokenizer::Error::Kind::missingField, "Missing required field: model.merges"},
        // The multilingual folder's id-to-piece file is not this format.
        {"id to piece object", R"({"0": "<unk>", "1": "a"})", BpeTokenizer::Error::Kind::missingField,
         "Missing required field: model"},
    };
    for (const auto& c : cases) {
        write(c.document);
        try {
            BpeTokenizer::load(dir.path());
            ADD_FAILURE() << c.name << " loaded";
        } catch (const BpeTokenizer::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(std::string(e.what()), c.description) << c.name;
        }
    }
    write("{not json");
    EXPECT_THROW(BpeTokenizer::load(dir.path()), json::parse_error);
    fs::remove(dir.path() / "tokenizer.json");
    try {
        BpeTokenizer::load(dir.path());
        ADD_FAILURE();
    } catch (const BpeTokenizer::Error& e) {
        EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + (dir.path() / "tokenizer.json").string());
    }
}

TEST(CtcTokenizerTest, LoadErrorsNameTheDirectoryOrWrapTheBpeError) {
    quill::testing::TempDir dir{"wt-vocab-ctctok-"};
    try {
        CtcTokenizer::loadBlocking(dir.path());
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& e) {
        EXPECT_EQ(e.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + dir.path().string());
    }
    std::ofstream(dir.path() / "tokenizer.json") << R"({"model": {"type": "WordPiece"}})";
    try {
        CtcTokenizer::loadBlocking(dir.path());
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& e) {
        EXPECT_EQ(e.kind(), CtcTokenizer::Error::Kind::initializationFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: "
                                         "WordPiece. Only 'BPE' is supported.");
    }
}

TEST(CtcTokenizerTest, EncodesTermsAndVariants) {
    quill::testing::TempDir dir{"wt-vocab-ctctok-"};
    vocabtest::writeTokenizer(dir.path());
    auto t = CtcTokenizer::loadBlocking(dir.path());
    using vocabtest::idOf;
    EXPECT_EQ(t->encode("Kubernetes"), (std::vector<int64_t>{idOf(M + "ku"), idOf("ber"), idOf("net"), idOf("es")}));
    EXPECT_EQ(t->encode("deploy to"), (std::vector<int64_t>{idOf(M + "de"), idOf("ploy"), idOf(M + "to")}));
    EXPECT_EQ(t->encodeWithoutPrefixSpace("kubernetes"),
              (std::vector<int64_t>{idOf("k"), idOf("u"), idOf("ber"), idOf("net"), idOf("es")}));
    // Both spellings differ: the marked one first.
    EXPECT_EQ(t->encodeVariants("now"),
              (std::vector<std::vector<int64_t>>{{idOf(M + "now")}, {idOf("n"), idOf("o"), idOf("w")}}));
    // An empty text: the marker piece alone against nothing.
    EXPECT_EQ(t->encodeVariants(""), (std::vector<std::vector<int64_t>>{{idOf(M)}, {}}));
}

TEST(CtcTokenizerTest, SingleListWhenBothEncodingsAgree) {
    quill::testing::TempDir dir{"wt-vocab-ctctok-"};
    // "▁" and "q" merge into "▁q", which is unknown like "q" alone.
    std::ofstream(dir.path() / "tokenizer.json")
        << json{{"model", {{"type", "BPE"}, {"vocab", {{"<unk>", 0}}}, {"merges", json::array({M + " q"})}}}}.dump();
    auto t = CtcTokenizer::loadBlocking(dir.path());
    EXPECT_EQ(t->encodeVariants("q"), (std::vector<std::vector<int64_t>>{{0}}));
}

TEST(CtcTokenizerTest, DefaultDirectoryIsTheSmallModelFolder) {
    quill::testing::TempDir dir{"wt-vocab-support-"};
    quill::setApplicationSupportOverride(dir.path());
    EXPECT_EQ(CtcTokenizer::defaultModelDirectory(), dir.path() / "Brooksound" / "Models" / "parakeet-ctc-110m-coreml");
    quill::setApplicationSupportOverride(std::nullopt);
}

} // namespace
