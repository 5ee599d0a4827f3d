// Remote services in the configuration, with transcription keys in the real Secret Service (the private one
// scripts/with-secret-service.sh starts); failures of the store are injected with a fake.
#include <gtest/gtest.h>

#include "StoreActionsSupport.hpp"
#include "Support/SecretServiceTest.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"

namespace quillmere {
namespace {

using testing::ActionsHarness;

// Reads and writes pass to the real store until `failingSaves` is set.
class FailingCredentials final : public RemoteModelCredentialStore {
public:
    explicit FailingCredentials(std::shared_ptr<RemoteModelCredentialStore> real) : real_(std::move(real)) {}
    asio::awaitable<std::optional<std::string>> apiKey(std::string id) override { return real_->apiKey(std::move(id)); }
    asio::awaitable<void> setAPIKey(std::string key, std::string id) override {
        if (failingSaves) throw RemoteModelCredentialStoreError::keychainFailure("save", -25308);
        return real_->setAPIKey(std::move(key), std::move(id));
    }
    asio::awaitable<void> deleteAPIKey(std::string id) override { return real_->deleteAPIKey(std::move(id)); }
    bool failingSaves = false;

private:
    std::shared_ptr<RemoteModelCredentialStore> real_;
};

RemoteTranscriptionModel remoteModel(std::string name) {
    RemoteTranscriptionModel model;
    model.id = quill::UUID();
    model.name = std::move(name);
    model.provider = RemoteTranscriptionProvider::openAI;
    model.baseURL = "http://127.0.0.1:9";
    model.modelID = "whisper-1";
    model.credentialID = "remote-transcription." + model.id.uuidString();
    return model;
}

class RemoteModels : public quill::testing::SecretServiceTest {
protected:
    void SetUp() override {
        quill::testing::SecretServiceTest::SetUp();
        if (HasFatalFailure()) return;
        t.load(testing::twoProfileConfig());
    }
    void TearDown() override {
        for (const auto& id : usedCredentialIDs) keychain->removeAPIKey(id);
    }
    std::optional<std::string> storedKey(const std::string& credentialID) {
        usedCredentialIDs.push_back(credentialID);
        return keychain->loadAPIKey(credentialID);
    }
    void save(const RemoteTranscriptionModel& model, std::string key) {
        usedCredentialIDs.push_back(model.credentialID);
        t.await<void>([this, model, key]() { return t.store->saveRemoteTranscriptionModel(model, key); });
    }
    std::optional<RemoteTranscriptionModel> duplicate(const quill::UUID& id) {
        auto copy = t.await<std::optional<RemoteTranscriptionModel>>(
            [this, id]() { return t.store->duplicateRemoteTranscriptionModel(id); });
        if (copy) usedCredentialIDs.push_back(copy->credentialID);
        return copy;
    }
    const AppConfig& config() { return t.store->config(); }

