// The model cards' texts and states and the two sections' lists, filters and empty texts, over the
// store's own model library fed by scripted operations (no display).
#include <gtest/gtest.h>

#include "../StoreActions/StoreActionsSupport.hpp"
#include "ModelPagesSupport.hpp"
#include "QuillmereApp/Pages/ModelLibrary/ModelLibraryRowModel.hpp"
#include "QuillmereApp/Pages/ModelLibrary/ModelSectionsModel.hpp"

namespace quillmere::model_pages {
namespace {

using modellibtest::model;

ModelDescriptor speech(std::string id, std::vector<std::string> languages, std::optional<int64_t> size = std::nullopt) {
    return model(std::move(id), "", ModelUseCase::general, std::move(languages), "brook", size);
}

ModelDescriptor cleanup(std::string id, std::vector<std::string> textLanguages) {
    auto d = model(std::move(id), "", ModelUseCase::cleanupPostProcessing, {});
    for (const auto& l : textLanguages) d.textLanguages.emplace_back(l);
    return d;
}

std::vector<std::string> ids(const std::vector<ModelDescriptor>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id);
    return out;
}

std::vector<std::string> titles(const std::vector<TranscriptionLanguage>& languages) {
    std::vector<std::string> out;
    for (const auto& option : filterOptions(languages)) out.push_back(option.title);
    return out;
}

TEST(ModelRowTexts, PillsStarsAndSizes) {
    auto rated = speech("a", {"en"}, 1'200'000'000);
    rated.speedRating = 3;
    rated.accuracyRating = 7;
    EXPECT_EQ(metadataPills(rated), (std::vector<std::string>{"Speech", "1.2 GB", "Speed \u2605\u2605\u2605\u2606\u2606",
                                                              "Accuracy \u2605\u2605\u2605\u2605\u2605"}));
    auto unrated = cleanup("c", {});
    unrated.speedRating = -1;
    unrated.accuracyRating = 0;
    EXPECT_EQ(metadataPills(unrated), (std::vector<std::string>{"Cleanup", "Speed \u2606\u2606\u2606\u2606\u2606",
                                                                "Accuracy \u2606\u2606\u2606\u2606\u2606"}));
}

TEST(ModelRowTexts, LanguageLinesProgressAndUsers) {
    struct Case {
        ModelDescriptor model;
        std::string line;
    };
    const std::vector<Case> cases{
        {cleanup("c1", {}), "Can clean up: Multilingual text"},
        {cleanup("c2", {"auto", "de"}), "Can clean up: Multilingual text"},
        {cleanup("c3", {"de", "fr"}), "Can clean up: German, French"},
        {speech("s1", {"en", "xx"}), "Understands speech in: English, XX"},
        {speech("s2", {"auto"}), "Understands speech in: Auto"},
        {speech("s3", {}), "Understands speech in: "},
    };
    for (const auto& c : cases) EXPECT_EQ(languageSummary(c.model), c.line) << c.model.id;

    const std::vector<std::pair<double, std::string>> progress{
        {0.034, "Installing 3%"}, {0.995, "Installing 100%"}, {0, "Installing 0%"}, {0.4, "Installing 40%"}};
    for (const auto& [value, text] : progress) EXPECT_EQ(installingText(value), text) << value;

    EXPECT_EQ(usedBySummary({"beta", "Alpha"}), "Used by: Alpha, beta");
    EXPECT_EQ(usedBySummary({}), std::nullopt);
}

struct RowStates : ::testing::Test {
    void SetUp() override {
        t.load(testing::profilesUsingModelConfig(installed.id));
        t.library().applyCatalogSnapshot({installed, other}, {installed});
        t.h.settle();
    }
    void TearDown() override {
        // Every operation started here ends before the harness goes.
        while (!ops->calls.empty()) ops->fail(0);
        t.h.settle();
    }
    RowState state(const ModelDescriptor& m) { return rowState(t.library(), m, t.store->state().isBusy); }

    ModelDescriptor installed = speech("Brookworks/installed", {"en"}, 600'000'000);
    ModelDescriptor other = speech("Brookworks/other", {"de"});
    std::shared_ptr<modellibtest::ScriptedOperations> ops = std::make_shared<modellibtest::ScriptedOperations>();
    testing::ActionsHarness t{nullptr, [this](AppServices& s) { s.modelLibraryOperations = ops; }};
};

TEST_F(RowStates, TheFiveStatesOfACard) {
    // Not installed: "Install"; installed: the trash button and 42 points of room.
    EXPECT_EQ(state(other), (RowState{RowAction::installButton, RowRemoval::none, 0, std::nullopt, false, true}));
    EXPECT_EQ(state(installed), (RowState{RowAction::none, RowRemoval::trashButton, 42, std::nullopt, true, true}));

    // Installing: progress instead of the button, and every card's controls are off while busy.
    auto install = t.library().install(other);
    ASSERT_TRUE(install);
    t.h.settle();
    auto installing = state(other);
    EXPECT_EQ(installing.action, RowAction::progress);
    EXPECT_EQ(installing.removal, RowRemoval::none);
    EXPECT_EQ(installing.trailingRoom, 0);
    EXPECT_NEAR(*installing.progress, ModelLibraryStore::kInitialInstallProgress, 1e-9);
    EXPECT_FALSE(installing.controlsEnabled);
    EXPECT_FALSE(state(installed).controlsEnabled);
    ops->fail(0);
    t.h.settle();

    // A reinstall of an installed model: progress, no trash button, the room kept.
    auto reinstall = t.library().install(installed);
    t.h.settle();
    auto both = state(installed);
    EXPECT_EQ(both.action, RowAction::progress);
    EXPECT_EQ(both.removal, RowRemoval::none);
    EXPECT_EQ(both.trailingRoom, 42);
    ops->fail(0);
    t.h.settle();

    // Being removed: "Removing…" while still installed.
    auto removal = t.library().uninstall(installed);
    ASSERT_TRUE(removal);
    t.h.settle();
    EXPECT_EQ(state(installed), (RowState{RowAction::none, RowRemoval::removing, 42, std::nullopt, true, false}));
    ops->succeed(0, {{installed, other}, {}});
    t.h.settle();
    EXPECT_EQ(state(installed), (RowState{RowAction::installButton, RowRemoval::none, 0, std::nullopt, false, true}));
}

TEST_F(RowStates, TheRowViewNamesItsUsersAndTheRemovalEndsInOneAlert) {
    auto view = modelRowView(*t.store, installed);
    EXPECT_EQ(view.usedBy, "Used by: Alpha, beta");
    EXPECT_EQ(view.pills.at(1), "600.0 MB");
    EXPECT_FALSE(view.showsCleanupHint);
    EXPECT_FALSE(modelRowView(*t.store, other).usedBy);
    EXPECT_TRUE(modelRowView(*t.store, cleanup("c", {})).showsCleanupHint);

    // Refused while installing: the busy alert at once, nothing removed.
    auto install = t.library().install(installed);
    t.h.settle();
    EXPECT_FALSE(uninstallConfirmed(t.store, installed));
    ASSERT_EQ(t.store->alerts().queue().size(), 1u);
    EXPECT_EQ(t.store->alerts().queue()[0].title, "Couldn't uninstall " + shortDisplayName(installed));
    EXPECT_EQ(t.store->alerts().queue()[0].message,
              "The model is busy right now. Wait for its download to finish, then try again.");
    ops->succeed(0, {{installed, other}, {installed}});
    t.h.settle();

    struct Case {
        std::function<void()> finish;
        AppAlert::Style style;
        std::string title;
        std::string message;
    };
    const std::string name = shortDisplayName(installed);
    const std::vector<Case> cases{
        {[&] { ops->fail(0); }, AppAlert::Style::warning, "Couldn't uninstall " + name, ops->failureText},
        {[&] { ops->succeed(0, {{installed, other}, {installed}}); }, AppAlert::Style::warning, "Couldn't uninstall " + name,
         "Its files are still on this computer. Click Refresh List, then try again."},
        {[&] { ops->succeed(0, {{installed, other}, {}}); }, AppAlert::Style::informational, name + " uninstalled",
         "The model files were removed from this computer."},
    };
    for (const auto& c : cases) {
        t.store->alerts().setQueue({});
        auto waiting = uninstallConfirmed(t.store, installed);
        ASSERT_TRUE(waiting);
        t.h.settle();
        EXPECT_TRUE(t.store->alerts().queue().empty()) << "an alert before the removal ended";
        c.finish();
        t.h.settle();
        EXPECT_TRUE(waiting->isDone());
        ASSERT_EQ(t.store->alerts().queue().size(), 1u) << c.title;
        const auto& alert = t.store->alerts().queue()[0];
        EXPECT_EQ(alert.style, c.style);
        EXPECT_EQ(alert.title, c.title);
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.buttonTitle, "OK");
    }
}

TEST(SpeechSection, ListsFiltersAndEmptyTexts) {
    modellibtest::pinLocale();
    EXPECT_EQ(speechEmptyText({}, {}), "Refresh the list to load local speech models.");
    EXPECT_EQ(titles(speechLanguageOptions({})), (std::vector<std::string>{"All"}));
    // Only cleanup models: no speech list either.
    EXPECT_TRUE(speechModels({cleanup("c", {"de"})}).empty());

    const std::vector<ModelDescriptor> catalog{speech("s-es", {"es"}), cleanup("c", {"fr"}), speech("s-en-de", {"en", "de"}),
                                               speech("s-zh", {"zh", "en"})};
    const auto list = speechModels(catalog);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"s-es", "s-en-de", "s-zh"}));
    EXPECT_EQ(titles(speechLanguageOptions(list)), (std::vector<std::string>{"All", "Chinese", "English", "German", "Spanish"}));
    EXPECT_EQ(ids(filteredSpeechModels(list, TranscriptionLanguage("en"))), (std::vector<std::string>{"s-en-de", "s-zh"}));
    EXPECT_EQ(ids(filteredSpeechModels(list, TranscriptionLanguage("de"))), (std::vector<std::string>{"s-en-de"}));
    EXPECT_EQ(ids(filteredSpeechModels(list, std::nullopt)), ids(list));
    const auto none = filteredSpeechModels(list, TranscriptionLanguage("ja"));
    EXPECT_EQ(speechEmptyText(list, none), "No local speech models match the selected language.");
    EXPECT_EQ(speechEmptyText(list, list), std::nullopt);
    EXPECT_EQ(filterTitle(std::nullopt), "All");
    EXPECT_EQ(filterTitle(TranscriptionLanguage("auto")), "Auto");
}

