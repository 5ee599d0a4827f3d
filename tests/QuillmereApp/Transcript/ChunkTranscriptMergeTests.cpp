#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"

namespace quillmere {
namespace {

using Reason = RealtimeChunkCloseReason;
using Mode = RealtimeChunkBoundaryMode;

RealtimeChunkTranscriptRecord record(std::string text, std::int64_t start, std::int64_t end, Reason reason,
                                     Mode mode = Mode::silero, bool continuation = false,
                                     std::optional<std::string> language = std::nullopt) {
    RealtimeChunkTranscriptRecord r;
    r.chunk.startSamplePosition = start;
    r.chunk.endSamplePosition = end;
    r.chunk.metadata.closeReason = reason;
    r.chunk.metadata.boundaryMode = mode;
    r.chunk.metadata.usedContinuationTail = continuation;
    r.text = std::move(text);
    r.languageCode = std::move(language);
    return r;
}

TEST(ChunkTranscriptMerge, RepairsSeamsOverSharedAudio) {
    const auto first = record("We went to the store.", 0, 48000, Reason::hardMax);
    auto merged = mergeRealtimeChunkTranscripts({first, record("The store was closed.", 40000, 80000, Reason::speechEnd)});
    EXPECT_EQ(merged.text, "We went to the store was closed.");
    EXPECT_EQ(merged.usedRecords.size(), 2u);
    EXPECT_EQ(merged.droppedOverlapOnlyChunkCount, 0);
    EXPECT_TRUE(merged.hasStableSpeechEndChunk);
    EXPECT_TRUE(merged.usesWordSpacing);

    auto tail = mergeRealtimeChunkTranscripts({first, record("The store.", 40000, 60000, Reason::stopFlush, Mode::silero, true)});
    EXPECT_EQ(tail.text, "We went to the store");
    EXPECT_EQ(tail.droppedOverlapOnlyChunkCount, 1);
    EXPECT_EQ(tail.usedRecords.size(), 1u);
    EXPECT_FALSE(tail.hasStableSpeechEndChunk);
}

TEST(ChunkTranscriptMerge, TokenMatchingFollowsTheBoundary) {
    const auto first = record("went to the store,", 0, 48000, Reason::speechEnd);
    auto silero = mergeRealtimeChunkTranscripts({first, record("store and home", 40000, 80000, Reason::speechEnd)});
    EXPECT_EQ(silero.text, "went to the store, and home");
    auto levelOnly = mergeRealtimeChunkTranscripts(
        {first, record("store and home", 40000, 80000, Reason::degradedLevelOnly, Mode::levelOnly)});
    EXPECT_EQ(levelOnly.text, "went to the store, store and home");

    auto apart = mergeRealtimeChunkTranscripts({record("yes", 0, 16000, Reason::speechEnd), record("yes", 16000, 32000, Reason::speechEnd)});
    EXPECT_EQ(apart.text, "yes yes");
    EXPECT_EQ(apart.adjacentDuplicateWordCount, 1);

    // Canonically equivalent spellings match.
    auto composed = mergeRealtimeChunkTranscripts(
        {record("un caf\u00e9", 0, 48000, Reason::hardMax), record("cafe\u0301 noir", 40000, 80000, Reason::speechEnd)});
    EXPECT_EQ(composed.text, "un caf\u00e9 noir");
}

TEST(ChunkTranscriptMerge, SpacelessLanguagesMergePerCharacter) {
    auto merged = mergeRealtimeChunkTranscripts(
        {record("\u4eca\u65e5\u306f\u3044\u3044", 0, 48000, Reason::hardMax, Mode::silero, false, "ja"),
         record("\u3044\u3044\u5929\u6c17", 40000, 80000, Reason::speechEnd)});
    EXPECT_FALSE(merged.usesWordSpacing);
    EXPECT_EQ(merged.text, "\u4eca\u65e5\u306f\u3044\u3044\u5929\u6c17");
}

TEST(ChunkTranscriptMerge, CaseAtJoins) {
    struct Row {
        const char* next;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"I think so", "we left I think so"},       {"NASA called", "we left NASA called"},
        {"2024 came", "we left 2024 came"},         {"Hello, there", "we left hello, there"},
        {"I'm here", "we left I'm here"},            {"I\u2019ll go", "we left I\u2019ll go"},
        {"Imagine that", "we left imagine that"},   {"\u00c9cole was", "we left \u00e9cole was"},
    };
    for (const auto& row : rows) {
        auto merged = mergeRealtimeChunkTranscripts(
            {record("we left", 0, 16000, Reason::hardMax), record(row.next, 16000, 32000, Reason::speechEnd)});
        EXPECT_EQ(merged.text, row.expected) << row.next;
    }
    auto sentence = mergeRealtimeChunkTranscripts(
        {record("We left.\"", 0, 16000, Reason::speechEnd), record("Hello there", 16000, 32000, Reason::speechEnd)});
    EXPECT_EQ(sentence.text, "We left.\" Hello there");
}

TEST(ChunkTranscriptMerge, TrailingMarksOfCutChunks) {
    auto notLast = mergeRealtimeChunkTranscripts(
        {record("is it?", 0, 16000, Reason::hardMax), record("yes", 16000, 32000, Reason::speechEnd)});
    EXPECT_EQ(notLast.text, "is it yes");
    auto last = mergeRealtimeChunkTranscripts({record("is it?", 0, 16000, Reason::hardMax)});
    EXPECT_EQ(last.text, "is it?");
    auto speechEnd = mergeRealtimeChunkTranscripts(
        {record("is it?", 0, 16000, Reason::speechEnd), record("Yes", 16000, 32000, Reason::speechEnd)});
    EXPECT_EQ(speechEnd.text, "is it? Yes");
    // An empty last record still leaves the one before it "not last".
    auto emptyLast = mergeRealtimeChunkTranscripts(
        {record("is it?", 0, 16000, Reason::hardMax), record(" ... ", 16000, 32000, Reason::stopFlush)});
    EXPECT_EQ(emptyLast.text, "is it");
    EXPECT_EQ(emptyLast.usedRecords.size(), 1u);
    EXPECT_EQ(emptyLast.droppedOverlapOnlyChunkCount, 0);
}

TEST(ChunkTranscriptMerge, PunctuationCleanup) {
    struct Row {
        const char* in;
        const char* out;
    };
    const std::vector<Row> rows = {
        {"Yes .\n. okay", "Yes. okay"}, {"two  words", "two words"},    {"\u2026 and then", "and then"},
        {"line\nbreak", "line\nbreak"}, {"Wait!! ! ?", "Wait!!!?"},        {"a ,b ; c", "a,b; c"},
        {"", ""},                       {"Wait!\n!\n?", "Wait!"},
    };
    for (const auto& row : rows) EXPECT_EQ(cleanMergedPunctuation(row.in), row.out) << row.in;
}

TEST(ChunkTranscriptMerge, PreviewSplits) {
    auto stable = mergeRealtimeChunkTranscripts(
        {record("one two", 0, 16000, Reason::hardMax), record("three four.", 16000, 32000, Reason::speechEnd)});
    EXPECT_EQ(splitMergedPreview(stable), (std::pair<std::string, std::string>{"one two three four.", ""}));

    auto unstable = mergeRealtimeChunkTranscripts(
        {record("One two.", 0, 16000, Reason::speechEnd), record("three four", 16000, 32000, Reason::hardMax)});
    EXPECT_EQ(unstable.text, "One two. three four");
    EXPECT_EQ(splitMergedPreview(unstable), (std::pair<std::string, std::string>{"One two.", "three four"}));

    auto onlyUnstable = mergeRealtimeChunkTranscripts({record("three four", 0, 16000, Reason::hardMax)});
    EXPECT_EQ(splitMergedPreview(onlyUnstable), (std::pair<std::string, std::string>{"", "three four"}));
    EXPECT_EQ(splitMergedPreview(RealtimeMergedTranscriptSummary{}), (std::pair<std::string, std::string>{"", ""}));

    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(splitStreamingPreviewText("Hello there. How are"), (Split{"Hello there.", "How are"}));
    EXPECT_EQ(splitStreamingPreviewText("Hello there."), (Split{"", "Hello there."}));
    EXPECT_EQ(splitStreamingPreviewText("  "), (Split{"", ""}));
    EXPECT_EQ(splitStreamingPreviewText("a b c d e f g h i j k l"), (Split{"a b c", "d e f g h i j k l"}));
    EXPECT_EQ(splitStreamingPreviewText("one two three"), (Split{"", "one two three"}));
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

// The clean-up runs hallucination removal before tidying, and trims on both sides of the tidying: an outro
// hidden behind white space still goes, and marks left at the edges are tidied away.
TEST(ChunkTranscriptMerge, ChunkTextCleanup) {
    const std::string outro = "Hãy subscribe cho kênh Ghiền Mì Gõ Để không bỏ lỡ những video hấp dẫn";
    struct Row {
        const char* name;
        std::string in;
        std::optional<std::string> language;
        std::string out;
    };
    const std::vector<Row> rows = {
        {"plain text is trimmed", "  We went home.  ", "en", "We went home."},
        {"white space inside is tidied", " two  words ,then\n", std::nullopt, "two words,then"},
        {"an outro alone says nothing", "\n " + outro + " \n", "vi", ""},
        {"only marks say nothing", " ... ", "en", ""},
        {"the outro is kept for another language", outro, "en", outro},
        {"speech before an outro stays", "Xin chào   các bạn . " + outro, "vi", "xin chao cac ban."},
        {"empty", "", std::nullopt, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(cleanChunkTranscriptText(row.in, row.language), row.out) << row.name;
}

} // namespace
} // namespace quillmere
