// The speech-model card: language title, recommendations and their rows, remote rows, the vocabulary editor.
#include <gtest/gtest.h>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"
#include "QuillmereApp/Pages/Profile/ProfileModelSectionModel.hpp"

namespace quillmere {
namespace {

using namespace profile_page;

ModelRecommendation recommendation(std::string id, std::optional<std::string> why = std::nullopt, bool installed = false) {
    ModelRecommendation r;
    r.model = modellibtest::model(std::move(id));
    r.whyRecommended = std::move(why);
    r.isInstalled = installed;
    return r;
}

TEST(PreferredLanguagePicker, TitleIsTheFirstExactMatchOrTheSelection) {
    auto sections = makeLanguagePickerSections({TranscriptionLanguage("en"), TranscriptionLanguage("ja")});
    std::vector<LanguagePickerSection> twice{{"First", {{TranscriptionLanguage("de")}}},
                                             {"Second", {{TranscriptionLanguage("de")}}}};
    struct Case {
        std::string selection;
        std::vector<LanguagePickerSection> sections;
        std::string title;
    };
    const std::vector<Case> cases{
        {"auto", sections, "Auto"},       {"ja", sections, "Japanese"}, {"xx", sections, "xx"},
        {"de", twice, "German"},          {"en", {}, "en"},             {"", {}, ""},
        {"EN", sections, "EN"},
    };
    for (const auto& c : cases) EXPECT_EQ(preferredLanguageTitle(c.selection, c.sections), c.title) << c.selection;
}

TEST(RecommendationsBlock, HeaderAndShowAllFollowTheGroup) {
    RecommendedModelGroup group;
    EXPECT_EQ(recommendationsDescription(group), "Recommendations update as you change language and task mode.");
    group.topRecommended = recommendation("a", "already installed");
    EXPECT_EQ(recommendationsDescription(group), "already installed");
    group.topRecommended = recommendation("a");
    EXPECT_EQ(recommendationsDescription(group), "Best match for this profile");

    EXPECT_FALSE(showAllModelsTitle(group, true));
    group.otherCompatible = {recommendation("other")};
    EXPECT_TRUE(visibleRecommendations(group, false).empty()) << "only others: the placeholder shows";
    EXPECT_EQ(showAllModelsTitle(group, false), "Show all models");
    EXPECT_EQ(showAllModelsTitle(group, true), "Show fewer");

    group.recommendedInstalled = {recommendation("i")};
    group.recommendedDownloadable = {recommendation("d")};
    std::vector<std::string> ids;
    for (const auto& r : visibleRecommendations(group, true)) ids.push_back(r.model.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"i", "d", "other"}));
}

TEST(RecommendationsBlock, SelectionMarksFollowTheResolvedTarget) {
    RemoteTranscriptionModel remoteModel;
    remoteModel.name = "Whisper";
    remoteModel.provider = RemoteTranscriptionProvider::openRouter;
    remoteModel.modelID = "openai/whisper-1";
    RemoteTranscriptionTarget remoteTarget;
    remoteTarget.configurationID = remoteModel.id;

    auto local = ResolvedTranscriptionTarget::local("a");
    auto remote = ResolvedTranscriptionTarget::remote(remoteTarget);
    EXPECT_TRUE(isRecommendationSelected(local, recommendation("a")));
    EXPECT_FALSE(isRecommendationSelected(local, recommendation("b")));
    EXPECT_FALSE(isRemoteModelSelected(local, remoteModel));
    EXPECT_TRUE(isRemoteModelSelected(remote, remoteModel));
    EXPECT_FALSE(isRecommendationSelected(remote, recommendation("a")));
    EXPECT_EQ(remoteModelCaption(remoteModel), "OpenRouter \u2022 openai/whisper-1");
}

TEST(RecommendationRow, WordsAreCapitalizedAfterNonLetters) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fast on-device (ANE)", "Fast On-Device (Ane)"},
        {"cleanup AI model", "Cleanup Ai Model"},
        {"already installed", "Already Installed"},
        {"don't DOWNLOAD", "Don't Download"},
        {"\u00e9t\u00e9 fran\u00c7ais", "\u00c9t\u00e9 Fran\u00e7ais"},
        {"", ""},
    };
    for (const auto& [given, shown] : cases) EXPECT_EQ(capitalizedWords(given), shown) << given;
}

