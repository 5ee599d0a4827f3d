#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/Config/ConfigStoreCore.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using nlohmann::json;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUILL_CONFIG_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// 2026-03-01T09:05:07Z
std::chrono::system_clock::time_point fixedNow() { return std::chrono::system_clock::from_time_t(1772355907); }
std::shared_ptr<quill::Clock> fixedClock() { return std::make_shared<quill::VirtualClock>(fixedNow()); }

constexpr const char* kCorruptKey = "app_config.corrupt-2026-03-01T09:05:07Z";

class ConfigStoreTest : public ::testing::Test {
protected:
    std::filesystem::path databasePath() const { return dir.path() / "QuillDb.sqlite"; }

    ConfigStoreCore makeStore(ConfigMigrator migrator = ConfigMigrator::standard()) {
        return ConfigStoreCore(databasePath(), std::move(migrator), fixedClock());
    }

    void seed(const std::string& key, const std::string& text) { SQLiteDocumentTable(databasePath()).saveRawJSON(text, key); }

    void execute(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(databasePath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // Every document row, key to text.
    std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, json FROM app_documents", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }

    quill::testing::TempDir dir;
};

const std::string kUnreadableNoBackup =
    "Your settings could not be read, so defaults are in use. Stored settings will not be overwritten until you change a setting.";

std::string unreadableWithBackup(const std::string& key) {
    return "Your settings could not be read, so defaults are in use. The previous settings were backed up as \"" + key +
           "\" and will not be overwritten until you change a setting.";
}

} // namespace

TEST_F(ConfigStoreTest, NoDocumentGivesDefaultsAndWritesNothing) {
    auto store = makeStore();
    auto result = store.load();
    EXPECT_EQ(result.config, AppConfig::defaultConfig());
    EXPECT_FALSE(result.issue);
    EXPECT_TRUE(rows().empty());
}

TEST_F(ConfigStoreTest, DocumentWithoutVersionRunsBothStepsAndIsBackedUpOnce) {
    const std::string text = fixture("no-version.json");
    seed("app_config", text);
    auto store = makeStore();
    auto result = store.load();
    EXPECT_FALSE(result.issue);
    EXPECT_TRUE(result.config.onboardingCompleted);
    ASSERT_EQ(result.config.profiles.size(), 1u);
    EXPECT_EQ(result.config.profiles[0].name, "Work");
    EXPECT_EQ(result.config.profiles[0].outputMode, OutputMode::doNothing);
    EXPECT_EQ(result.config.profiles[0].preferredLanguage, "de");
    EXPECT_EQ(result.config.activeProfileID, result.config.profiles[0].id);

    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at("app_config.pre-migration-v1"), text);
    json saved = json::parse(stored.at("app_config"));
    EXPECT_EQ(saved["schemaVersion"], 18);
    EXPECT_FALSE(saved.contains("outputMode"));
    EXPECT_EQ(saved["profiles"][0]["outputMode"], "doNothing");
    // The saved document is the encoding of the loaded configuration.
    EXPECT_EQ(AppConfig::decode(saved), result.config);

    // The next start finds the current version and writes nothing.
    auto again = makeStore().load();
    EXPECT_FALSE(again.issue);
    EXPECT_EQ(again.config, result.config);
    EXPECT_EQ(rows(), stored);
}

TEST_F(ConfigStoreTest, Version16MovesTheSharedOutputChoiceIntoEveryProfile) {
    const std::string text = fixture("v16.json");
    seed("app_config", text);
    auto result = makeStore().load();
    EXPECT_FALSE(result.issue);
    ASSERT_EQ(result.config.profiles.size(), 2u);
    for (const auto& profile : result.config.profiles) {
        EXPECT_EQ(profile.outputMode, OutputMode::clipboardOnly) << profile.name;
        EXPECT_EQ(profile.insertTargetPreference, InsertTargetPreference::currentField) << profile.name;
    }
    EXPECT_EQ(result.config.profiles[1].recordingFinalizationMode, RecordingFinalizationMode::finalOnly);
    EXPECT_EQ(result.config.activeProfileID.uuidString(), "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF");
    auto stored = rows();
    EXPECT_EQ(stored.at("app_config.pre-migration-v16"), text);
    json saved = json::parse(stored.at("app_config"));
    EXPECT_EQ(saved["schemaVersion"], 18);
    EXPECT_FALSE(saved.contains("insertTargetPreference"));
}

