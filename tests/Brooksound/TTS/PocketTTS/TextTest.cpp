#include <gtest/gtest.h>

#include <cstring>

#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "PocketFixtures.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace S = brooksound::PocketTtsSynthesizer;
using L = PocketTtsLanguage;

namespace {

// One piece per printable ASCII character and one for U+2581: a text of n characters is n + 1 tokens.
const SentencePieceTokenizer& charTokenizer() {
    static const SentencePieceTokenizer tokenizer = [] {
        std::vector<std::string> pieces{"\xE2\x96\x81"};
        for (char c = '!'; c <= '~'; ++c) pieces.push_back(std::string(1, c));
        auto bytes = sentencePieceModel(pieces);
        return SentencePieceTokenizer(bytes);
    }();
    return tokenizer;
}

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const PocketTTSError& e) {
        return e.message();
    }
    return "no error";
}

const std::string kPad(8, ' ');

TEST(PocketTtsText, PreparesTextsForSpeaking) {
    struct Row {
        const char* text;
        bool mid;
        L language;
        S::PreparedText want;
    } rows[] = {
        {"hello", false, L::english, {kPad + "Hello.", 3}},
        {"one two three four five", false, L::english, {"One two three four five.", 1}},
        {"wait, what;", false, L::english, {kPad + "Wait, what.", 3}},
        {"wait, what;", true, L::english, {"wait, what;", 1}},
        {" \n\t ", false, L::english, {kPad, 3}},
        {"\u2018quoted\u2019  \u201Cwords\u201D\n here?", false, L::english, {kPad + "'quoted' \"words\" here?", 3}},
        {"\u00e9t\u00e9 chaud:", false, L::english, {kPad + "\u00c9t\u00e9 chaud.", 3}},
        {"\u00ABbonjour\u00BB\u00A0toi", false, L::french24L, {kPad + "\"bonjour\" toi.", 3}},
        {"\u00ABbonjour\u00BB", false, L::english, {kPad + "\u00ABbonjour\u00BB.", 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(S::prepareText(row.text, row.mid, row.language), row.want);
    }
    EXPECT_EQ(S::normalizeText("a\u00A0b", L::english), "a b");  // a no-break space is white space everywhere
    EXPECT_EQ(S::normalizeText("a\u202Fb", L::french24L), "a b");
}

TEST(PocketTtsText, SplitsSentencesAndClauses) {
    using V = std::vector<std::string>;
    EXPECT_EQ(S::splitSentences("Dr. Smith met J. Doe at 3.14 pm. Then left!", L::english),
              (V{"Dr. Smith met J. Doe at 3.14 pm.", "Then left!"}));
    EXPECT_EQ(S::splitSentences("Mme. Dupont est l\u00e0.", L::french24L), (V{"Mme. Dupont est l\u00e0."}));
    EXPECT_EQ(S::splitSentences("Mme. Dupont est l\u00e0.", L::english), (V{"Mme.", "Dupont est l\u00e0."}));
    for (L language : {L::english, L::french24L}) EXPECT_EQ(S::splitSentences("M. Dupont", language), (V{"M. Dupont"}));
    EXPECT_EQ(S::splitSentences("Why? Because. ", L::english), (V{"Why?", "Because."}));
    EXPECT_TRUE(S::splitSentences("", L::english).empty());
    EXPECT_EQ(S::splitClauses("It cost 1,000 dollars, then more; fine: done"),
              (V{"It cost 1,000 dollars,", "then more;", "fine:", "done"}));
    EXPECT_EQ(S::splitClauses(",a,"), (V{",", "a,"}));
}

TEST(PocketTtsText, LimitsAndEstimates) {
    struct Row {
        int64_t maxTokens, position;
        std::string want;
    } rows[] = {
        {0, 10, "PocketTTS maxTokensPerChunk must be greater than zero"},
        {50, -1, "PocketTTS voice cache position cannot be negative"},
        {50, 511, "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation"},
        {50, 100, "50"}, {500, 100, "411"}, {50, 510, "1"},
    };
    for (const auto& row : rows) {
        std::string got = failure([&] {
            auto limit = S::chunkTokenLimit(row.maxTokens, row.position);
            throw PocketTTSError::processingFailed(std::to_string(limit));
        });
        EXPECT_EQ(got, row.want);
    }
    PocketTtsVoiceData voice;
    EXPECT_EQ(S::voiceCachePosition(voice), 0);
    voice.promptLength = 125;
    EXPECT_EQ(S::voiceCachePosition(voice), 126);
    voice.cacheSnapshot.emplace();
    voice.cacheSnapshot->cacheSeqLen = 40;
    EXPECT_EQ(S::voiceCachePosition(voice), 40);
    voice.cacheSnapshot->layers = {{{}, 12}, {{}, 30}, {{}, 7}};
    EXPECT_EQ(S::voiceCachePosition(voice), 30);

    EXPECT_EQ(S::estimatedFrames(""), 25);
    EXPECT_EQ(S::estimatedFrames("a b c"), 44);
    EXPECT_EQ(S::estimatedFrames("1 2 3 4 5 6 7 8 9 10"), 88);
    EXPECT_EQ(S::frameBudget("word"), 37);
    EXPECT_EQ(S::frameBudget("1 2 3 4 5 6 7 8 9 10"), 150);
    EXPECT_EQ(S::frameBudget("a  b"), 50);
    EXPECT_EQ(S::tokenize("ab c", charTokenizer()).size(), 5u);
    EXPECT_TRUE(S::tokenize("", charTokenizer()).empty());
}

TEST(PocketTtsText, WordPackingBalancesTheTail) {
    const auto& tok = charTokenizer();
    using V = std::vector<std::string>;
    // "        Aaaa bbbb cccc." is 24 tokens: three words fit in 24, four do not.
    EXPECT_EQ(S::splitWords("aaaa bbbb cccc dddd", tok, 24, 0, L::english), (V{"aaaa bbbb", "cccc dddd"}));
    // Moving "cccc" over would make a last group that does not fit: nothing moves.
    EXPECT_EQ(S::splitWords("aaaa bbbb cccc dddddddddddd", tok, 24, 0, L::english), (V{"aaaa bbbb cccc", "dddddddddddd"}));
    // A word too long for any chunk is still a chunk of its own.
    EXPECT_EQ(S::splitWords("aaaaaaaaaaaaaaaaaaaa bb", tok, 10, 0, L::english), (V{"aaaaaaaaaaaaaaaaaaaa", "bb"}));
    EXPECT_EQ(S::splitWords("single", tok, 1, 0, L::english), (V{"single"}));
}

TEST(PocketTtsText, ChunksFitAndNeighboursCannotMerge) {
    const auto& tok = charTokenizer();
    EXPECT_EQ(S::chunkText("  \n ", tok, 50, 50, 0, L::english), (std::vector<S::TextChunk>{{"", false}}));
    EXPECT_EQ(S::chunkText(" Short  text. ", tok, 50, 50, 0, L::english), (std::vector<S::TextChunk>{{"Short text.", false}}));

    const std::string text =
        "One two. Three four. Five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen, seventeen "
        "eighteen nineteen twenty. End here.";
    for (int64_t position : {0, 300}) {
        SCOPED_TRACE(position);
        const int64_t maxTokens = S::chunkTokenLimit(50, position);
        auto chunks = S::chunkText(text, tok, maxTokens, std::min<int64_t>(maxTokens, 50), position, L::english);
        ASSERT_GE(chunks.size(), 3u);
        std::string joined;
        for (size_t i = 0; i < chunks.size(); ++i) {
            joined += (i ? " " : "") + chunks[i].text;
            EXPECT_TRUE(S::chunkFits(chunks[i].text, chunks[i].isMidSentence, tok, maxTokens, position, L::english)) << chunks[i].text;
            if (i == 0) continue;
            const auto& prev = chunks[i - 1];
            if (prev.isMidSentence != chunks[i].isMidSentence) continue;
            std::string merged = prev.text + " " + chunks[i].text;
            bool mergeable = int64_t(S::tokenize(merged, tok).size()) <= std::min<int64_t>(maxTokens, 50) &&
                             S::chunkFits(merged, prev.isMidSentence, tok, maxTokens, position, L::english);
            EXPECT_FALSE(mergeable) << merged;
        }
        EXPECT_EQ(joined, text);  // nothing lost or reordered
        EXPECT_FALSE(chunks.front().isMidSentence);
        EXPECT_EQ(chunks.back().text.substr(chunks.back().text.size() - 9), "End here.");
        // Pieces after the first of the long sentence continue it.
        bool sawMid = false;
        for (const auto& c : chunks) sawMid = sawMid || c.isMidSentence;
        EXPECT_TRUE(sawMid);
    }
    EXPECT_EQ(S::chunkText(text, tok, 50, 50, 0, L::english).front().text, "One two. Three four.");
}

TEST(PocketTtsText, EmbeddingsAndFirstInputs) {
    PocketTtsConstantsBundle constants;
    constants.textEmbedTable.resize(3 * 1024);
    for (size_t i = 0; i < constants.textEmbedTable.size(); ++i) constants.textEmbedTable[i] = float(i / 1024);
    constants.bosEmbedding.resize(32);
    for (size_t i = 0; i < 32; ++i) constants.bosEmbedding[i] = float(i);
    auto rows = S::embedTokens({1, -4, 7, 2}, constants);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][1023], 1.0f);
    EXPECT_EQ(rows[1][0], 0.0f);  // clamped
    EXPECT_EQ(rows[2][5], 2.0f);  // clamped
    EXPECT_EQ(rows[3].size(), 1024u);
    EXPECT_EQ(S::bosEmbeddingInput(constants)->shape(), (std::vector<int64_t>{32}));
    EXPECT_EQ(S::bosLatent(constants)->value(31), 31.0);
    auto nan = S::nanLatent();
    EXPECT_EQ(nan->shape(), (std::vector<int64_t>{1, 1, 32}));
    uint32_t bits;
    float v = nan->data<float>()[0];
    std::memcpy(&bits, &v, 4);
    EXPECT_EQ(bits, 0x7FC00000u);
}

}  // namespace
