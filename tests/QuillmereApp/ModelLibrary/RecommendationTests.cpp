#include <gtest/gtest.h>

#include "ModelLibraryTestSupport.hpp"
#include "QuillmereApp/Models/ModelRecommendationService.hpp"

using namespace quillmere;
using modellibtest::model;

namespace {

class Recommendations : public ::testing::Test {
protected:
    void SetUp() override { modellibtest::pinLocale(); }
    ModelRecommendationService service;

    static Profile profile(std::string language, ProfileTaskMode mode = ProfileTaskMode::pushToTalk) {
        Profile p;
        p.preferredLanguage = std::move(language);
        p.taskMode = mode;
        return p;
    }
    static std::vector<std::string> ids(const std::vector<ModelRecommendation>& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r.model.id);
        return out;
    }
};

TEST_F(Recommendations, EnglishAccuracyModelScoresAndExplains) {
    const auto m = model("acc", "Accurate", ModelUseCase::englishAccuracy, {"en"}, "brook", 600'000'000);
    auto r = service.recommendation(m, profile("en"), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->score, 125);
    EXPECT_EQ(r->explanationTags, (std::vector<std::string>{"matches english", "best English accuracy", "fast on-device (ANE)"}));
    EXPECT_EQ(r->whyRecommended, "matches english");
    EXPECT_FALSE(r->isInstalled);

    auto installed = service.recommendation(m, profile("en"), {"acc"});
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->score, 220);
    EXPECT_EQ(installed->whyRecommended, "already installed");
    EXPECT_EQ(installed->explanationTags.size(), 4u);
}

TEST_F(Recommendations, TagsForOtherLanguagesAndCases) {
    auto general = model("g", "G", ModelUseCase::general, {"auto"});
    EXPECT_EQ(service.makeExplanationTags(general, profile("auto"), false), std::vector<std::string>{"best match"});
    EXPECT_EQ(service.makeExplanationTags(general, profile(""), false), std::vector<std::string>{"best match"});

    auto mandarin = model("z", "Z", ModelUseCase::mandarin, {"zh"});
    EXPECT_EQ(service.makeExplanationTags(mandarin, profile("zh"), false),
              (std::vector<std::string>{"matches chinese", "dedicated Mandarin model"}));
    EXPECT_EQ(service.score(mandarin, profile("zh"), false), 170 + 30);

    auto unknown = model("x", "X", ModelUseCase::extendedLanguages, {"xx"});
    EXPECT_EQ(service.makeExplanationTags(unknown, profile("xx"), false),
              (std::vector<std::string>{"matches xx", "widest language coverage"}));

    auto vocab = model("v", "V", ModelUseCase::fastDownload, {"en"});
    vocab.capabilities = {ModelCapability::customVocabulary};
    auto withWords = profile("en");
    withWords.customVocabulary.push_back(CustomVocabularyEntry{"Quillmere", {}});
    EXPECT_EQ(service.makeExplanationTags(vocab, withWords, false),
              (std::vector<std::string>{"matches english", "smaller and faster to install", "supports custom vocabulary"}));
    EXPECT_EQ(service.score(vocab, withWords, false), 125 + 30 + 20 + 12);

    auto preferred = model("Brookworks/quaver-2-coreml", "Q", ModelUseCase::coreMultilingual, {"fr"});
    EXPECT_EQ(service.score(preferred, profile("fr"), false), 155 + 30 + 6);
}

TEST_F(Recommendations, SizeBonusStopsAtEightHundredMillionBytes) {
    const std::vector<std::pair<std::optional<int64_t>, int64_t>> cases{
        {800'000'000, 10}, {800'000'001, 0}, {std::nullopt, 0}, {0, 10}};
    for (const auto& [size, bonus] : cases) {
        auto m = model("m", "M", ModelUseCase::general, {"en"}, "other", size);
        EXPECT_EQ(service.score(m, profile("en"), false), 50 + 30 + bonus) << (size ? std::to_string(*size) : "none");
    }
}

TEST_F(Recommendations, GroupsCapDownloadablesButNotInstalled) {
    std::vector<ModelDescriptor> models;
    for (int i = 0; i < 5; ++i) models.push_back(model("d" + std::to_string(i), "D" + std::to_string(i), ModelUseCase::general, {"en"}, "other", 100 * (i + 1)));
    models[4].useCase = ModelUseCase::fastDownload;
    auto group = service.recommendations(profile("en"), models, {});
    EXPECT_EQ(ids(group.recommendedDownloadable), (std::vector<std::string>{"d4", "d0", "d1", "d2"}));
    EXPECT_EQ(ids(group.otherCompatible), std::vector<std::string>{"d3"});
    ASSERT_TRUE(group.topRecommended);
    EXPECT_EQ(group.topRecommended->model.id, "d4");

    models.pop_back();
    group = service.recommendations(profile("en"), models, {});
    EXPECT_EQ(group.recommendedDownloadable.size(), 4u);
    EXPECT_TRUE(group.otherCompatible.empty());

    std::vector<ModelDescriptor> installed;
    for (int i = 0; i < 10; ++i) installed.push_back(model("i" + std::to_string(i), "I" + std::to_string(i)));
    group = service.recommendations(profile("en"), installed, installed);
    EXPECT_EQ(group.recommendedInstalled.size(), 10u);
    EXPECT_TRUE(group.recommendedDownloadable.empty());
    EXPECT_EQ(group.topRecommended, group.recommendedInstalled.front());
}

TEST_F(Recommendations, EqualScoresOrderByNameIgnoringCase) {
    auto group = service.recommendations(profile("en"), {model("b", "Beta"), model("a", "alpha")}, {});
    EXPECT_EQ(ids(group.recommendedDownloadable), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Recommendations, FileTranscriptionShiftsEveryScoreByFive) {
    std::vector<ModelDescriptor> models{model("a", "A", ModelUseCase::englishAccuracy), model("b", "B", ModelUseCase::coreMultilingual),
                                        model("c", "C", ModelUseCase::fastDownload), model("d", "D"), model("e", "E", ModelUseCase::japanese),
                                        model("f", "F", ModelUseCase::extendedLanguages)};
    auto push = service.recommendations(profile("en"), models, {models[1]});
    auto file = service.recommendations(profile("en", ProfileTaskMode::fileTranscription), models, {models[1]});
    EXPECT_EQ(ids(push.recommendedInstalled), ids(file.recommendedInstalled));
    EXPECT_EQ(ids(push.recommendedDownloadable), ids(file.recommendedDownloadable));
    EXPECT_EQ(ids(push.otherCompatible), ids(file.otherCompatible));
    for (std::size_t i = 0; i < push.recommendedDownloadable.size(); ++i)
        EXPECT_EQ(file.recommendedDownloadable[i].score, push.recommendedDownloadable[i].score + 5);
    EXPECT_EQ(file.recommendedInstalled[0].score, push.recommendedInstalled[0].score + 5);
}

TEST_F(Recommendations, CleanupAndUnsupportedModelsNeverAppear) {
    auto cleanup = model("c", "C", ModelUseCase::cleanupPostProcessing, {"auto", "en"});
    auto group = service.recommendations(profile("en"), {cleanup, model("en", "E")}, {cleanup});
    EXPECT_EQ(group.recommendedInstalled.size(), 0u);
    EXPECT_EQ(ids(group.recommendedDownloadable), std::vector<std::string>{"en"});

    auto none = service.recommendations(profile("ja"), {cleanup, model("en", "E")}, {});
    EXPECT_EQ(none, RecommendedModelGroup{});
}

} // namespace