TEST_F(ConfigStoreTest, Version17RenamesLegacyRemoteKeysAndKeepsTheInlineKeyItRead) {
    const std::string text = fixture("v17.json");
    seed("app_config", text);
    auto result = makeStore().load();
    EXPECT_FALSE(result.issue);
    ASSERT_EQ(result.config.remoteLLMModels.size(), 1u);
    EXPECT_EQ(result.config.remoteLLMModels[0].name, "Cleanup service");
    EXPECT_EQ(result.config.remoteLLMModels[0].apiKey, "sk-legacy-inline");
    const auto& cleanup = result.config.profiles.at(0).pipeline.cleanup;
    ASSERT_TRUE(cleanup.llmModelSelection);
    EXPECT_EQ(cleanup.llmModelSelection->kind, LLMModelKind::remote);
    EXPECT_TRUE(cleanup.enabled);

    auto stored = rows();
    EXPECT_EQ(stored.at("app_config.pre-migration-v17"), text);
    json saved = json::parse(stored.at("app_config"));
    EXPECT_FALSE(saved.contains("cleanupCloudModels"));
    EXPECT_FALSE(saved["profiles"][0]["pipeline"]["cleanup"].contains("providerSelection"));
    EXPECT_EQ(saved["profiles"][0]["pipeline"]["cleanup"]["llmModelSelection"]["kind"], "remote");
    // Until the credential store takes it over, the key the document already held is not dropped.
    EXPECT_EQ(saved["remoteLLMModels"][0]["apiKey"], "sk-legacy-inline");
}

TEST_F(ConfigStoreTest, NoNewKeyIsEverWrittenIntoTheDocument) {
    seed("app_config", fixture("v17.json"));
    auto store = makeStore();
    auto config = store.load().config;
    config.remoteLLMModels[0].apiKey = "sk-typed-by-the-user";
    RemoteLLMModel added{quill::UUID(), "Another", "https://other.example.test", "m", std::string("sk-new")};
    config.remoteLLMModels.push_back(added);
    store.save(config);
    json saved = json::parse(rows().at("app_config"));
    for (const auto& model : saved["remoteLLMModels"]) EXPECT_FALSE(model.contains("apiKey")) << model.dump();
}

