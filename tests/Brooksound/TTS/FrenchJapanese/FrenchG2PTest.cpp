#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/TextFrontEnd/FrenchG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/MultilingualG2PModel.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "TinyMultilingualG2P.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

KokoroAneLexicon testLexicon() {
    KokoroAneLexicon lexicon;
    lexicon.lower = {{"bonjour", "bɔ̃ʒˈuʁ"}, {"monde", "mˈɔ̃d"}, {"le", "lə"},     {"les", "le"},
                     {"amis", "ami"},        {"de", "də"},       {"paris", "paʁˈi"}, {"homme", "ɔm"},
                     {"onu", "ɔny"},         {"haricots", "aʁiko"}, {"tout", "tu"}, {"petit", "pəti"}};
    lexicon.hAspireWords = {"haricots"};
    return lexicon;
}

// A fallback that counts the words it is asked for and answers from a table.
struct CountingFallback {
    std::map<std::string, std::string> answers{{"chats", "ʃa"}, {"peut", "pø"}, {"être", "ɛtʁ"}};
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    FrenchG2P::Fallback make() const {
        return [answers = answers, asked = asked](std::string word) -> asio::awaitable<std::optional<std::string>> {
            asked->push_back(word);
            auto it = answers.find(word);
            if (it == answers.end()) co_return std::nullopt;
            co_return it->second;
        };
    }
};

std::string phonemize(FrenchG2P& g2p, const std::string& text) {
    return quill::runBlocking([&]() { return g2p.phonemize(text); });
}

} // namespace

TEST(FrenchG2P, Sentences) {
    CountingFallback fallback;
    FrenchG2P g2p(testLexicon(), fallback.make());
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Bonjour, monde", "bɔ̃ʒˈuʁ, mˈɔ̃d"},
        {"Bonjour\n\n   monde!", "bɔ̃ʒˈuʁ mˈɔ̃d!"},
        {"tout le monde", "tulmˈɔ̃d"},
        {"L'homme", "lˈɔm"},
        {"L’homme", "lˈɔm"},
        {"le l'", "lə l"},
        {"SNCF ONU", "ˌɛsˌɛnsˌeˈɛf ɔnˈy"},
        {"Y", "ˈi"},  // one-letter Y and A are words, not acronyms
        {"12 chats", "ʃˈa"},
        {"les amis", "lez amˈi"},
        {"les haricots", "le aʁikˈo"},
        {"de, de", "dˈə, dˈə"},
        {"Paris de", "paʁˈi dˈə"},
        {"petit homme", "pətˈit ˈɔm"},
        {"« monde »", "“ mˈɔ̃d ”"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(phonemize(g2p, text), expected) << text;
}

TEST(FrenchG2P, FallbackGetsPlainWordsOnce) {
    CountingFallback fallback;
    FrenchG2P g2p(testLexicon(), fallback.make());
    // Hyphenated and apostrophe words go by their parts; only plain words reach the fallback.
    EXPECT_EQ(phonemize(g2p, "peut-être aujourd'hui"), "pˈøtˈɛtʁ");
    for (const auto& word : *fallback.asked) {
        EXPECT_EQ(word.find('-'), std::string::npos) << word;
        EXPECT_EQ(word.find('\''), std::string::npos) << word;
    }
    EXPECT_NE(std::find(fallback.asked->begin(), fallback.asked->end(), "aujourd"), fallback.asked->end());

    // An absent answer is cached as empty and not asked again.
    fallback.asked->clear();
    EXPECT_EQ(phonemize(g2p, "xyzzy chats"), "ʃˈa");
    EXPECT_EQ(phonemize(g2p, "xyzzy xyzzy chats"), "ʃˈa");
    EXPECT_EQ(*fallback.asked, (std::vector<std::string>{"xyzzy", "chats"}));
    const auto cache = quill::runBlocking([&]() { return g2p.fallbackCache(); });
    EXPECT_EQ(cache.at("xyzzy"), "");
    EXPECT_EQ(cache.at("chats"), "ʃa");
}

TEST(FrenchG2P, FallbackErrorsPassThroughAndKeepTheCache) {
    auto calls = std::make_shared<int>(0);
    FrenchG2P g2p(testLexicon(), [calls](std::string word) -> asio::awaitable<std::optional<std::string>> {
        ++*calls;
        if (word == "boom") throw std::runtime_error("model down");
        co_return std::string("ʃa");
    });
    EXPECT_THROW(phonemize(g2p, "chats boom"), std::runtime_error);
    EXPECT_EQ(*calls, 2);
    EXPECT_THROW(phonemize(g2p, "chats boom"), std::runtime_error);
    EXPECT_EQ(*calls, 3);  // chats stayed cached
}

TEST(FrenchG2P, EndToEndWithTheLexiconFileAndTheModelOnDisk) {
    quill::testing::TempDir home("/tmp/wt-multiling-home-");
    quill::testing::ScopedEnv env("HOME", home.path().string());
    const fs::path kokoro = home.path() / ".cache" / "brooksound" / "Models" / "kokoro";
    ttstest::writeTinyMultilingualG2P(kokoro);
    const fs::path lexiconFile = home.path() / "fr_lexicon_cache.json";
    std::ofstream(lexiconFile) << nlohmann::json{
        {"lower", {{"les", {"le"}}, {"amis", {"a", "mi"}}, {"de", {"də"}}, {"paris", {"pa", "ʁˈi"}}}},
        {"hAspire", {"haricots"}},
    }.dump();

    MultilingualG2PModel model;
    FrenchG2P g2p(KokoroAneLexicon::load(lexiconFile), FrenchG2P::multilingualFallback(model));
    EXPECT_EQ(phonemize(g2p, "Les amis de Paris, 12 chats."), "lez amˈi də paʁˈi, ʃˈa.");
    // The accented word comes out of the model as written in its table, corrected and stressed.
    EXPECT_EQ(phonemize(g2p, "été"), "etˈɛ");
}
