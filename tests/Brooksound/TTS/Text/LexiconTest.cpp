#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneLexicon.hpp"
#include "Brooksound/TTS/Shared/LexiconAssetCache.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string loadError(LexiconAssetCache& cache, const fs::path& folder, std::set<std::string> allowed) {
    try {
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(folder, allowed); });
    } catch (const TTSError& e) {
        EXPECT_EQ(e.kind(), TTSError::Kind::processingFailed);
        return e.what();
    }
    return "";
}

const std::set<std::string> allowed{"h", "ə", "l", "O"};

TEST(LexiconAssetCache, KeepsOnlyAllowedTokensAndCountsEveryWord) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    write(dir / "us_lexicon_cache.json",
          R"({"lower": {"hello": ["h", "ə", "l", "O"], "xyz": ["x", "y"]}, "caseSensitive": {"Hi": ["h", "Z"]},
              "hAspire": 3, "other": null})");
    LexiconAssetCache cache;
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
    auto [lower, caseSensitive] = quill::runBlocking([&]() { return cache.lexicons(); });
    EXPECT_EQ(lower.at("hello"), (std::vector<std::string>{"h", "ə", "l", "O"}));
    EXPECT_TRUE(lower.at("xyz").empty());  // filtered to nothing, still an entry
    EXPECT_EQ(lower.size(), 2u);
    EXPECT_EQ(caseSensitive.at("Hi"), std::vector<std::string>{"h"});
    EXPECT_TRUE(quill::runBlocking([&]() { return cache.isLoaded(); }));
}

TEST(LexiconAssetCache, LoadingTwiceReadsTheFileOnce) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    write(dir / "us_lexicon_cache.json", R"({"lower": {"a": ["h"]}, "caseSensitive": {"A": ["O"]}})");
    LexiconAssetCache cache;
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
    fs::remove(dir / "us_lexicon_cache.json");  // a second read would fail now
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
    auto [lower, caseSensitive] = quill::runBlocking([&]() { return cache.lexicons(); });
    EXPECT_EQ(lower.at("a"), std::vector<std::string>{"h"});
}

TEST(LexiconAssetCache, AnEmptyCaseSensitiveMapIsReadAgainOnEveryLoad) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    write(dir / "us_lexicon_cache.json", R"({"lower": {"a": ["h"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
    write(dir / "us_lexicon_cache.json", R"({"lower": {"b": ["l"]}, "caseSensitive": {}})");
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
    auto [lower, caseSensitive] = quill::runBlocking([&]() { return cache.lexicons(); });
    EXPECT_EQ(lower.count("a"), 0u);
    EXPECT_EQ(lower.at("b"), std::vector<std::string>{"l"});
}

TEST(LexiconAssetCache, Failures) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    LexiconAssetCache cache;
    EXPECT_EQ(loadError(cache, dir.path(), allowed),
              "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");

    write(dir / "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {"A": ["h"]}})");
    EXPECT_EQ(loadError(cache, dir.path(), allowed),
              "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");

    struct Bad {
        const char* name;
        const char* json;
    };
    const Bad bad[] = {{"no caseSensitive", R"({"lower": {"a": ["h"]}})"},
                       {"wrong member type", R"({"lower": {"a": "h"}, "caseSensitive": {}})"},
                       {"token not text", R"({"lower": {"a": [1]}, "caseSensitive": {}})"},
                       {"malformed", R"({"lower": )"},
                       {"not an object", R"([1, 2])"}};
    for (const auto& b : bad) {
        // A good load first, so the failure is seen to empty the cache.
        write(dir / "us_lexicon_cache.json", R"({"lower": {"a": ["h"]}, "caseSensitive": {}})");
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
        write(dir / "us_lexicon_cache.json", b.json);
        const std::string error = loadError(cache, dir.path(), allowed);
        EXPECT_EQ(error.rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u) << b.name << ": " << error;
        auto [lower, caseSensitive] = quill::runBlocking([&]() { return cache.lexicons(); });
        EXPECT_TRUE(lower.empty()) << b.name;
        EXPECT_FALSE(quill::runBlocking([&]() { return cache.isLoaded(); })) << b.name;
    }
}

TEST(LexiconAssetCache, TheNoEntriesFailureLeavesTheStateAsItWas) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    write(dir / "us_lexicon_cache.json", R"({"lower": {"a": ["h"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await cache.load(dir.path(), allowed); });
    write(dir / "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
    EXPECT_NE(loadError(cache, dir.path(), allowed), "");
    auto [lower, caseSensitive] = quill::runBlocking([&]() { return cache.lexicons(); });
    EXPECT_EQ(lower.at("a"), std::vector<std::string>{"h"});
    EXPECT_TRUE(quill::runBlocking([&]() { return cache.isLoaded(); }));
}

TEST(KokoroAneLexicon, LoadsTheFileFormat) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    write(dir / "es_lexicon_cache.json", R"({"lower": {"hola": ["ˈo", "la"], "vacío": []}, "x": 1})");
    auto onlyLower = KokoroAneLexicon::load(dir / "es_lexicon_cache.json");
    EXPECT_EQ(onlyLower.lower.at("hola"), "ˈola");
    EXPECT_EQ(onlyLower.lower.at("vacío"), "");
    EXPECT_TRUE(onlyLower.caseSensitive.empty());
    EXPECT_TRUE(onlyLower.hAspireWords.empty());

    write(dir / "fr_lexicon_cache.json",
          R"({"lower": {"Haut": ["o"]}, "caseSensitive": {"Paris": ["pa", "ʁi"]}, "hAspire": ["haut", "haut", "héros"]})");
    auto full = KokoroAneLexicon::load(dir / "fr_lexicon_cache.json");
    EXPECT_EQ(full.lower.at("Haut"), "o");  // keys kept as written
    EXPECT_EQ(full.caseSensitive.at("Paris"), "paʁi");
    EXPECT_EQ(full.hAspireWords, (std::set<std::string>{"haut", "héros"}));
    EXPECT_TRUE(KokoroAneLexicon::empty().lower.empty());
}

TEST(KokoroAneLexicon, FailuresNameTheFile) {
    quill::testing::TempDir dir("/tmp/wt-tts-lex-");
    const std::pair<const char*, const char*> bad[] = {
        {"missing lower", R"({"caseSensitive": {}})"},
        {"string instead of array", R"({"lower": {"a": "b"}})"},
        {"wrong caseSensitive type", R"({"lower": {}, "caseSensitive": []})"},
        {"wrong hAspire type", R"({"lower": {}, "hAspire": {"a": 1}})"},
        {"hAspire not texts", R"({"lower": {}, "hAspire": [1]})"},
        {"malformed", R"({"lower": )"}};
    for (const auto& [name, json] : bad) {
        write(dir / "fr_lexicon_cache.json", json);
        try {
            KokoroAneLexicon::load(dir / "fr_lexicon_cache.json");
            ADD_FAILURE() << name;
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
            EXPECT_EQ(std::string(e.what()).rfind(
                          "KokoroAne input processing failed: Failed to load lexicon cache fr_lexicon_cache.json: ", 0),
                      0u)
                << name << ": " << e.what();
        }
    }
    EXPECT_THROW(KokoroAneLexicon::load(dir / "absent.json"), KokoroAneError);
}

} // namespace
