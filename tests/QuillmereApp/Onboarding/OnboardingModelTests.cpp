#include <gtest/gtest.h>

#include <cmath>

#include "QuillmereApp/Pages/Onboarding/OnboardingModel.hpp"

namespace quillmere {
namespace {

const std::string kUnified = "Brookworks/parakeet-unified-en-0.6b-coreml";
const std::string kV2 = "Brookworks/parakeet-tdt-0.6b-v2-coreml";
const std::string kUltra = "Brookworks/parakeet-ultra-coreml";
const std::string kV3 = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
const std::string kStreaming = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";

ModelDescriptor descriptor(const std::string& id, std::vector<std::string> languages) {
    ModelDescriptor d;
    d.id = id;
    d.name = id;
    for (const auto& l : languages) d.languages.emplace_back(l);
    return d;
}

ModelRecommendation candidate(const std::string& id, std::int64_t score = 0) {
    ModelRecommendation r;
    r.model = descriptor(id, {});
    r.score = score;
    return r;
}

std::vector<std::string> ids(const std::vector<ModelRecommendation>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.model.id);
    return out;
}

TEST(OnboardingStepTest, RawValuesMakeStepsOnlyInRange) {
    for (int raw = 0; raw <= 7; ++raw) {
        auto step = onboardingStepFromRaw(raw);
        ASSERT_TRUE(step) << raw;
        EXPECT_EQ(static_cast<int>(*step), raw);
        EXPECT_EQ(allOnboardingSteps()[raw], *step);
    }
    EXPECT_EQ(onboardingStepFromRaw(7), OnboardingStep::done);
    EXPECT_FALSE(onboardingStepFromRaw(8));
    EXPECT_FALSE(onboardingStepFromRaw(-1));
}

TEST(OnboardingStepTest, ProgressStepsAreTheSixMiddleOnes) {
    const auto& steps = onboardingProgressSteps();
    std::vector<std::string> titles;
    for (auto s : steps) titles.emplace_back(progressTitle(s));
    EXPECT_EQ(titles, (std::vector<std::string>{"Language", "Voice engine", "Microphone", "Typing", "Talk key", "Try it"}));
    EXPECT_EQ(steps.front(), OnboardingStep::language);
    EXPECT_EQ(steps.back(), OnboardingStep::tryIt);
    EXPECT_EQ(progressTitle(OnboardingStep::welcome), "");
    EXPECT_EQ(progressTitle(OnboardingStep::done), "");
    EXPECT_EQ(progressAccessibilityLabel(OnboardingStep::voiceEngine), "Step 2 of 6, Voice engine");
    EXPECT_EQ(progressAccessibilityLabel(OnboardingStep::tryIt), "Step 6 of 6, Try it");
}

TEST(OnboardingTalkKeyTest, KeyboardOffersRightCommandAndRightOptionOnly) {
    struct Row {
        std::string id;
        int width;
        std::optional<std::uint16_t> choiceKeyCode;
        std::uint64_t flags;
    };
    const std::vector<Row> expected{{"fn", 52, std::nullopt, 0},          {"control", 52, std::nullopt, 0},
                                    {"leftOption", 52, std::nullopt, 0},  {"leftCommand", 64, std::nullopt, 0},
                                    {"space", 200, std::nullopt, 0},      {"rightCommand", 64, 54, 0x100000},
                                    {"rightOption", 52, 61, 0x80000}};
    const auto& keyboard = onboardingKeyboard();
    ASSERT_EQ(keyboard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(keyboard[i].id, expected[i].id);
        EXPECT_EQ(keyboard[i].width, expected[i].width);
        ASSERT_EQ(keyboard[i].choice.has_value(), expected[i].choiceKeyCode.has_value());
        if (keyboard[i].choice) {
            EXPECT_EQ(keyboard[i].choice->keyCode, *expected[i].choiceKeyCode);
            EXPECT_EQ(keyboard[i].choice->modifierFlags, expected[i].flags);
        }
    }
    EXPECT_EQ(keyboard[5].choice->display, "Right Command");
    EXPECT_EQ(keyboard[6].choice->display, "Right Option");
    EXPECT_EQ(onboarding_keys::fn().keyCode, 63);
    EXPECT_EQ(onboarding_keys::fn().modifierFlags, 0x800000u);
}

TEST(OnboardingTalkKeyTest, ChosenCapComparesKeyCodesOnly) {
    const auto& keyboard = onboardingKeyboard();
    // A stored Right Option with any flags still selects its cap.
    EXPECT_TRUE(isChosenTalkKey(keyboard[6], 61));
    EXPECT_FALSE(isChosenTalkKey(keyboard[5], 61));
    // A document made elsewhere may name Fn: its cap shows as selected, though it offers no choice.
    EXPECT_TRUE(isChosenTalkKey(keyboard[0], 63));
    EXPECT_FALSE(isChosenTalkKey(keyboard[4], 49));
}

TEST(OnboardingLanguageTest, FeaturedLanguagesInOrder) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& c : OnboardingLanguageChoice::featured()) got.emplace_back(c.code, c.nativeName);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"en", "English"},
                                                                     {"vi", "Tiếng Việt"},
                                                                     {"es", "Español"},
                                                                     {"ja", "日本語"},
                                                                     {"fr", "Français"},
                                                                     {"de", "Deutsch"}}));
    EXPECT_TRUE(isFeaturedLanguage("ja"));
    EXPECT_FALSE(isFeaturedLanguage("auto"));
    EXPECT_FALSE(isFeaturedLanguage("EN"));
}