TEST_F(ConfigStoreTest, CurrentDocumentLoadsExactlyAndWritesNothing) {
    const std::string text = fixture("v18.json");
    seed("app_config", text);
    auto result = makeStore().load();
    EXPECT_FALSE(result.issue);
    const AppConfig& c = result.config;
    EXPECT_EQ(c.schemaVersion, 18);
    EXPECT_TRUE(c.onboardingCompleted);
    EXPECT_FALSE(c.autoCheckUpdatesOnSettingsOpen);
    EXPECT_FALSE(c.storeAudioHistoryEnabled);
    EXPECT_EQ(c.sound, (SoundSettingsConfig{SoundInputSource::systemAudio, std::string("usb-mic-01"), 35, true}));
    EXPECT_EQ(c.notchUI, (NotchUIConfig{false, RecordingOverlayStyle::mini, RecordingOverlayPlacement::fixed,
                                        RecordingOverlayFixedPosition::center, NotchUIDisplay::primaryScreen, NotchUIContent::timer,
                                        NotchUIContent::profileName, 5}));
    EXPECT_EQ(c.realtimeChunking, (RealtimeChunkingConfig{0.12, 500, 800, 0.85}));
    EXPECT_EQ(c.modelIdleReleaseIntervalMinutes, 15);
    EXPECT_TRUE(c.launchAtLoginEnabled);
    EXPECT_EQ(c.pushToTalkHotkey, (HotkeyShortcut{"Control+Option+Space", 49, kHotkeyModifierControl | kHotkeyModifierOption}));
    EXPECT_EQ(c.hotkeyHoldTriggerDurationSeconds, 4);
    EXPECT_EQ(c.wakeWord, (WakeWordConfig{true, WakeWordSensitivity::high, 2.5, true, true, false}));
    EXPECT_TRUE(c.remoteLLMModels.empty());
    ASSERT_EQ(c.remoteTranscriptionModels.size(), 1u);
    EXPECT_EQ(c.remoteTranscriptionModels[0].provider, RemoteTranscriptionProvider::gemini);
    ASSERT_EQ(c.profiles.size(), 1u);
    const Profile& p = c.profiles[0];
    EXPECT_EQ(c.activeProfileID, p.id);
    EXPECT_EQ(p.modelSelectionMode, ModelSelectionMode::manual);
    EXPECT_EQ(p.selectedModelID, "local-small");
    EXPECT_EQ(p.transcriptionModelSelection,
              (TranscriptionModelSelection{TranscriptionModelKind::remote, "0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E"}));
    EXPECT_TRUE(p.realtimePreviewEnabled);
    EXPECT_EQ(p.outputMode, OutputMode::clipboardOnly);
    EXPECT_EQ(p.customVocabulary, (std::vector<CustomVocabularyEntry>{{"Quillmere", {"quill mere"}}}));
    EXPECT_EQ(p.hotkey, (HotkeyShortcut{"F5", 96, 0}));
    EXPECT_EQ(p.appBundleIDs, (std::set<std::string>{"org.example.editor"}));
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"app_config", text}}));
}

TEST_F(ConfigStoreTest, NewerDocumentLoadsAsFarAsPossibleAndKeepsItsFirstBackup) {
    const std::string text = fixture("v19.json");
    seed("app_config", text);
    auto result = makeStore().load();
    EXPECT_TRUE(result.config.onboardingCompleted);
    ASSERT_EQ(result.config.profiles.size(), 1u);
    EXPECT_EQ(result.config.profiles[0].name, "From the future");
    EXPECT_EQ(result.config.profiles[0].taskMode, ProfileTaskMode::pushToTalk);
    ASSERT_TRUE(result.issue);
    EXPECT_EQ(result.issue->kind, (AppConfigLoadIssue::Kind{AppConfigLoadIssue::NewerSchemaVersion{19, 18}}));
    EXPECT_EQ(result.issue->backupKey, "app_config.newer-v19");
    EXPECT_EQ(result.issue->message, "Stored config schema v19 is newer than supported v18");
    EXPECT_EQ(result.issue->userMessage(),
              "Your settings were saved by a newer version of Quillmere (format v19, this version supports v18). They were loaded "
              "as far as possible and will not be overwritten until you change a setting. A copy was backed up as "
              "\"app_config.newer-v19\".");
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"app_config", text}, {"app_config.newer-v19", text}}));

    // The newer version changes its document; the first backup stays.
    json changed = json::parse(text);
    changed["onboardingCompleted"] = false;
    seed("app_config", changed.dump());
    auto second = makeStore().load();
    EXPECT_FALSE(second.config.onboardingCompleted);
    EXPECT_EQ(second.issue->backupKey, "app_config.newer-v19");
    EXPECT_EQ(rows().at("app_config.newer-v19"), text);
}