TEST(CleanupSection, ListsFiltersAndEmptyTexts) {
    modellibtest::pinLocale();
    EXPECT_EQ(cleanupEmptyText({}, {}, {}), "Refresh the model list to load local cleanup options.");
    const std::vector<ModelDescriptor> speechOnly{speech("s", {"en"})};
    EXPECT_EQ(cleanupEmptyText(speechOnly, cleanupModelList(speechOnly), {}), "No local cleanup models are currently available.");

    const std::vector<ModelDescriptor> catalog{cleanup("any", {}), cleanup("auto-de", {"auto", "de"}), cleanup("fr", {"fr"}),
                                               speech("s", {"it"})};
    const auto list = cleanupModelList(catalog);
    EXPECT_EQ(titles(cleanupLanguageOptions(list)), (std::vector<std::string>{"All", "French", "German"}));
    EXPECT_EQ(ids(filteredCleanupModels(list, TranscriptionLanguage("de"))), (std::vector<std::string>{"any", "auto-de"}));
    EXPECT_EQ(ids(filteredCleanupModels(list, TranscriptionLanguage("fr"))), (std::vector<std::string>{"any", "auto-de", "fr"}));
    EXPECT_EQ(ids(filteredCleanupModels(list, TranscriptionLanguage("ja"))), (std::vector<std::string>{"any", "auto-de"}));

    // Only a French model and the German filter: nothing qualifies.
    const std::vector<ModelDescriptor> french{cleanup("fr", {"fr"})};
    const auto filtered = filteredCleanupModels(french, TranscriptionLanguage("de"));
    EXPECT_EQ(cleanupEmptyText(french, french, filtered), "No local cleanup models match the selected writing language.");
    EXPECT_EQ(cleanupEmptyText(catalog, list, list), std::nullopt);
}

} // namespace
} // namespace quillmere::model_pages
