#include <fstream>

#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneVocab.hpp"
#include "KokoroTestHome.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/TempDir.hpp"
#include "TinyKokoroFamily.hpp"

namespace {

using brooksound::KokoroAneEnglishPhonemizer;
using brooksound::KokoroAneError;
using brooksound::KokoroAneVocab;
namespace fs = std::filesystem;

fs::path writeText(const quill::testing::TempDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
}

TEST(KokoroVocab, LoadsOneCharacterIntegerMembersOnly) {
    quill::testing::TempDir dir("/tmp/wt-tts-vocab-");
    const auto vocab = KokoroAneVocab::load(writeText(dir, "vocab.json", kokorotest::tinyKokoroVocabularyJson()));
    EXPECT_EQ(vocab.map.at("a"), 1);
    EXPECT_EQ(vocab.map.at("ə"), 27);
    EXPECT_EQ(vocab.map.count("ab"), 0u);  // two characters
    EXPECT_EQ(vocab.map.count("x"), 0u);   // string value
    // Misses vanish; a combining mark is a symbol of its own.
    EXPECT_EQ(vocab.encode("axb"), (std::vector<std::int32_t>{0, 1, 2, 0}));
    EXPECT_EQ(vocab.encode("e\u0301ə"), (std::vector<std::int32_t>{0, 5, 27, 0}));
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
}

TEST(KokoroVocab, FileErrors) {
    quill::testing::TempDir dir("/tmp/wt-tts-vocab-");
    struct Case { std::string name; std::string text; std::string error; };
    const std::vector<Case> cases = {
        {"array.json", "[1, 2]", "is malformed: expected top-level JSON object"},
        {"big.json", "{\"a\": 4294967296}", "is malformed: id of 'a' is outside the 32-bit range"},
        {"negative.json", "{\"a\": -2147483649}", "is malformed: id of 'a' is outside the 32-bit range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writeText(dir, c.name, c.text);
        try {
            KokoroAneVocab::load(file);
            FAIL();
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.errorDescription(), "KokoroAne vocab.json at " + file.string() + " " + c.error);
        }
    }
    try {
        KokoroAneVocab::load(dir / "none.json");
        FAIL();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::vocabMissing);
    }
    EXPECT_EQ(KokoroAneVocab::load(writeText(dir, "edge.json", "{\"a\": 2147483647, \"b\": -2147483648}")).map.at("b"),
              -2147483648);
}

TEST(KokoroVocab, EncodesAtMost510Scalars) {
    quill::testing::TempDir dir("/tmp/wt-tts-vocab-");
    const auto vocab = KokoroAneVocab::load(writeText(dir, "vocab.json", kokorotest::tinyKokoroVocabularyJson()));
    std::string s510;
    for (int i = 0; i < 510; ++i) s510 += "ə";  // two bytes each: the limit counts scalars
    const auto ids = vocab.encode(s510);
    ASSERT_EQ(ids.size(), 512u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids[1], 27);
    EXPECT_EQ(ids.back(), 0);
    try {
        vocab.encode(s510 + "a");
        FAIL();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.errorDescription(), "KokoroAne phoneme sequence has 511 characters (max 510).");
    }
}

KokoroAneEnglishPhonemizer fixturePhonemizer() {
    KokoroAneEnglishPhonemizer p;
    p.wordToPhonemes = {
        {"hello", {"hə", "lˈO"}}, {"world", {"wˈɜɹld"}}, {"don't", {"dˈOnt"}}, {"'tis", {"tˈɪz"}},
        {"dogs", {"dˈɔɡz"}},      {"us", {"ˈʌs"}},        {"nasa", {"nˈæsə"}},  {"cat", {"kˈæt"}},
        {"dog", {"dˈɔɡ"}},        {"boss", {"bˈɔs"}},     {"mother", {"mˈʌðɚ"}}, {"in", {"ɪn"}},
        {"law", {"lˈɔ"}},         {"jack-in-the-box", {"ʤˈæk", "ɪnðəbɑks"}}, {"mute", {}},
    };
    p.caseSensitiveWordToPhonemes = {{"U", {"jˈu"}}, {"S", {"ˈɛs"}}, {"N", {"ˈɛn"}}, {"A", {"ˈA"}}, {"C", {"sˈi"}}};
    p.allowedPunctuation = {",", ".", "'"};
    return p;
}