TEST_F(ConfigStoreTest, UnusableTextsGiveDefaultsAndACorruptBackup) {
    struct Case { const char* fixtureName; std::string expectedMessagePrefix; };
    const Case cases[] = {
        {"not-json.txt", ""},  // the parser's own diagnostic
        {"array.json", "Stored config is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixtureName);
        quill::testing::TempDir local;
        auto path = local.path() / "QuillDb.sqlite";
        const std::string text = fixture(c.fixtureName);
        SQLiteDocumentTable(path).saveRawJSON(text, "app_config");
        auto result = ConfigStoreCore(path, ConfigMigrator::standard(), fixedClock()).load();
        EXPECT_EQ(result.config, AppConfig::defaultConfig());
        ASSERT_TRUE(result.issue);
        EXPECT_EQ(result.issue->kind, (AppConfigLoadIssue::Kind{AppConfigLoadIssue::Unreadable{}}));
        EXPECT_EQ(result.issue->backupKey, kCorruptKey);
        if (!c.expectedMessagePrefix.empty()) EXPECT_EQ(result.issue->message, c.expectedMessagePrefix);
        else EXPECT_FALSE(result.issue->message.empty());
        EXPECT_EQ(result.issue->userMessage(), unreadableWithBackup(kCorruptKey));
        EXPECT_EQ(SQLiteDocumentTable(path).loadRawJSON(kCorruptKey), text);
        EXPECT_EQ(SQLiteDocumentTable(path).loadRawJSON("app_config"), text); // never overwritten
    }
}

TEST_F(ConfigStoreTest, UndecodableDocumentsOfEveryVersionAreBackedUpAsCorrupt) {
    const char* texts[] = {
        R"({"schemaVersion": 18, "onboardingCompleted": "yes"})",
        R"({"schemaVersion": 19, "profiles": [{"id": "44444444-5555-4666-8777-888888888888"}]})",
        R"({"schemaVersion": 16, "profiles": [{"name": "x", "customVocabulary": [{"text": "t"}]}]})",
        R"({"schemaVersion": 18, "activeProfileID": "not-a-uuid"})",
        R"(18)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        quill::testing::TempDir local;
        auto path = local.path() / "QuillDb.sqlite";
        SQLiteDocumentTable(path).saveRawJSON(text, "app_config");
        auto result = ConfigStoreCore(path, ConfigMigrator::standard(), fixedClock()).load();
        EXPECT_EQ(result.config, AppConfig::defaultConfig());
        ASSERT_TRUE(result.issue);
        EXPECT_TRUE(std::holds_alternative<AppConfigLoadIssue::Unreadable>(result.issue->kind));
        EXPECT_EQ(result.issue->backupKey, kCorruptKey);
        EXPECT_EQ(SQLiteDocumentTable(path).loadRawJSON(kCorruptKey), text);
        EXPECT_FALSE(SQLiteDocumentTable(path).loadRawJSON("app_config.newer-v19"));
    }
}

TEST_F(ConfigStoreTest, TwoUndecodableLoadsInOneSecondShareTheBackupKey) {
    seed("app_config", "first {");
    auto store = makeStore();
    store.load();
    seed("app_config", "second {");
    auto result = store.load();
    EXPECT_EQ(result.issue->backupKey, kCorruptKey);
    EXPECT_EQ(rows().at(kCorruptKey), "second {");
}

TEST_F(ConfigStoreTest, UnreadableDatabaseGivesDefaultsWithoutBackup) {
    std::filesystem::create_directories(databasePath()); // a folder where the database file should be
    auto result = makeStore().load();
    EXPECT_EQ(result.config, AppConfig::defaultConfig());
    ASSERT_TRUE(result.issue);
    EXPECT_TRUE(std::holds_alternative<AppConfigLoadIssue::Unreadable>(result.issue->kind));
    EXPECT_FALSE(result.issue->backupKey);
    EXPECT_FALSE(result.issue->message.empty());
    EXPECT_EQ(result.issue->userMessage(), kUnreadableNoBackup);
}

TEST_F(ConfigStoreTest, ExistingPreMigrationBackupIsKeptAndTheMigrationStillSaved) {
    seed("app_config.pre-migration-v16", "older backup");
    seed("app_config", fixture("v16.json"));
    auto result = makeStore().load();
    EXPECT_FALSE(result.issue);
    auto stored = rows();
    EXPECT_EQ(stored.at("app_config.pre-migration-v16"), "older backup");
    EXPECT_EQ(json::parse(stored.at("app_config"))["schemaVersion"], 18);
}

TEST_F(ConfigStoreTest, FailedBackupLeavesTheOldDocumentInPlace) {
    const std::string text = fixture("v16.json");
    seed("app_config", text);
    execute("CREATE TRIGGER refuse_backups BEFORE INSERT ON app_documents WHEN NEW.key LIKE 'app_config.pre-migration-%' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto result = makeStore().load();
    EXPECT_FALSE(result.issue);
    EXPECT_EQ(result.config.profiles.at(0).outputMode, OutputMode::clipboardOnly); // the migrated configuration
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"app_config", text}}));
}

