#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Brooksound/Shared/ASRConstants.hpp"
#include "Brooksound/Shared/ASRPerformanceMetrics.hpp"
#include "Brooksound/Shared/Language.hpp"
#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/Shared/SystemInfo.hpp"
#include "Platform/Concurrency/Task.hpp"

using namespace brooksound;

TEST(ASRConstants, FramesAndMinimumSamples) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
    EXPECT_EQ(ASRConstants::minimumSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumSamples(44100), 13230);
}

TEST(ASRConstants, PunctuationTokensOfAVocabulary) {
    std::unordered_map<int, std::string> vocab{
        {1, "\u2581."},         // mark + full stop
        {2, " ?"},              // space + question mark
        {3, "\uFF01"},          // full-width exclamation mark alone
        {4, "\u2581\u2581."},   // two marks + full stop
        {5, "a."},              // letter + full stop
        {6, "\u2581hello"},
        {7, "\u3002"},
    };
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocab), (std::set<int>{1, 2, 3, 7}));
}

struct DistanceCase {
    const char* a;
    const char* b;
    int distance;
};

class Levenshtein : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(Levenshtein, CountsEditsOverCharacters) {
    EXPECT_EQ(StringUtils::levenshteinDistance(GetParam().a, GetParam().b), GetParam().distance);
    EXPECT_EQ(StringUtils::levenshteinDistance(GetParam().b, GetParam().a), GetParam().distance);
}

INSTANTIATE_TEST_SUITE_P(Table, Levenshtein,
                         ::testing::Values(DistanceCase{"", "abc", 3}, DistanceCase{"flaw", "lawn", 2},
                                           DistanceCase{"abc", "abc", 0},
                                           // é precomposed against e + combining acute: one character, equal.
                                           DistanceCase{"caf\u00e9", "cafe\u0301", 0},
                                           // A flag is one character, so replacing it is one edit.
                                           DistanceCase{"\U0001F1E9\U0001F1EAx", "\U0001F1EB\U0001F1F7x", 1},
                                           DistanceCase{"kitten", "sitting", 3}));

struct ClusterCase {
    const char* text;
    std::vector<std::string> characters;
};

class Characters : public ::testing::TestWithParam<ClusterCase> {};

// ASCII takes a shortcut past the break iterator; both roads must cut alike.
TEST_P(Characters, CutsUserPerceivedCharacters) {
    EXPECT_EQ(StringUtils::characters(GetParam().text), GetParam().characters);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Characters,
    ::testing::Values(ClusterCase{"", {}}, ClusterCase{"ab c", {"a", "b", " ", "c"}},
                      ClusterCase{"a\r\nb\n\r", {"a", "\r\n", "b", "\n", "\r"}},
                      ClusterCase{"\r\n\r\n", {"\r\n", "\r\n"}},
                      ClusterCase{"x\r\n\u00e9", {"x", "\r\n", "\u00e9"}},
                      // Composed on the way out; a combining mark stays with its letter.
                      ClusterCase{"cafe\u0301!", {"c", "a", "f", "\u00e9", "!"}},
                      ClusterCase{"\U0001F1E9\U0001F1EAa", {"\U0001F1E9\U0001F1EA", "a"}}));

TEST(Characters, TextOutlivesNothingAndThreadsCutIndependently) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = std::string(size_t(t + 1), 'a') + "\u00e9\U0001F1E9\U0001F1EA";
                const auto ranges = StringUtils::characterRanges(text);
                if (ranges.size() != size_t(t + 3) || ranges.back().second != text.size()) wrong.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Levenshtein, WorksOnAnyElements) {
    EXPECT_EQ(StringUtils::levenshteinDistanceOfElements<int>({1, 2, 3}, {1, 3}), 1);
    EXPECT_EQ(StringUtils::levenshteinDistanceOfElements<int>({}, {4, 5}), 2);
}

TEST(Language, CodesScriptsAndOrder) {
    ASSERT_EQ(allLanguages().size(), 28u);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(allLanguages().back(), Language::greek);
    EXPECT_EQ(languageFromCode("uk"), Language::ukrainian);
    EXPECT_EQ(languageScript(Language::serbian), Script::cyrillic);
    EXPECT_EQ(languageCode(Language::bosnian), "bs");
    EXPECT_FALSE(languageFromCode("zh"));
    EXPECT_FALSE(languageFromCode("EN"));
}

struct ScriptCase {
    const char* name;
    std::vector<int> ids;
    std::vector<float> logits;
    Script script;
    std::optional<int> expected;
};

class TopKScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(TopKScript, PicksTheBestPieceInTheScript) {
    std::unordered_map<int, std::string> vocab{{1, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"},  // ▁привет
                                               {2, "\u2581hello"},
                                               {3, "\u2581123"},
                                               {4, "\u2581"},
                                               {5, "\u2581\u03b3\u03b5\u03b9\u03b1"},  // ▁γεια
                                               {6, "\u2581\u043c\u0438\u0440"}};      // ▁мир
    auto choice = selectTopKTokenForScript(GetParam().ids, GetParam().logits, vocab, GetParam().script);
    ASSERT_EQ(choice.has_value(), GetParam().expected.has_value());
    if (choice) {
        EXPECT_EQ(choice->tokenId, *GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TopKScript,
    ::testing::Values(ScriptCase{"cyrillicWord", {2, 1}, {5.f, 1.f}, Script::cyrillic, 1},
                      ScriptCase{"englishNotCyrillic", {2}, {5.f}, Script::cyrillic, std::nullopt},
                      ScriptCase{"digitsMatch", {2, 3}, {5.f, 1.f}, Script::cyrillic, 3},
                      ScriptCase{"markAloneMatches", {2, 4}, {5.f, 1.f}, Script::cyrillic, 4},
                      ScriptCase{"tieKeepsEarlier", {1, 6}, {2.f, 2.f}, Script::cyrillic, 1},
                      ScriptCase{"greaterLaterWins", {1, 6}, {2.f, 3.f}, Script::cyrillic, 6},
                      ScriptCase{"unknownIdSkipped", {99, 2}, {9.f, 1.f}, Script::latin, 2},
                      ScriptCase{"greek", {2, 5}, {3.f, 1.f}, Script::greek, 5},
                      ScriptCase{"shorterListWins", {2, 1, 6}, {1.f}, Script::cyrillic, std::nullopt},
                      ScriptCase{"empty", {}, {}, Script::latin, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TopKScript, ProbabilityIsSoftmaxOverAllCandidates) {
    std::unordered_map<int, std::string> vocab{{1, "\u2581hello"}, {2, "\u2581\u043c\u0438\u0440"}};
    auto choice = selectTopKTokenForScript({1, 2}, {2.f, 0.f}, vocab, Script::cyrillic);
    ASSERT_TRUE(choice);
    EXPECT_NEAR(choice->probability, 1.0 / (1.0 + std::exp(2.0)), 1e-6);
    auto nonFinite = selectTopKTokenForScript({2}, {INFINITY}, vocab, Script::cyrillic);
    ASSERT_TRUE(nonFinite);
    EXPECT_EQ(nonFinite->probability, 0.0f);
}

TEST(ASRPerformanceMetrics, SummaryAndJSON) {
    ASRPerformanceMetrics m{0.01234, 1.5, 0.25, 2.0, 37.25f, 512.0f, std::nullopt};
    EXPECT_EQ(m.summary(),
              "Performance Metrics:\n- Preprocessor: 0.012s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 2.000s\n"
              "- RTFx: 37.2x real-time\n- Peak Memory: 512.0 MB\n- GPU Utilization: N/A");
    nlohmann::json j = m;
    EXPECT_FALSE(j.contains("gpuUtilization"));
    EXPECT_EQ(j.get<ASRPerformanceMetrics>(), m);

    m.gpuUtilization = 12.5f;
    EXPECT_NE(m.summary().find("- GPU Utilization: 12.5%"), std::string::npos);
    EXPECT_EQ(nlohmann::json(m).get<ASRPerformanceMetrics>(), m);

    nlohmann::json missing = nlohmann::json(m);
    missing.erase("rtfx");
    EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
    nlohmann::json wrongType = nlohmann::json(m);
    wrongType["encoderTime"] = "fast";
    EXPECT_THROW(wrongType.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

TEST(SystemInfo, ChipFallsBackAndHostLineHasItsFields) {
    EXPECT_EQ(SystemInfo::chipFromCpuInfo(std::nullopt), "UnknownChip");
    EXPECT_EQ(SystemInfo::chipFromCpuInfo("processor : 0\nflags : fpu\n"), "UnknownChip");
    EXPECT_EQ(SystemInfo::chipFromCpuInfo("processor\t: 0\nmodel name\t: Example CPU 9000\n"), "Example CPU 9000");
    EXPECT_EQ(SystemInfo::chipFromCpuInfo("Hardware : Board X\n"), "Board X");
    EXPECT_EQ(SystemInfo::memoryByteCount(16ull << 30), "16 GB");
    auto line = SystemInfo::summary();
    for (const char* field : {"Linux ", ", arch=", ", chip=", ", cores=", ", mem=", ", rosetta=false"}) {
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    }
    ASSERT_TRUE(SystemInfo::residentMemoryBytes().has_value());
    EXPECT_GE(*SystemInfo::peakResidentMemoryBytes(), *SystemInfo::residentMemoryBytes() / 2);
}

TEST(SystemInfo, HostLineIsLoggedOncePerProcess) {
    std::vector<quill::LogRecord> entries;
    quill::UnifiedLog::setSinkForTesting([&](const quill::LogRecord& r) {
        if (r.message.rfind("Host environment: ", 0) == 0) entries.push_back(r);
    });
    AppLogger logger("ASR");
    std::vector<quill::Task<void>> calls;
    for (int i = 0; i < 6; ++i) calls.push_back(quill::spawn([logger] { return SystemInfo::logHostEnvironmentOnce(logger); }));
    for (auto& c : calls) c.get();
    quill::UnifiedLog::setSinkForTesting({});
    EXPECT_EQ(entries.size(), 1u);
}