std::string phonemize(const KokoroAneEnglishPhonemizer& p, const std::string& text) {
    return quill::runBlocking([&]() -> asio::awaitable<std::string> { co_return co_await p.phonemize(text); });
}

TEST(KokoroEnglishPhonemizer, WordsMarksAndRules) {
    const auto p = fixturePhonemizer();
    struct Case { std::string text; std::string phonemes; };
    const std::vector<Case> cases = {
        {"hello, world.", "həlˈO, wˈɜɹld."},
        {", hello", ", həlˈO"},
        {"don’t", "dˈOnt"},
        {"don't", "dˈOnt"},
        {"'Tis", "tˈɪz"},
        {"'hello", "' həlˈO"},
        {"dogs'", "dˈɔɡz'"},
        {"US", "jˈu ˈɛs"},
        {"us", "ˈʌs"},
        {"NASA", "nˈæsə"},
        {"CCCCC", "sˈi sˈi sˈi sˈi sˈi"},
        {"CCCCCC", "kæt"},  // six capitals: not spelled, the G2P model answers
        {"jack-in-the-box's", "ʤˈækɪnðəbɑksᵻz"},
        {"mother-in-law", "mˈʌðɚ ɪn lˈɔ"},
        {"cat's", "kˈæts"},
        {"dog's", "dˈɔɡz"},
        {"boss's", "bˈɔsᵻz"},
        {"hello -- world", "həlˈO wˈɜɹld"},
        {"mute hello", "? həlˈO"},  // an empty entry ends the lookup; the G2P model still answers
        {"cab", "kæt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(phonemize(p, c.text), c.phonemes);
    }
}

TEST(KokoroEnglishPhonemizer, AcronymSpelledOnlyWithoutLexiconEntry) {
    auto p = fixturePhonemizer();
    p.wordToPhonemes.erase("nasa");
    EXPECT_EQ(phonemize(p, "NASA"), "ˈɛn ˈA ˈɛs ˈA");
    // Without per-letter entries the override falls back to the lexicon, with a warning.
    quill::testing::LogCapture log;
    p.caseSensitiveWordToPhonemes.clear();
    EXPECT_EQ(phonemize(p, "US"), "ˈʌs");
    EXPECT_EQ(log.count("Letter-name override 'US' unspellable"), 1u);
}

TEST(KokoroEnglishPhonemizer, CustomLexiconWinsExactlyThenByKey) {
    auto p = fixturePhonemizer();
    p.customLexicon = {{"Hello", "HH"}, {"world", "WW"}};
    EXPECT_EQ(phonemize(p, "Hello World"), "HH WW");
    EXPECT_EQ(phonemize(p, "hello"), "həlˈO");
}

TEST(KokoroEnglishPhonemizer, FailuresAndG2PLines) {
    const auto p = fixturePhonemizer();
    struct Case { std::string text; std::string error; };
    for (const Case& c : {Case{"  \n \t ", "KokoroAne input processing failed: (empty input)"},
                          Case{"?!", "KokoroAne input processing failed: produced no phonemes for input '?!'"},
                          Case{" --- ", "KokoroAne input processing failed: produced no phonemes for input '---'"}}) {
        SCOPED_TRACE(c.text);
        try {
            phonemize(p, c.text);
            FAIL();
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.errorDescription(), c.error);
        }
    }
    quill::testing::LogCapture log;
    EXPECT_EQ(phonemize(p, "eel hello"), "həlˈO");  // the tiny G2P decodes nothing for "e"
    EXPECT_EQ(log.count("G2P returned nil for word 'eel' — skipping"), 1u);
    EXPECT_EQ(log.count("G2P returned nil for word ''"), 0u);
    phonemize(p, "hello -- world");
    // The hyphen-only token never reaches the model: still the one line.
    EXPECT_EQ(log.lines("KokoroAneEnglishPhonemizer").size(), 1u);
}

TEST(KokoroEnglishPhonemizer, LexiconKey) {
    EXPECT_EQ(KokoroAneEnglishPhonemizer::lexiconKey("Don't"), "don't");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::lexiconKey("e-mail."), "email");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::lexiconKey("Café2"), "café2");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::lexiconKey("--"), "");
}

} // namespace