TEST_F(ConfigStoreTest, FailedSaveOfTheMigrationKeepsTheBackup) {
    const std::string text = fixture("v16.json");
    seed("app_config", text);
    execute("CREATE TRIGGER refuse_config BEFORE UPDATE ON app_documents WHEN NEW.key = 'app_config' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto result = makeStore().load();
    EXPECT_FALSE(result.issue);
    EXPECT_EQ(result.config.profiles.size(), 2u);
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"app_config", text}, {"app_config.pre-migration-v16", text}}));
}

TEST_F(ConfigStoreTest, FailingMigrationStepIsAnUnusableDocument) {
    ConfigMigrator migrator{{{"explode", 16, 18, [](json&) { throw ConfigMigrationError::stepFailed("boom"); }}}, 18};
    const std::string text = R"({"schemaVersion": 16})";
    seed("app_config", text);
    auto result = makeStore(migrator).load();
    ASSERT_TRUE(result.issue);
    EXPECT_EQ(result.issue->message, "Config migration step failed: boom");
    EXPECT_EQ(result.issue->backupKey, kCorruptKey);
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"app_config", text}, {kCorruptKey, text}}));
}

TEST_F(ConfigStoreTest, SaveWritesTheWholeDocumentAndLoadsBack) {
    auto store = makeStore();
    AppConfig config = AppConfig::defaultConfig();
    config.schemaVersion = 5;
    config.onboardingCompleted = true;
    store.save(config);
    json saved = json::parse(rows().at("app_config"));
    EXPECT_EQ(saved.size(), 16u);
    EXPECT_EQ(saved["schemaVersion"], 18);
    auto loaded = makeStore().load();
    EXPECT_FALSE(loaded.issue);
    EXPECT_TRUE(loaded.config.onboardingCompleted);
    EXPECT_EQ(loaded.config.profiles, config.profiles);
}

TEST(AppConfigLoadIssue, UserMessages) {
    AppConfigLoadIssue newer{AppConfigLoadIssue::NewerSchemaVersion{19, 18}, std::nullopt, "m"};
    EXPECT_EQ(newer.userMessage(),
              "Your settings were saved by a newer version of Quillmere (format v19, this version supports v18). They were loaded "
              "as far as possible and will not be overwritten until you change a setting.");
    AppConfigLoadIssue unreadable{AppConfigLoadIssue::Unreadable{}, std::string("app_config.corrupt-X"), "m"};
    EXPECT_EQ(unreadable.userMessage(), unreadableWithBackup("app_config.corrupt-X"));
    EXPECT_EQ(ConfigStoreCore::corruptBackupKey(fixedNow()), kCorruptKey);
}

TEST_F(ConfigStoreTest, MigrationIsLoggedAsAPrivateConfigDebugLine) {
    std::vector<quill::LogRecord> records;
    auto previous = quill::UnifiedLog::minimumEnabledType();
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    quill::UnifiedLog::setSinkForTesting([&](const quill::LogRecord& r) { records.push_back(r); });
    seed("app_config", fixture("v16.json"));
    makeStore().load();
    quill::UnifiedLog::setSinkForTesting({});
    quill::UnifiedLog::setMinimumEnabledType(previous);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "com.larkwell.quillmere");
    EXPECT_EQ(records[0].category, "config");
    EXPECT_EQ(records[0].type, quill::LogType::debug);
    EXPECT_TRUE(records[0].isPrivate);
    EXPECT_EQ(records[0].message,
              "Migrated config v16 -> v18 [moveSharedDeliveryIntoProfiles, renameLegacyRemoteLLMKeys]; backup app_config.pre-migration-v16");
}
