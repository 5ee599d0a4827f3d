#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "../Kokoro/KokoroTestHome.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"

namespace {

using brooksound::StyleTTS2Error;
using brooksound::StyleTTS2Phonemizer;
using brooksound::StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

// The G2P pair in the test home decodes by a word's first letter: c -> "kæt", d -> "dɔɡ", e -> nothing.
StyleTTS2Phonemizer fixturePhonemizer() {
    return StyleTTS2Phonemizer(
        {{"hello", {"hə", "lˈO"}}, {"world", {"wˈɜɹld"}}, {"day", {"dˈA"}}, {"mute", {}}, {"nasa", {"nˈæsə"}},
         {"don't", {"dˈOnt"}}},
        {{"A", {"ˈA"}}, {"I", {"ˈI"}}, {"B", {"bˈi"}}, {"C", {"sˈi"}}, {"U", {"jˈu"}}, {"S", {"ˈɛs"}}});
}

std::string phonemize(const StyleTTS2Phonemizer& p, const std::string& text) {
    return kokorotest::blocking([&] { return p.phonemize(text); });
}

std::string phonemizeError(const StyleTTS2Phonemizer& p, const std::string& text) {
    try {
        phonemize(p, text);
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.kind(), StyleTTS2Error::Kind::phonemizationFailed);
        return e.errorDescription();
    }
    return "(no error)";
}

TEST(StyleTTS2Phonemizer, ResolvesWordsMarksSpellingAndG2P) {
    const auto p = fixturePhonemizer();
    struct Case { std::string text; std::string phonemes; };
    const std::vector<Case> cases = {
        {"  \n\t ", ""},
        {"hello world.", "həlˈoʊ wˈɜɹld ."},          // the full stop is an element of its own; "O" expanded
        {"day", "dˈeɪ"},                              // "A" from the lexicon comes out as "eɪ"
        {"Hello, World!", "həlˈoʊ , wˈɜɹld !"},        // lookup key lower-cases
        {"?!", "? !"},                                // punctuation only: no error
        {"AI", "ˈeɪ ˈaɪ"},                            // letter-name override, spelled
        {"CAB", "sˈi ˈeɪ bˈi"},                       // capitals of 2-5 letters missing from the lexicon
        {"NASA", "nˈæsə"},                            // a lexicon entry wins over spelling
        {"CCCCCC", "?"},  // six capitals: G2P gets the word as written (the tiny model knows no capitals)
        {"cat-dog", "kæt"},                           // hyphenated unknown word goes to G2P whole
        {"mute hello", "? həlˈoʊ"},                 // an empty entry is no entry: G2P answers for "mute"
        {"eel day", "eel dˈeɪ"},                      // G2P gives nothing: the word passes unchanged
        {"don't", "dˈoʊnt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(phonemize(p, c.text), c.phonemes);
    }
}

TEST(StyleTTS2Phonemizer, FailsWhenNothingResolved) {
    const auto p = fixturePhonemizer();
    EXPECT_EQ(phonemizeError(p, "eel"),
              "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='eel')");
    // The message quotes the first 40 characters of the text as given, untrimmed.
    const std::string longText = " eel eel eel eel eel eel eel eel eel eel eel eel";
    EXPECT_EQ(phonemizeError(p, longText), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
                                           "(input='" + longText.substr(0, 40) + "')");
    // Only words passed through unchanged, beside an unresolved one: still nothing resolved.
    EXPECT_EQ(phonemizeError(p, "eel eve"),
              "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='eel eve')");
}

TEST(StyleTTS2Phonemizer, LogsOverrideFallbackAndG2PMisses) {
    auto p = fixturePhonemizer();
    p.caseSensitiveWordToPhonemes.erase("I");
    p.wordToPhonemes["ai"] = {"ˈAI"};
    quill::testing::LogCapture log;
    EXPECT_EQ(phonemize(p, "AI eel"), "ˈeɪaɪ eel");
    EXPECT_EQ(log.count("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back "
                        "to the bundled pronunciation"), 1u);
    EXPECT_EQ(log.count("G2P returned nil for 'eel'; passing graphemes"), 1u);
    EXPECT_EQ(log.count("Phonemized 2 tokens — lexicon hits: 1, G2P fallback: 0"), 1u);
}

TEST(StyleTTS2Phonemizer, EmptyLexiconsResolveThroughG2P) {
    const StyleTTS2Phonemizer p;
    EXPECT_EQ(phonemize(p, "cab, dab"), "kæt , dɔɡ");
    EXPECT_EQ(kokorotest::blocking([&] { return p.phonemizeToTokenIds("cab"); }),
              StyleTTS2TextCleaner::encode("kæt", true));
}

TEST(StyleTTS2TextCleaner, SymbolTable) {
    const auto& symbols = StyleTTS2TextCleaner::symbols();
    ASSERT_EQ(symbols.size(), std::size_t(StyleTTS2TextCleaner::symbolCount));
    const auto& ids = StyleTTS2TextCleaner::symbolToId();
    EXPECT_EQ(ids.size(), symbols.size());  // no symbol twice
    struct Case { std::string symbol; std::int32_t id; };
    for (const Case& c : {Case{"$", 0}, Case{";", 1}, Case{" ", 16}, Case{"A", 17}, Case{"Z", 42}, Case{"a", 43},
                          Case{"z", 68}, Case{"ɑ", 69}, Case{"↘", 173}, Case{"'\u0329", 174}, Case{"'", 175},
                          Case{"ᵻ", 176}, Case{"\u201D", 15}, Case{"…", 10}}) {
        SCOPED_TRACE(c.symbol);
        ASSERT_EQ(ids.count(c.symbol), 1u);
        EXPECT_EQ(ids.at(c.symbol), c.id);
        EXPECT_EQ(symbols[c.id], c.symbol);
    }
}

TEST(StyleTTS2TextCleaner, Encode) {
    struct Case { std::string text; bool pad; Ids ids; };
    const std::vector<Case> cases = {
        {"$", false, {0}},
        {"", true, {0}},
        {"a b", true, {0, 43, 16, 44}},
        {"ᵻ'", true, {0, 176, 175}},
        {"'\u0329", true, {0, 174}},
        {"x\u0301y", true, {0, 67}},  // a symbol carrying another combining mark is one unknown character
        {"q7#ə", false, {59, 83}},     // characters outside the table vanish
        {"hə.", true, {0, 50, 83, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StyleTTS2TextCleaner::encode(c.text, c.pad), c.ids);
    }
}

TEST(StyleTTS2Error, Descriptions) {
    struct Case { StyleTTS2Error error; std::string text; };
    const std::vector<Case> cases = {
        {StyleTTS2Error::noBucketAvailable(300), "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::textTooLong(70, 64), "Text produced 70 tokens; StyleTTS2 max bucket holds 64."},
        {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
        {StyleTTS2Error::corruptedModel("a.mlmodelc", "bad"), "StyleTTS2 model appears corrupted: a.mlmodelc (bad)"},
        {StyleTTS2Error::invalidTensorShape("bert", "[1, 57, 768]", "[1, 2]"),
         "StyleTTS2 bert tensor shape mismatch: expected [1, 57, 768], got [1, 2]"},
        {StyleTTS2Error::inferenceFailed("decoder", "boom"), "StyleTTS2 decoder inference failed: boom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    EXPECT_EQ(brooksound::StyleTTS2Constants::maxTokensPerChunk, 255);
}

} // namespace