    // A service name of this test run alone, so parallel programs never see each other's keys.
    std::shared_ptr<KeychainRemoteModelCredentialStore> keychain = std::make_shared<KeychainRemoteModelCredentialStore>(
        "com.larkwell.quillmere.remote-transcription.test-" + quill::UUID().uuidString());
    std::shared_ptr<FailingCredentials> credentials = std::make_shared<FailingCredentials>(keychain);
    ActionsHarness t{nullptr, [this](AppServices& s) { s.remoteCredentials = credentials; }};
    std::vector<std::string> usedCredentialIDs;
};

TEST_F(RemoteModels, ABlankKeyKeepsTheStoredOne) {
    auto model = remoteModel("Cloud");
    save(model, "  sk-first\n");
    EXPECT_EQ(storedKey(model.credentialID), "sk-first");
    model.name = "Cloud renamed";
    save(model, " \n ");
    EXPECT_EQ(storedKey(model.credentialID), "sk-first");
    ASSERT_EQ(config().remoteTranscriptionModels.size(), 1u);
    EXPECT_EQ(config().remoteTranscriptionModels[0].name, "Cloud renamed");
}

TEST_F(RemoteModels, AFailingKeyWriteStoresNoModel) {
    credentials->failingSaves = true;
    auto model = remoteModel("Cloud");
    EXPECT_THROW(save(model, "sk-new"), RemoteModelCredentialStoreError);
    EXPECT_TRUE(config().remoteTranscriptionModels.empty());
}

TEST_F(RemoteModels, DuplicatesCarryTheKeyUnderTheirOwnCredential) {
    auto withKey = remoteModel("Cloud");
    save(withKey, "sk-shared");
    auto withoutKey = remoteModel("Bare");
    save(withoutKey, "");

    auto copy = duplicate(withKey.id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Cloud (Copy)");
    EXPECT_EQ(copy->credentialID, "remote-transcription." + copy->id.uuidString());
    EXPECT_EQ(storedKey(copy->credentialID), "sk-shared");
    auto copyOfCopy = duplicate(copy->id);
    ASSERT_TRUE(copyOfCopy);
    EXPECT_EQ(copyOfCopy->name, "Cloud (Copy) (Copy)");

    auto bareCopy = duplicate(withoutKey.id);
    ASSERT_TRUE(bareCopy);
    EXPECT_FALSE(storedKey(bareCopy->credentialID));
    EXPECT_EQ(config().remoteTranscriptionModels.size(), 5u);
    EXPECT_FALSE(duplicate(quill::UUID()));
}

TEST_F(RemoteModels, ASharedCredentialKeepsItsKeyUntilTheLastModelGoes) {
    auto first = remoteModel("First");
    save(first, "sk-shared");
    auto second = remoteModel("Second");
    second.credentialID = first.credentialID;
    save(second, "");

    t.store->removeRemoteTranscriptionModel(first.id);
    t.h.settle();
    EXPECT_EQ(storedKey(first.credentialID), "sk-shared");
    t.store->removeRemoteTranscriptionModel(second.id);
    ASSERT_TRUE(t.h.main->runUntil([&] { return !storedKey(first.credentialID); }));
    EXPECT_TRUE(config().remoteTranscriptionModels.empty());
}

TEST_F(RemoteModels, RemovalSwitchesEveryUserToItsLocalModel) {
    auto model = remoteModel("Cloud");
    save(model, "sk-1");
    const auto general = config().profiles[0].id;
    const auto mail = config().profiles[1].id;
    t.store->setProfileRemoteTranscriptionModel(general, model.id);
    t.store->setProfileRemoteTranscriptionModel(mail, model.id);
    ASSERT_EQ(config().profiles[1].transcriptionModelSelection->kind, TranscriptionModelKind::remote);

    testing::StatusLog statuses(t.store);
    t.store->removeRemoteTranscriptionModel(model.id);
    for (const auto& profile : config().profiles) {
        EXPECT_EQ(*profile.transcriptionModelSelection,
                  (TranscriptionModelSelection{TranscriptionModelKind::local, profile.selectedModelID}));
        EXPECT_EQ(profile.modelSelectionMode, ModelSelectionMode::manual);
    }
    EXPECT_EQ(statuses.lines, std::vector<std::string>{"Remote model removed. Affected profiles now use their local model."});
    // The key goes in a task of its own after the removal returned.
    EXPECT_TRUE(t.h.main->runUntil([&] { return !storedKey(model.credentialID); }));
}

TEST_F(RemoteModels, AnUnconfiguredRemoteChoiceGivesTheLocalModel) {
    const auto general = config().profiles[0].id;
    t.store->setProfileRemoteTranscriptionModel(general, quill::UUID());
    const auto& profile = config().profiles[0];
    EXPECT_EQ(*profile.transcriptionModelSelection,
              (TranscriptionModelSelection{TranscriptionModelKind::local, profile.selectedModelID}));
    EXPECT_EQ(profile.modelSelectionMode, ModelSelectionMode::automatic);
}

TEST_F(RemoteModels, CleanupServicesChangeOnlyTheConfiguration) {
    RemoteLLMModel service{quill::UUID(), "Rewriter", "http://127.0.0.1:9", "gpt-x", std::nullopt};
    t.store->upsertRemoteLLMModel(service);
    auto copy = t.store->duplicateRemoteLLMModel(service.id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Rewriter (Copy)");
    EXPECT_NE(copy->id, service.id);
    EXPECT_FALSE(t.store->duplicateRemoteLLMModel(quill::UUID()));

    // Selections name the service in any letter case; other remote selections stay.
    auto lower = service.id.uuidString();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const auto general = config().profiles[0].id;
    const auto mail = config().profiles[1].id;
    t.store->setProfileCleanupModelSelection(general, LLMModelSelection{LLMModelKind::remote, lower});
    t.store->setProfileCleanupRemoteModel(mail, copy->id);
    t.store->removeRemoteLLMModel(service.id);
    EXPECT_FALSE(config().profiles[0].pipeline.cleanup.llmModelSelection);
    EXPECT_EQ(config().profiles[1].pipeline.cleanup.llmModelSelection->identifier, copy->id.uuidString());
    ASSERT_EQ(config().remoteLLMModels.size(), 1u);
    EXPECT_EQ(config().remoteLLMModels[0].id, copy->id);
    // No key of a cleanup service was written, copied or removed here.
    EXPECT_FALSE(storedKey(service.id.uuidString()));
    EXPECT_FALSE(storedKey(copy->id.uuidString()));
}

TEST_F(RemoteModels, RepairRestoresWhatStartUpFindsMissing) {
    auto config = testing::twoProfileConfig();
    config.profiles[0].transcriptionModelSelection =
        TranscriptionModelSelection{TranscriptionModelKind::remote, quill::UUID().uuidString()};
    config.profiles[0].modelSelectionMode = ModelSelectionMode::manual;
    config.profiles[1].preferredLanguage = "  EN ";
    config.activeProfileID = quill::UUID();
    t.load(config);
    t.store->repairProfiles();
    const auto& repaired = t.store->config();
    EXPECT_EQ(*repaired.profiles[0].transcriptionModelSelection,
              (TranscriptionModelSelection{TranscriptionModelKind::local, repaired.profiles[0].selectedModelID}));
    EXPECT_EQ(repaired.profiles[1].preferredLanguage, "en");
    EXPECT_EQ(repaired.activeProfileID, repaired.profiles[0].id);
    EXPECT_EQ(t.store->state().statusMessage,
              "A profile's remote transcription model was missing, so its local model was restored.");

    auto empty = testing::twoProfileConfig();
    empty.profiles.clear();
    t.load(empty);
    t.store->repairProfiles();
    ASSERT_EQ(t.store->config().profiles.size(), 1u);
    EXPECT_EQ(t.store->config().activeProfileID, t.store->config().profiles[0].id);
    EXPECT_EQ(t.store->config().profiles[0].name, Profile::defaultProfile().name);
}

} // namespace
} // namespace quillmere