TEST(RecommendationRow, ProgressWinsAndButtonsFollowInstallAndSelection) {
    EXPECT_EQ(downloadingText(0.004), "Downloading 0%");
    EXPECT_EQ(downloadingText(0.03), "Downloading 3%");
    EXPECT_EQ(downloadingText(0.125), "Downloading 13%");

    using A = RecommendationRowView::Action;
    auto installed = recommendation("m", std::nullopt, true);
    auto missing = recommendation("m");
    struct Case {
        ModelRecommendation r;
        bool selected;
        std::optional<double> progress;
        bool busy;
        A action;
        std::string title;
        bool enabled;
    };
    const std::vector<Case> cases{
        {installed, true, 0.5, false, A::downloading, "", false},
        {installed, true, std::nullopt, false, A::selected, "Selected", false},
        {installed, false, std::nullopt, true, A::useModel, "Use Model", true},
        {missing, false, std::nullopt, false, A::download, "Download", true},
        {missing, false, std::nullopt, true, A::download, "Download", false},
    };
    for (const auto& c : cases) {
        auto view = recommendationRowView(c.r, c.selected, c.progress, c.busy);
        EXPECT_EQ(view.action, c.action) << c.title;
        EXPECT_EQ(view.actionTitle, c.title);
        EXPECT_EQ(view.actionEnabled, c.enabled) << c.title;
    }
    EXPECT_EQ(recommendationRowView(installed, true, 0.5, false).progressText, "Downloading 50%");
}

TEST(RecommendationRow, PillsAndStars) {
    auto r = recommendation("m");
    r.model.speedRating = 3;
    r.model.accuracyRating = 7;
    auto view = recommendationRowView(r, false, std::nullopt, false);
    EXPECT_EQ(view.pills, (std::vector<std::string>{"Speed \u2605\u2605\u2605\u2606\u2606", "Accuracy \u2605\u2605\u2605\u2605\u2605"}));
    r.model.sizeBytes = 2'500'000;
    r.model.speedRating = -2;
    view = recommendationRowView(r, false, std::nullopt, false);
    ASSERT_EQ(view.pills.size(), 3u);
    EXPECT_EQ(view.pills[0], "2.5 MB");
    EXPECT_EQ(view.pills[1], "Speed \u2606\u2606\u2606\u2606\u2606");
}

struct Vocabulary : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }
    quill::UUID id() { return t.store->config().profiles.at(0).id; }
    const std::vector<CustomVocabularyEntry>& stored() { return findProfile(t.store->config(), id())->customVocabulary; }
    testing::ActionsHarness t;
    VocabularyEditor editor;
};

TEST_F(Vocabulary, SaveStoresTheParsedEntriesAndShowsTheirNormalForm) {
    testing::StatusLog log(t.store);
    editor.setText("Acme: ACME, acme , , Ackme\n# comment\n : lost\n\n");
    editor.save(*t.store, id());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].text, "Acme");
    EXPECT_EQ(stored()[0].aliases, (std::vector<std::string>{"ACME", "Ackme"}));
    EXPECT_EQ(editor.text(), "Acme: ACME, Ackme");
    editor.setText("# only a comment");
    editor.save(*t.store, id());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Custom vocabulary updated", "Custom vocabulary cleared"}));
}

TEST_F(Vocabulary, ClearIsEnabledByAnyCharacterAndEmptiesBoth) {
    EXPECT_FALSE(editor.clearEnabled(stored()));
    editor.setText(" ");
    EXPECT_TRUE(editor.clearEnabled(stored()));
    editor.setText("Zed");
    editor.save(*t.store, id());
    editor.setText("");
    EXPECT_TRUE(editor.clearEnabled(stored())) << "a stored list keeps it enabled";
    editor.clear(*t.store, id());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(editor.text(), "");
}

TEST_F(Vocabulary, TheEditorResyncsOnAppearanceAndOnChangesMadeElsewhere) {
    t.store->setCustomVocabulary(id(), {{"Quill", {"Quil"}}});
    editor.setText("unsaved");
    editor.appear(stored());
    EXPECT_EQ(editor.text(), "Quill: Quil");

    editor.setText("Quill: Quil\nDraft");
    t.store->setCustomVocabulary(id(), {{"Mere", {}}});
    editor.storedChanged(stored());
    EXPECT_EQ(editor.text(), "Mere") << "a change made elsewhere overwrites unsaved text";

    editor.setText("Mere:   ");
    editor.save(*t.store, id());
    editor.setText("Mere");
    editor.storedChanged(stored());
    EXPECT_EQ(editor.text(), "Mere") << "its own save is left alone";
}

} // namespace
} // namespace quillmere
