#include <fstream>

#include <gtest/gtest.h>

#include "Platform/LLM/LLMError.hpp"
#include "Platform/LLM/Tokenizer.hpp"
#include "Support/TempDir.hpp"

namespace {
using namespace quill::llm;
namespace fs = std::filesystem;

const fs::path kFixture = QUILL_QWEN3_TOKENIZER_DIR;

const PreTrainedTokenizer& fixture() {
    static const auto t = PreTrainedTokenizer::fromFolder(kFixture, true);
    return *t;
}

TEST(LLMTokenizer, RoundTripsTextOfEveryKind) {
    const std::vector<std::string> texts{
        "Hello world.",
        "Caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9, and e\xcc\x81 with a combining accent",
        "Emoji \xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd done",
        "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c",
        "line one\r\nline two\r\n",
        "runs   of    spaces\t\ttabs",
        "bytes outside the merges: \xe2\x80\x8b\xf3\xa0\x80\x81",
        "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto ids = fixture().encode(text, true);
        std::string expected = text;
        if (text.find("e\xcc\x81") != std::string::npos) expected.replace(expected.find("e\xcc\x81"), 3, "\xc3\xa9"); // NFC
        EXPECT_EQ(fixture().decode(ids, false), expected);
    }
}

TEST(LLMTokenizer, PinnedIdsFromTheVocabulary) {
    EXPECT_EQ(fixture().encode("Hello world.", true), (std::vector<int>{9707, 1879, 13}));
    EXPECT_EQ(fixture().encode("\xe4\xbd\xa0\xe5\xa5\xbd", true), (std::vector<int>{108386}));
    EXPECT_EQ(fixture().encode("\n\n", true), (std::vector<int>{271}));
    EXPECT_EQ(fixture().tokenToId("<|im_end|>"), 151645);
    EXPECT_EQ(fixture().idToToken(1879), "\xc4\xa0world");
    EXPECT_EQ(fixture().eosToken(), "<|im_end|>");
    EXPECT_FALSE(fixture().bosToken());
}

TEST(LLMTokenizer, AddedTokensInsideTextAreOneIdEach) {
    const auto ids = fixture().encode("a<|im_start|>user<think>x</think><|im_end|>b", true);
    const std::vector<int> special{151644, 151667, 151668, 151645};
    for (int id : special) EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    EXPECT_EQ(fixture().decode(ids, false), "a<|im_start|>user<think>x</think><|im_end|>b");
    // Skipping special tokens keeps the non-special added ones.
    EXPECT_EQ(fixture().decode(ids, true), "auser<think>x</think>b");
}

TEST(LLMTokenizer, StrictLoaderNamesTheUnknownType) {
    const std::vector<std::pair<nlohmann::json, std::string>> cases{
        {{{"model", {{"type", "Unigram"}, {"vocab", nlohmann::json::object()}}}}, "model type \"Unigram\""},
        {{{"model", {{"type", "BPE"}, {"vocab", nlohmann::json::object()}}}, {"normalizer", {{"type", "Lowercase"}}}}, "normalizer type \"Lowercase\""},
        {{{"model", {{"type", "BPE"}, {"vocab", nlohmann::json::object()}}}, {"pre_tokenizer", {{"type", "Whitespace"}}}}, "pre-tokenizer type \"Whitespace\""},
        {{{"model", {{"type", "BPE"}, {"vocab", nlohmann::json::object()}}}, {"decoder", {{"type", "WordPiece"}}}}, "decoder type \"WordPiece\""},
    };
    for (const auto& [json, expected] : cases) {
        try {
            PreTrainedTokenizer::fromJSON(json, nlohmann::json::object(), std::nullopt, true);
            ADD_FAILURE() << expected;
        } catch (const LLMError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

TEST(LLMTokenizer, FixtureTemplateRendersASystemAndUserMessage) {
    nlohmann::json messages = nlohmann::json::array({{{"role", "system"}, {"content", "You are terse."}}, {{"role", "user"}, {"content", "Hi there"}}});
    EXPECT_EQ(fixture().renderChatTemplate(messages, std::nullopt, std::nullopt),
              "<|im_start|>system\nYou are terse.<|im_end|>\n<|im_start|>user\nHi there<|im_end|>\n<|im_start|>assistant\n");
    const auto ids = fixture().applyChatTemplate(messages, std::nullopt, std::nullopt);
    EXPECT_EQ(ids.front(), 151644);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 151645), 2);
}

TEST(LLMTokenizer, FixtureTemplateDropsAnEarlierThinkBlock) {
    nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", "Q1"}},
                                                     {{"role", "assistant"}, {"content", "<think>\nworking it out\n</think>\n\nA1"}},
                                                     {{"role", "user"}, {"content", "Q2"}}});
    EXPECT_EQ(fixture().renderChatTemplate(messages, std::nullopt, nlohmann::json{{"enable_thinking", false}}),
              "<|im_start|>user\nQ1<|im_end|>\n<|im_start|>assistant\nA1<|im_end|>\n<|im_start|>user\nQ2<|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n");
}

TEST(LLMTokenizer, FolderWithoutTemplateReportsIt) {
    quill::testing::TempDir dir;
    fs::copy_file(kFixture / "tokenizer.json", dir.path() / "tokenizer.json");
    std::ofstream(dir.path() / "tokenizer_config.json") << R"({"eos_token": "<|im_end|>"})";
    auto t = PreTrainedTokenizer::fromFolder(dir.path());
    EXPECT_FALSE(t->hasChatTemplate());
    EXPECT_THROW(t->applyChatTemplate(nlohmann::json::array(), std::nullopt, std::nullopt), TokenizerMissingChatTemplate);
    // chat_template.jinja wins over the config's key.
    std::ofstream(dir.path() / "chat_template.jinja") << "{{ messages[0].content }}!";
    EXPECT_EQ(PreTrainedTokenizer::fromFolder(dir.path())->renderChatTemplate(nlohmann::json::array({{{"content", "x"}}}), std::nullopt, std::nullopt), "x!");
}

} // namespace
