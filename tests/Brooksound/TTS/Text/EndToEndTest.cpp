#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"
#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"
#include "Brooksound/TTS/TextFrontEnd/SSMLProcessor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "TinyG2PModels.hpp"
#include "textnorm.h"

// Through the real text normalization library: no double is linked into this program.
using namespace brooksound;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> library(const std::string& text, const char* language) {
    char* answer = tn_fst_normalize_lang(text.c_str(), language);
    if (!answer) return std::nullopt;
    std::string copy(answer);
    textnorm_string_free(answer);
    return copy;
}

TEST(TtsTextLibrary, EnglishNumbersThroughTheLibrary) {
    EXPECT_EQ(EnglishTextNormalizer::normalize("in 1984"), "in nineteen eighty four");
    // Money is the grammar set's matter: whatever it answers is what the normalizer says.
    const auto money = library("$5", "en");
    if (money && *money != "$5") {
        EXPECT_EQ(EnglishTextNormalizer::normalize("$5"), *money);
    } else {
        EXPECT_EQ(EnglishTextNormalizer::normalize("$5"), "$five");
    }
}

TEST(TtsTextLibrary, TheBridgeReturnsTheLibraryAnswer) {
    const std::string text = "It costs 12 euros on 3 May";
    const auto english = library(text, "en");
    EXPECT_EQ(NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::english), english.value_or(text));
    EXPECT_EQ(ttsWrittenToSpoken(text, "xx"), std::nullopt);
    EXPECT_EQ(library(text, "xx"), std::nullopt);
    const std::string invalid = "caf\xC3";
    EXPECT_EQ(NemoTextNormalizer::normalize(invalid, NemoTextNormalizer::Language::english), invalid);
}

TEST(TtsTextLibrary, TheWholeEnglishPathOnAFreshHome) {
    quill::testing::TempDir home("/tmp/wt-tts-e2e-");
    quill::testing::ScopedEnv env("HOME", home.path().string());
    const fs::path kokoro = TtsCacheDirectory::modelsDirectory() / "kokoro";
    ttstest::writeTinyG2P(kokoro);
    std::ofstream(kokoro / "us_lexicon_cache.json")
        << R"({"lower": {"in": ["ɪ", "n"], "nineteen": ["n", "aɪ", "n", "t", "iː", "n"], "eighty": ["eɪ", "t", "i"],
                         "four": ["f", "ɔː", "r"]},
              "caseSensitive": {"A": ["eɪ"]}})";

    auto ssml = SSMLProcessor::process("<sub alias='cat'>feline</sub> in 1984");
    ASSERT_EQ(ssml.text, "cat in 1984");
    const std::string normalized = EnglishTextNormalizer::normalize(ssml.text);
    ASSERT_EQ(normalized, "cat in nineteen eighty four");

    LexiconAssetCache cache;
    const std::set<std::string> symbols{"ɪ", "n", "aɪ", "t", "iː", "eɪ", "i", "f", "ɔː", "r"};
    auto lexicon = quill::runBlocking([&]() -> asio::awaitable<LexiconAssetCache::Lexicon> {
                       co_await cache.load(kokoro, symbols);
                       auto maps = co_await cache.lexicons();
                       co_return maps.first;
                   });
    std::vector<std::string> spoken;
    std::string word;
    std::istringstream words(normalized);
    while (words >> word) {
        std::string phonemes;
        if (auto hit = lexicon.find(word); hit != lexicon.end()) {
            for (const auto& p : hit->second) phonemes += p;
        } else {
            auto model = quill::runBlocking([w = word]() { return G2PModel::shared().phonemize(w); });
            ASSERT_TRUE(model) << word;
            for (const auto& p : *model) phonemes += p;
        }
        spoken.push_back(phonemes);
    }
    EXPECT_EQ(spoken, (std::vector<std::string>{"kæt", "ɪn", "naɪntiːn", "eɪti", "fɔːr"}));
}

} // namespace
