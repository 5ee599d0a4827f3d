#include <gtest/gtest.h>

#include "QuillmereApp/Config/Profile.hpp"

using namespace quillmere;
using nlohmann::json;

TEST(Profile, NameOnlyGivesTheDefaults) {
    auto profile = Profile::decode(json{{"name", "Only a name"}});
    const Profile& d = Profile::defaultProfile();
    EXPECT_NE(profile.id, d.id);
    EXPECT_EQ(profile.taskMode, ProfileTaskMode::pushToTalk);
    EXPECT_EQ(profile.modelSelectionMode, ModelSelectionMode::automatic);
    EXPECT_EQ(profile.selectedModelID, kDefaultLocalModelID);
    EXPECT_EQ(profile.transcriptionModelSelection, (TranscriptionModelSelection{TranscriptionModelKind::local, kDefaultLocalModelID}));
    EXPECT_EQ(profile.preferredLanguage, "auto");
    EXPECT_TRUE(profile.smartPunctuationEnabled);
    EXPECT_EQ(profile.recordingFinalizationMode, RecordingFinalizationMode::fastChunk);
    EXPECT_FALSE(profile.realtimePreviewEnabled);
    EXPECT_TRUE(profile.storeHistoryEnabled);
    EXPECT_EQ(profile.outputMode, OutputMode::insertAtCursorPreferred);
    EXPECT_EQ(profile.insertTargetPreference, InsertTargetPreference::originalField);
    EXPECT_TRUE(profile.customVocabulary.empty());
    EXPECT_EQ(profile.pipeline, PipelineProfile::defaultProfile());
    EXPECT_FALSE(profile.hotkey);
    EXPECT_TRUE(profile.appBundleIDs.empty());
    // Everything but the id and name equals the default profile.
    profile.id = d.id;
    profile.name = d.name;
    EXPECT_EQ(profile, d);
}

TEST(Profile, TolerantKeysFallBack) {
    struct Case { json stored; ProfileTaskMode task; RecordingFinalizationMode finalization; ModelSelectionMode selection; OutputMode output; };
    const Case cases[] = {
        {{{"taskMode", "fileTranscription"}, {"recordingFinalizationMode", "fastChunk"}},
         ProfileTaskMode::fileTranscription, RecordingFinalizationMode::finalOnly, ModelSelectionMode::automatic, OutputMode::insertAtCursorPreferred},
        {{{"taskMode", "dictation"}, {"recordingFinalizationMode", "finalOnly"}},
         ProfileTaskMode::pushToTalk, RecordingFinalizationMode::fastChunk, ModelSelectionMode::automatic, OutputMode::insertAtCursorPreferred},
        {{{"taskMode", 3}, {"modelSelectionMode", 1}, {"outputMode", "typeIt"}, {"recordingFinalizationMode", 9}},
         ProfileTaskMode::pushToTalk, RecordingFinalizationMode::fastChunk, ModelSelectionMode::automatic, OutputMode::insertAtCursorPreferred},
        {{{"modelSelectionMode", "manual"}, {"outputMode", "doNothing"}, {"insertTargetPreference", false}},
         ProfileTaskMode::pushToTalk, RecordingFinalizationMode::fastChunk, ModelSelectionMode::manual, OutputMode::doNothing},
    };
    for (auto c : cases) {
        c.stored["name"] = "p";
        auto profile = Profile::decode(c.stored);
        EXPECT_EQ(profile.taskMode, c.task) << c.stored.dump();
        EXPECT_EQ(profile.recordingFinalizationMode, c.finalization) << c.stored.dump();
        EXPECT_EQ(profile.modelSelectionMode, c.selection) << c.stored.dump();
        EXPECT_EQ(profile.outputMode, c.output) << c.stored.dump();
        EXPECT_EQ(profile.insertTargetPreference, InsertTargetPreference::originalField);
    }
    auto broken = Profile::decode(json{{"name", "p"}, {"selectedModelID", "mine"}, {"transcriptionModelSelection", {{"kind", "remote"}}}});
    EXPECT_EQ(broken.transcriptionModelSelection, (TranscriptionModelSelection{TranscriptionModelKind::local, "mine"}));
    EXPECT_TRUE(Profile::decode(json{{"name", "p"}, {"smartPunctuationEnabled", false}}).smartPunctuationEnabled);
}

TEST(Profile, StrictKeysFail) {
    const json failing[] = {
        json::object(),
        {{"name", 5}},
        {{"name", "p"}, {"id", "nope"}},
        {{"name", "p"}, {"smartPunctuationEnabled", "no"}},
        {{"name", "p"}, {"selectedModelID", 1}},
        {{"name", "p"}, {"preferredLanguage", 1}},
        {{"name", "p"}, {"customVocabulary", json::array({json{{"text", "t"}}})}},
        {{"name", "p"}, {"hotkey", "F5"}},
        {{"name", "p"}, {"appBundleIDs", "org.example"}},
        {{"name", "p"}, {"pipeline", json::array()}},
    };
    for (const auto& stored : failing) EXPECT_THROW(Profile::decode(stored), JSONDecodingError) << stored.dump();
}

