#include <gtest/gtest.h>

#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigMigrator.hpp"

using namespace quillmere;
using nlohmann::json;

TEST(ConfigMigrator, ReadsTheStoredVersion) {
    const std::pair<json, std::int64_t> cases[] = {
        {json::object(), 1}, {{{"schemaVersion", "18"}}, 1}, {{{"schemaVersion", nullptr}}, 1}, {{{"schemaVersion", true}}, 1},
        {{{"schemaVersion", json::array()}}, 1}, {{{"schemaVersion", 17}}, 17}, {{{"schemaVersion", 16.9}}, 16},
        {{{"schemaVersion", -2.5}}, -2}, {{{"schemaVersion", 1e300}}, INT64_MAX},
    };
    for (const auto& [document, expected] : cases) EXPECT_EQ(readConfigSchemaVersion(document), expected) << document.dump();
}

TEST(ConfigMigrator, VersionOneRunsEveryStep) {
    auto result = ConfigMigrator::standard().migrate(json{{"schemaVersion", true}});
    EXPECT_EQ(result.storedVersion, 1);
    EXPECT_EQ(result.targetVersion, 18);
    EXPECT_EQ(result.stepNames, (std::vector<std::string>{"moveSharedDeliveryIntoProfiles", "renameLegacyRemoteLLMKeys"}));
    EXPECT_EQ(result.document["schemaVersion"], 18);
}

TEST(ConfigMigrator, CurrentVersionIsUntouchedAndNewerThrows) {
    json document{{"schemaVersion", 18}, {"cleanupCloudModels", json::array()}};
    auto result = ConfigMigrator::standard().migrate(document);
    EXPECT_EQ(result.document, document);
    EXPECT_TRUE(result.stepNames.empty());
    try {
        ConfigMigrator::standard().migrate(json{{"schemaVersion", 19}});
        FAIL();
    } catch (const ConfigMigrationError& error) {
        EXPECT_EQ(error, ConfigMigrationError::newerThanSupported(19, 18));
        EXPECT_STREQ(error.what(), "Config schema v19 is newer than the supported v18.");
    }
}

TEST(ConfigMigrator, ChainValidation) {
    auto noop = [](json&) {};
    struct Case { std::vector<ConfigMigration> steps; std::int64_t current; std::string error; };
    const Case cases[] = {
        {{{"a", 16, 17, noop}, {"b", 18, 19, noop}}, 19, ""},
        {{}, 18, ""},
        {{{"same", 17, 17, noop}}, 17, "Invalid config migration chain: same does not increase the version"},
        {{{"a", 16, 18, noop}, {"late", 17, 19, noop}}, 19, "Invalid config migration chain: late is out of order"},
        {{{"a", 16, 18, noop}}, 19, "Invalid config migration chain: last step ends at v18, expected v19"},
    };
    for (const auto& c : cases) {
        ConfigMigrator migrator{c.steps, c.current};
        if (c.error.empty()) {
            EXPECT_NO_THROW(migrator.validateChain());
        } else {
            try {
                migrator.validateChain();
                ADD_FAILURE() << c.error;
            } catch (const ConfigMigrationError& error) {
                EXPECT_EQ(error.errorDescription(), c.error);
            }
        }
    }
}

TEST(ConfigMigrator, GapsAreAllowedAndOnlyLaterStepsRun) {
    std::vector<std::string> ran;
    ConfigMigrator migrator{{{"a", 16, 17, [&](json&) { ran.push_back("a"); }}, {"b", 18, 19, [&](json&) { ran.push_back("b"); }}}, 19};
    auto result = migrator.migrate(json{{"schemaVersion", 17}});
    EXPECT_EQ(ran, (std::vector<std::string>{"b"}));
    EXPECT_EQ(result.stepNames, (std::vector<std::string>{"b"}));
    EXPECT_EQ(result.document["schemaVersion"], 19);
}

