#include <gtest/gtest.h>

#include "Brooksound/ASR/EncoderDecoder/CanaryKeywordBooster.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "../Vocabulary/TinyCtcFamily.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using Result = CanaryKeywordBooster::Result;

namespace {

KeywordDetection detection(const std::string& text, float score, double startTime) {
    KeywordDetection d;
    d.term = CustomVocabularyTerm(text);
    d.score = score;
    d.startTime = startTime;
    d.endTime = startTime + 0.5;
    return d;
}

CanaryKeywordBooster booster(bool insertOnMiss = false) {
    CanaryKeywordBooster b;
    b.minScore = -10.0f;
    b.minSimilarity = 0.6f;
    b.maxSimilarity = 0.97f;
    b.insertOnMiss = insertOnMiss;
    b.insertScoreFloor = -6.0f;
    return b;
}

constexpr size_t kTenSeconds = 160000;

} // namespace

TEST(BoosterTest, WordLevelRepairWithScriptedDetections) {
    struct Case {
        std::string label;
        std::string text;
        std::vector<KeywordDetection> detections;
        bool insert;
        size_t samples;
        Result want;
    } cases[] = {
        {"no detection", "deploy to cubernetes now", {}, true, kTenSeconds, {"deploy to cubernetes now", {}, {}}},
        {"below the minimum score", "deploy to cubernetes now", {detection("Kubernetes", -11.0f, 1.0)}, true, kTenSeconds,
         {"deploy to cubernetes now", {}, {}}},
        {"similar word replaced, keeping the term's case and dropping its punctuation", "we run cubernetis, today",
         {detection("Kubernetes", -3.0f, 1.0)}, false, kTenSeconds, {"we run Kubernetes today", {"Kubernetes"}, {"Kubernetes"}}},
        {"already present in another case", "we run KUBERNETES today", {detection("Kubernetes", -3.0f, 1.0)}, true,
         kTenSeconds, {"we run KUBERNETES today", {"Kubernetes"}, {}}},
        {"present apart from punctuation: neither replaced nor inserted", "we run Kuber-netes today",
         {detection("Kubernetes", -1.0f, 1.0)}, true, kTenSeconds, {"we run Kuber-netes today", {"Kubernetes"}, {}}},
        {"nothing similar, no insertion", "a b c d e", {detection("Kubernetes", -1.0f, 5.0)}, false, kTenSeconds,
         {"a b c d e", {"Kubernetes"}, {}}},
        {"insert at the front", "a b c d e", {detection("Kubernetes", -1.0f, 0.0)}, true, kTenSeconds,
         {"Kubernetes a b c d e", {"Kubernetes"}, {"Kubernetes"}}},
        {"insert at the end", "a b c d e", {detection("Kubernetes", -1.0f, 12.0)}, true, kTenSeconds,
         {"a b c d e Kubernetes", {"Kubernetes"}, {"Kubernetes"}}},
        {"half way over five words is position 3", "a b c d e", {detection("Kubernetes", -1.0f, 5.0)}, true, kTenSeconds,
         {"a b c Kubernetes d e", {"Kubernetes"}, {"Kubernetes"}}},
        {"below the insertion floor", "a b c d e", {detection("Kubernetes", -7.0f, 5.0)}, true, kTenSeconds,
         {"a b c d e", {"Kubernetes"}, {}}},
        {"empty samples last 0.001 s", "a b c d e", {detection("Kubernetes", -1.0f, 0.0005)}, true, 0,
         {"a b c Kubernetes d e", {"Kubernetes"}, {"Kubernetes"}}},
        {"empty transcript", "", {detection("Kubernetes", -1.0f, 1.0)}, true, kTenSeconds, {"", {"Kubernetes"}, {}}},
        {"the higher of two detections counts", "a b c d e",
         {detection("Kubernetes", -5.0f, 0.0), detection("kubernetes", -2.0f, 12.0)}, true, kTenSeconds,
         {"a b c d e kubernetes", {"kubernetes"}, {"kubernetes"}}},
        {"equal scores: the first counts", "a b c d e",
         {detection("Kubernetes", -2.0f, 0.0), detection("kubernetes", -2.0f, 12.0)}, true, kTenSeconds,
         {"Kubernetes a b c d e", {"Kubernetes"}, {"Kubernetes"}}},
        {"two-word terms first, whatever the scores", "i love new yrok city",
         {detection("York", -1.0f, 0.0), detection("New York", -8.0f, 1.0)}, true, kTenSeconds,
         {"i love New York city", {"New York", "York"}, {"New York"}}},
        {"equal word counts and scores go by text", "a b c d e",
         {detection("Zeta", -2.0f, 0.0), detection("Alpha", -2.0f, 0.0)}, true, kTenSeconds,
         {"Zeta Alpha a b c d e", {"Alpha", "Zeta"}, {"Alpha", "Zeta"}}},
        {"other white space stays inside words", "a\tb  cubernetes", {detection("Kubernetes", -1.0f, 0.0)}, false,
         kTenSeconds, {"a\tb Kubernetes", {"Kubernetes"}, {"Kubernetes"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(booster(c.insert).apply(c.text, c.samples, c.detections), c.want) << c.label;
    }
}

TEST(BoosterTest, MatchingNormalization) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Kuber-Netes,", "kubernetes"},
        {"«Straße» (x_y)!", "straße xy"},
        {"it's \xE2\x80\x9Cok\xE2\x80\x9D", "its ok"},
        {"a + b = 3$", "a + b = 3$"}, // symbols are not punctuation
    };
    for (const auto& c : cases) EXPECT_EQ(CanaryKeywordBooster::normalizeForMatch(c.in), c.out) << c.in;
}

TEST(BoosterTest, RealSpotterRepairsTheTerm) {
    quill::testing::TempDir dir;
    quill::setApplicationSupportOverride(dir.path() / "Support");
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    vocabtest::writeTinyCtcFamily(folder);
    CanaryKeywordBooster b = booster(false);
    b.spotter = CtcKeywordSpotter(CtcModels::loadDirectBlocking(folder, CtcModelVariant::ctc110m), vocabtest::blankId());
    b.tokenizer = CtcTokenizer::loadBlocking(CtcTokenizer::defaultModelDirectory());
    b.minScore = -12.0f;
    quill::setApplicationSupportOverride(std::nullopt);

    // Terms without CTC ids are spelled by the tokenizer; ids a term already has are kept.
    CustomVocabularyTerm plain("Kubernetes");
    auto prepared = b.prepareTerm(plain);
    ASSERT_TRUE(prepared.ctcTokenIds);
    EXPECT_EQ(*prepared.ctcTokenIds, b.tokenizer->encode("Kubernetes"));
    EXPECT_EQ(prepared.textLowercased, "kubernetes");
    CustomVocabularyTerm withIds("Kubernetes", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{1, 2});
    EXPECT_EQ(b.prepareTerm(withIds), withIds);

    const std::string M = "\u2581";
    auto audio = vocabtest::clipOf({M + "de", "ploy", M + "to", M + "ku", "ber", "net", "es", M + "now"}).samples;
    CustomVocabularyContext vocabulary({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Terraform")}, 0.5f, -12.0f,
                                       0.52f, 0.54f, 3);
    auto result = quill::spawn([&]() -> asio::awaitable<Result> {
                      co_return co_await b.boost("deploy to cubernetes now", audio, vocabulary);
                  }).get();
    EXPECT_EQ(result.text, "deploy to Kubernetes now");
    EXPECT_EQ(result.detected, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(result.applied, std::vector<std::string>{"Kubernetes"});
}
