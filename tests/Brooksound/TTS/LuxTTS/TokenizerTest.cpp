#include <gtest/gtest.h>

#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsTokenizer.hpp"
#include "LuxFixtures.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;

namespace {

std::string loadFailure(const std::string& text) {
    try {
        LuxTtsTokenizer::fromText(text);
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.kind(), LuxTtsError::Kind::tokenizerFailed);
        return e.what();
    }
    return "(loaded)";
}

TEST(LuxTtsTokenizer, ReadsSymbolLines) {
    auto t = LuxTtsTokenizer::fromText("_\t0\n\t7\na\t+12\n\nb\t-3\n");
    EXPECT_EQ(t.padId, 0);
    EXPECT_EQ(t.tokenToId.at(""), 7);
    EXPECT_EQ(t.tokenToId.at("a"), 12);
    EXPECT_EQ(t.tokenToId.at("b"), -3);

    const std::pair<const char*, const char*> failures[] = {
        {"_\t0\r\na\t1\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r"},
        {"_\t0\nab\n", "LuxTTS tokenizer failure: malformed tokens.txt line: ab"},
        {"_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t"},
        {"_\t0\na\t1 \n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t1 "},
        {"_\t0\na\t1\na\t1\n", "LuxTTS tokenizer failure: duplicate token: a"},
        {"a\t1\nb\t2\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto& [text, message] : failures) EXPECT_EQ(loadFailure(text), message) << text;

    quill::testing::TempDir dir("wt-lux-tok-");
    lux_testing::writeText(dir / "tokens.txt", "_\t0\nh\t5\n");
    EXPECT_EQ(LuxTtsTokenizer(dir / "tokens.txt").tokenToId.at("h"), 5);
    try {
        LuxTtsTokenizer missing(dir / "absent.txt");
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("LuxTTS tokenizer failure: cannot read " + (dir / "absent.txt").string() + ": ", 0), 0u);
    }
}

TEST(LuxTtsTokenizer, EncodesScalarsAndLogsMissingOnesSorted) {
    std::vector<quill::LogRecord> records;
    const auto savedType = quill::UnifiedLog::minimumEnabledType();
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    quill::UnifiedLog::setSinkForTesting([&](const quill::LogRecord& r) { records.push_back(r); });
    auto t = LuxTtsTokenizer::fromText("_\t0\nh\t1\n\u0259\t2\ne\t3\n\u0301\t4\n\u02C8\t5\n");
    EXPECT_EQ(t.encode("h\u02C8\u0259"), (std::vector<std::int64_t>{1, 5, 2}));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(t.encode("e\u0301"), (std::vector<std::int64_t>{3, 4}));  // base letter and combining mark
    EXPECT_EQ(t.encode("zhqz"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(t.encodeSymbols({"h", "missing", "e", ""}), (std::vector<std::int64_t>{1, 3}));
    quill::UnifiedLog::setSinkForTesting({});
    quill::UnifiedLog::setMinimumEnabledType(savedType);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "LuxTtsTokenizer");
    EXPECT_EQ(records[0].message, "Skipped OOV phoneme tokens: q z");
}

TEST(LuxTtsError, DescriptionsAreFixedTexts) {
    const std::pair<LuxTtsError, const char*> cases[] = {
        {LuxTtsError::downloadFailed("offline"), "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("gpu/FmDecoder.mlmodelc"), "LuxTTS model file not found: gpu/FmDecoder.mlmodelc"},
        {LuxTtsError::corruptedModel("tokens", "bad"), "LuxTTS model tokens failed to load: bad"},
        {LuxTtsError::tokenizerFailed("x"), "LuxTTS tokenizer failure: x"},
        {LuxTtsError::invalidPromptAudio("no samples"), "LuxTTS prompt audio invalid: no samples"},
        {LuxTtsError::inputTooLong("y"), "LuxTTS input exceeds the fixed model shape bucket: y"},
        {LuxTtsError::degenerateDuration(4, 5),
         "LuxTTS duration estimate is degenerate: features length 4 < token count 5 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds"),
         "LuxTTS inference failed at TextEncoder: no token_embeds"},
        {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
}

} // namespace