TEST(MoveSharedDeliveryIntoProfiles, Table) {
    json twoProfiles = json::array({json{{"name", "a"}, {"outputMode", "doNothing"}}, json{{"name", "b"}}});
    struct Case { json document; json expectedProfiles; };
    const Case cases[] = {
        // Both profiles take the shared choice.
        {{{"outputMode", "clipboardOnly"}, {"profiles", twoProfiles}},
         json::array({json{{"name", "a"}, {"outputMode", "clipboardOnly"}}, json{{"name", "b"}, {"outputMode", "clipboardOnly"}}})},
        // An unrecognised value is dropped and the profiles stay.
        {{{"outputMode", "typeIt"}, {"profiles", twoProfiles}}, twoProfiles},
        // A target alone moves too.
        {{{"insertTargetPreference", "currentField"}, {"profiles", json::array({json{{"name", "a"}}})}},
         json::array({json{{"name", "a"}, {"insertTargetPreference", "currentField"}}})},
        // Profiles that are not all objects are left alone.
        {{{"outputMode", "clipboardOnly"}, {"profiles", json::array({json{{"name", "a"}}, 3})}}, json::array({json{{"name", "a"}}, 3})},
    };
    for (auto c : cases) {
        json document = c.document;
        moveSharedDeliveryIntoProfiles(document);
        EXPECT_FALSE(document.contains("outputMode"));
        EXPECT_FALSE(document.contains("insertTargetPreference"));
        EXPECT_EQ(document["profiles"], c.expectedProfiles) << c.document.dump();
    }
}

TEST(MoveSharedDeliveryIntoProfiles, NoProfilesGainTheDefaultProfile) {
    for (json profiles : {json(nullptr), json::array()}) {
        json document{{"outputMode", "clipboardOnly"}, {"profiles", profiles}};
        moveSharedDeliveryIntoProfiles(document);
        ASSERT_EQ(document["profiles"].size(), 1u);
        auto profile = Profile::decode(document["profiles"][0]);
        EXPECT_EQ(profile.outputMode, OutputMode::clipboardOnly);
        profile.outputMode = OutputMode::insertAtCursorPreferred;
        EXPECT_EQ(profile, Profile::defaultProfile());
    }
}

TEST(RenameLegacyRemoteLLMKeys, Table) {
    json legacy = json::array({json{{"name", "old"}}});
    json current = json::array({json{{"name", "new"}}});
    struct Case { json document; json expectedModels; };
    const Case cases[] = {
        {{{"cleanupCloudModels", legacy}}, legacy},
        {{{"cleanupCloudModels", legacy}, {"remoteLLMModels", current}}, current},
        {{{"cleanupCloudModels", legacy}, {"remoteLLMModels", nullptr}}, legacy},
        {{{"cleanupCloudModels", nullptr}}, nullptr},
    };
    for (const auto& c : cases) {
        json document = c.document;
        renameLegacyRemoteLLMKeys(document);
        EXPECT_FALSE(document.contains("cleanupCloudModels"));
        EXPECT_EQ(document.value("remoteLLMModels", json()), c.expectedModels) << c.document.dump();
    }
}

TEST(RenameLegacyRemoteLLMKeys, ProfileSelections) {
    auto cleanupWith = [](json cleanup) { return json{{"name", "p"}, {"pipeline", {{"cleanup", cleanup}}}}; };
    struct Case { json cleanup; json expected; };
    const Case cases[] = {
        {{{"providerSelection", {{"kind", "cloudModel"}, {"identifier", "x"}}}}, {{"llmModelSelection", {{"kind", "remote"}, {"identifier", "x"}}}}},
        {{{"providerSelection", {{"kind", "localModel"}, {"identifier", "x"}}}}, {{"llmModelSelection", {{"kind", "local"}, {"identifier", "x"}}}}},
        {{{"providerSelection", {{"kind", "cloudModel"}, {"identifier", "old"}}}, {"llmModelSelection", {{"kind", "local"}, {"identifier", "new"}}}},
         {{"llmModelSelection", {{"kind", "local"}, {"identifier", "new"}}}}},
        {{{"providerSelection", {{"kind", "cloudModel"}, {"identifier", "x"}}}, {"llmModelSelection", "broken"}},
         {{"llmModelSelection", {{"kind", "remote"}, {"identifier", "x"}}}}},
        {{{"llmModelSelection", "broken"}}, {{"llmModelSelection", "broken"}}},
        {{{"llmModelSelection", {{"kind", "other"}}}}, {{"llmModelSelection", {{"kind", "other"}}}}},
    };
    for (const auto& c : cases) {
        json document{{"profiles", json::array({cleanupWith(c.cleanup), json{{"name", "no pipeline"}}})}};
        renameLegacyRemoteLLMKeys(document);
        EXPECT_EQ(document["profiles"][0], cleanupWith(c.expected)) << c.cleanup.dump();
        EXPECT_EQ(document["profiles"][1], (json{{"name", "no pipeline"}}));
    }
}