TEST(OnboardingEngineStateTest, DownloadingStatesEqualOnlyAtTheSameFraction) {
    using S = OnboardingVoiceEngineState;
    EXPECT_EQ(S::downloading(0.5), S::downloading(0.5));
    EXPECT_NE(S::downloading(0.5), S::downloading(0.51));
    EXPECT_NE(S::downloading(0), S::notStarted());
    EXPECT_EQ(S::failed(), S::failed());
    EXPECT_NE(S::ready(), S::unavailable());
}

TEST(OnboardingEngineChoicesTest, RuleTable) {
    const auto allMultilingual = std::vector<ModelDescriptor>{descriptor(kUltra, {"fr", "de"}),
                                                              descriptor(kV3, {"fr"}),
                                                              descriptor(kStreaming, {"fr"})};
    struct Case {
        std::string name;
        std::string language;
        std::vector<ModelDescriptor> catalog;
        std::vector<std::string> candidates;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"no candidates", "en", {descriptor(kUnified, {"en"}), descriptor(kV2, {"en"})}, {}, {}},
        {"english models first",
         "en",
         {descriptor(kUnified, {"en"}), descriptor(kV2, {"en"})},
         {"a", "b", "c", "d", "e", kV2, kUnified},
         {kUnified, kV2, "a"}},
        {"streaming moved back, not dropped",
         "fr",
         allMultilingual,
         {kStreaming, kV3, kUltra},
         {kUltra, kV3, kStreaming}},
        {"streaming alone comes first", "fr", {descriptor(kStreaming, {"fr"})}, {"a", "b", kStreaming}, {kStreaming, "a", "b"}},
        {"duplicate candidate once", "fr", {}, {"a", "a", "b", "a"}, {"a", "b"}},
        {"preferred entry lacking the language keeps its place",
         "fr",
         {descriptor(kUltra, {"de"}), descriptor(kV3, {"fr"})},
         {"a", kUltra, kV3},
         {kV3, "a", kUltra}},
        {"en-us uses the multilingual list",
         "en-us",
         {descriptor(kUnified, {"en-us"}), descriptor(kV3, {"en-us"})},
         {kUnified, "a", kV3},
         {kV3, kUnified, "a"}},
        {"auto needs a catalog entry listing auto",
         "auto",
         {descriptor(kUltra, {"fr"}), descriptor(kV3, {"auto"})},
         {"a", kUltra, kV3},
         {kV3, "a", kUltra}},
        {"at most three", "de", {}, {"a", "b", "c", "d", "e"}, {"a", "b", "c"}},
        {"preferred but not a candidate is never shown", "en", {descriptor(kUnified, {"en"})}, {"a"}, {"a"}},
        {"only the first catalog entry of an id counts",
         "fr",
         {descriptor(kUltra, {"de"}), descriptor(kUltra, {"fr"})},
         {"a", kUltra},
         {"a", kUltra}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ModelRecommendation> candidates;
        for (const auto& id : c.candidates) candidates.push_back(candidate(id));
        EXPECT_EQ(ids(onboardingEngineChoices(c.language, c.catalog, candidates)), c.expected);
    }
}