TEST(Profile, LanguageAndBundleIdentifiersAreNormalised) {
    const std::pair<json, std::string> languages[] = {
        {json("  EN_us "), "en"}, {json("Mandarin"), "zh"}, {json("PT-BR"), "pt"}, {json(nullptr), "auto"}, {json("XX_YY"), "xx-yy"}};
    for (const auto& [stored, expected] : languages)
        EXPECT_EQ(Profile::decode(json{{"name", "p"}, {"preferredLanguage", stored}}).preferredLanguage, expected) << stored.dump();

    auto profile = Profile::decode(json{{"name", "p"}, {"appBundleIDs", {"  org.example.mail ", "", "org.example.mail"}}});
    EXPECT_EQ(profile.appBundleIDs, (std::set<std::string>{"org.example.mail"}));
}

TEST(Profile, EncodingLeavesOutAbsentOptionals) {
    Profile profile = Profile::defaultProfile();
    profile.transcriptionModelSelection.reset();
    json encoded = profile.encode();
    EXPECT_EQ(encoded.size(), 15u);
    EXPECT_FALSE(encoded.contains("hotkey"));
    EXPECT_FALSE(encoded.contains("transcriptionModelSelection"));
    auto decoded = Profile::decode(encoded);
    EXPECT_FALSE(decoded.hotkey);
    EXPECT_EQ(decoded.id, profile.id);
    EXPECT_EQ(Profile::decode(Profile::defaultProfile().encode()), Profile::defaultProfile());
}

TEST(Profile, BundleIdentifiersGoToTheFirstProfileThatListsThem) {
    Profile first = Profile::defaultProfile();
    first.appBundleIDs = {"org.example.mail", "org.example.chat"};
    Profile second = Profile::defaultProfile();
    second.appBundleIDs = {"org.example.mail", "org.example.Chat", " org.example.notes "};
    std::vector<Profile> profiles{first, second};
    deduplicateAppBundleIDsAcrossProfiles(profiles);
    EXPECT_EQ(profiles[0].appBundleIDs, (std::set<std::string>{"org.example.mail", "org.example.chat"}));
    EXPECT_EQ(profiles[1].appBundleIDs, (std::set<std::string>{"org.example.Chat", "org.example.notes"}));
    std::vector<Profile> none;
    deduplicateAppBundleIDsAcrossProfiles(none);
    EXPECT_TRUE(none.empty());
}

TEST(CustomVocabulary, ParsesTheTextForm) {
    const std::string text = "Kubernetes: kuber netes, Kuber Netes, cube nets\n"
                             "# a comment: not, a term\n"
                             "\n"
                             "   : orphan, aliases\n"
                             "Quillmere";
    auto entries = parseCustomVocabularyText(text);
    EXPECT_EQ(entries, (std::vector<CustomVocabularyEntry>{{"Kubernetes", {"kuber netes", "cube nets"}}, {"Quillmere", {}}}));

    EXPECT_EQ(parseCustomVocabularyLine("Term: a: b"), (CustomVocabularyEntry{"Term", {"a: b"}}));
    EXPECT_EQ(parseCustomVocabularyLine("  Term :  , x ,, "), (CustomVocabularyEntry{"Term", {"x"}}));
    EXPECT_FALSE(parseCustomVocabularyLine("   "));

    // Every kind of line break separates entries; equal entries on several lines are all kept.
    auto breaks = parseCustomVocabularyText("a\r\nb\rc\u2028d\u0085a");
    ASSERT_EQ(breaks.size(), 5u);
    EXPECT_EQ(breaks[3].text, "d");
    EXPECT_EQ(breaks[4], breaks[0]);
}

TEST(CustomVocabulary, RendersTheTextForm) {
    std::vector<CustomVocabularyEntry> entries{{"Kubernetes", {"kuber netes", "cube nets"}}, {"", {"lost"}}, {"Quillmere", {}}};
    EXPECT_EQ(customVocabularyText(entries), "Kubernetes: kuber netes, cube nets\nQuillmere");
    EXPECT_EQ(customVocabularyText({}), "");
    EXPECT_EQ(parseCustomVocabularyText(customVocabularyText(entries)),
              (std::vector<CustomVocabularyEntry>{entries[0], entries[2]}));
    EXPECT_EQ(normalizedVocabularyAliases({" A ", "a", "", "B", "b "}), (std::vector<std::string>{"A", "B"}));
}

TEST(SessionProfileSelection, EqualityComparesSourceAndProfile) {
    const Profile& p = Profile::defaultProfile();
    using S = SessionProfileSelection;
    EXPECT_EQ((S{p, S::FrontmostApp{"org.a"}}), (S{p, S::FrontmostApp{"org.a"}}));
    EXPECT_NE((S{p, S::FrontmostApp{"org.a"}}), (S{p, S::FrontmostApp{"org.b"}}));
    EXPECT_NE((S{p, S::ActiveProfile{}}), (S{p, S::ProfileHotkey{}}));
}