TEST(OnboardingEngineChoicesTest, FirstOccurrenceOfADuplicateWins) {
    std::vector<ModelRecommendation> candidates{candidate("a", 1), candidate("b"), candidate("a", 2)};
    auto result = onboardingEngineChoices("fr", {}, candidates);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].score, 1);
}

TEST(OnboardingStepTextTest, MoreLanguagesLabel) {
    std::vector<LanguagePickerSection> sections{
        {"Auto", {{TranscriptionLanguage("auto")}}},
        {"Recommended", {{TranscriptionLanguage("ko")}, {TranscriptionLanguage("ja")}}},
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {"en", "More languages…"},
        {"ja", "More languages…"},
        {"auto", "More languages…"},
        {"ko", TranscriptionLanguage("ko").displayName()},
        {" NL ", TranscriptionLanguage("nl").displayName()},
    };
    for (const auto& [code, label] : cases) EXPECT_EQ(moreLanguagesLabel(code, sections), label) << code;
    EXPECT_NE(moreLanguagesLabel("ko", sections), "More languages…");
    EXPECT_EQ(languageForSwitchCheckbox(true), "auto");
    EXPECT_EQ(languageForSwitchCheckbox(false), "en");
}

TEST(OnboardingStepTextTest, StarsPercentagesAndDetailLine) {
    EXPECT_EQ(ratingStars(3), "★★★☆☆");
    EXPECT_EQ(ratingStars(-2), "☆☆☆☆☆");
    EXPECT_EQ(ratingStars(9), "★★★★★");
    const std::vector<std::pair<double, std::string>> percents{
        {0.004, "0%"}, {0.125, "13%"}, {0.5, "50%"}, {0.996, "100%"}, {0.375, "38%"}};
    for (const auto& [p, text] : percents) EXPECT_EQ(onboardingPercentText(p), text) << p;

    ModelRecommendation r = candidate("m");
    r.model.speedRating = 4;
    r.model.accuracyRating = 2;
    EXPECT_EQ(engineDetailLine(r), "Speed ★★★★☆ · Accuracy ★★☆☆☆");
    r.model.sizeBytes = 1'200'000'000;
    EXPECT_EQ(engineDetailLine(r), "1.2 GB · Speed ★★★★☆ · Accuracy ★★☆☆☆");
}

TEST(OnboardingStepTextTest, RecordingDuration) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0:00"}, {59.9, "0:59"}, {61.2, "1:01"}, {125.9, "2:05"}, {3600, "60:00"}, {-3, "0:00"}, {7.4, "0:07"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatRecordingDuration(seconds), text) << seconds;
}

TEST(OnboardingStepTextTest, CapturedTalkKey) {
    auto controlSpace = captureTalkKey(49, 0x40000 | 0x100);
    ASSERT_TRUE(controlSpace);
    EXPECT_EQ(controlSpace->display, "Control+Space");
    EXPECT_EQ(controlSpace->flags, 0x40000u | 0x100u); // passed on as received
    auto rightCommand = captureTalkKey(54, 0x100000);
    ASSERT_TRUE(rightCommand);
    EXPECT_EQ(rightCommand->display, "Right Command");
    auto optionControlSpace = captureTalkKey(49, 0x40000 | 0x80000);
    ASSERT_TRUE(optionControlSpace);
    EXPECT_EQ(optionControlSpace->display, "Control+Option+Space");
    EXPECT_FALSE(captureTalkKey(53, 0));
}

} // namespace
} // namespace quillmere
