// The remote cleanup services page's editor over a real store whose keys go to the private Secret Service
// (scripts/with-secret-service.sh); a wrapper makes the keyring refuse writes or removals on demand.
#include <gtest/gtest.h>

#include "../StoreActions/StoreActionsSupport.hpp"
#include "ModelPagesSupport.hpp"
#include "QuillmereApp/Pages/ModelLibrary/RemoteModelEditors.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/SecretServiceTest.hpp"

namespace quillmere::model_pages {
namespace {

class CleanupServicesPage : public quill::testing::SecretServiceTest {
protected:
    void SetUp() override {
        quill::testing::SecretServiceTest::SetUp();
        if (HasFatalFailure()) return;
        t = std::make_unique<testing::ActionsHarness>(nullptr, [this](AppServices& s) { s.remoteCredentials = credentials; });
        t->load(testing::twoProfileConfig());
        page = RemoteLLMModelsEditor::make(t->store);
        observer = t->store->addObserver([this](AppStoreProperty p) {
            if (p != AppStoreProperty::config) return;
            // What the keyring holds at the moment the list changes.
            for (const auto& service : t->store->config().remoteLLMModels)
                keyWhenListed[service.id] = keychain->loadAPIKey(service.id.uuidString());
            page->storeChanged();
        });
        page->syncSelection();
    }
    void TearDown() override {
        if (!t) return;
        for (auto& task : tasks) EXPECT_TRUE(t->h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(30)));
        t->store->removeObserver(observer);
        for (const auto& service : t->store->config().remoteLLMModels) keychain->removeAPIKey(service.id.uuidString());
        for (const auto& id : removed) keychain->removeAPIKey(id.uuidString());
        t.reset();
    }
    void run(std::optional<quill::Task<void>> task) {
        ASSERT_TRUE(task);
        tasks.push_back(*task);
        ASSERT_TRUE(t->h.main->runUntil([&] { return task->isDone(); }, std::chrono::seconds(30)));
        t->h.settle();
    }
    std::optional<std::string> stored(const quill::UUID& id) { return keychain->loadAPIKey(id.uuidString()); }
    const std::vector<RemoteLLMModel>& services() { return t->store->config().remoteLLMModels; }

    std::shared_ptr<KeychainRemoteModelCredentialStore> keychain = std::make_shared<KeychainRemoteModelCredentialStore>(
        "com.larkwell.quillmere.remote-transcription.test-" + quill::UUID().uuidString());
    std::shared_ptr<testing::FailingCredentialStore> credentials = std::make_shared<testing::FailingCredentialStore>(keychain);
    std::unique_ptr<testing::ActionsHarness> t;
    std::shared_ptr<RemoteLLMModelsEditor> page;
    AppStore::ObserverID observer{};
    std::unordered_map<quill::UUID, std::optional<std::string>> keyWhenListed;
    std::vector<quill::UUID> removed;
    std::vector<quill::Task<void>> tasks;
};

TEST_F(CleanupServicesPage, ANewServiceIsSavedAfterItsKeyAndTheDocumentNeverHoldsIt) {
    EXPECT_FALSE(page->selectedModelID);
    EXPECT_EQ(page->editorTitle(), "New Service");
    EXPECT_EQ(page->draft, (RemoteLLMModelDraft{"", "https://api.openai.com", "gpt-4o-mini", ""}));
    EXPECT_FALSE(page->canSave());
    for (auto member : {&RemoteLLMModelDraft::name, &RemoteLLMModelDraft::baseURL, &RemoteLLMModelDraft::modelID}) {
        page->draft = {"Name", "https://x.example", "m", ""};
        EXPECT_TRUE(page->canSave()) << "an empty key is allowed";
        page->draft.*member = " \n ";
        EXPECT_FALSE(page->canSave());
    }

    page->draft = {"  Rewriter ", " http://127.0.0.1:9 ", " gpt-x\n", "  sk-one  "};
    run(page->save());
    ASSERT_EQ(services().size(), 1u);
    const auto service = services()[0];
    EXPECT_EQ(service.name, "Rewriter");
    EXPECT_EQ(service.baseURL, "http://127.0.0.1:9");
    EXPECT_EQ(service.modelID, "gpt-x");
    EXPECT_EQ(keyWhenListed[service.id], "sk-one") << "the key was not stored before the service appeared";
    EXPECT_EQ(stored(service.id), "sk-one");
    EXPECT_FALSE(service.encode().contains("apiKey"));
    EXPECT_TRUE(t->store->hasRemoteLLMAPIKey(service.id));
    EXPECT_EQ(page->selectedModelID, service.id);
    EXPECT_EQ(page->draft, (RemoteLLMModelDraft{"Rewriter", "http://127.0.0.1:9", "gpt-x", ""}));
    EXPECT_EQ(page->editorTitle(), "Edit Service");
    EXPECT_EQ(page->saveTitle(), "Save Changes");

    // An empty key keeps the stored one; a typed key replaces it.
    page->draft.name = "Rewriter 2";
    run(page->save());
    EXPECT_EQ(stored(service.id), "sk-one");
    EXPECT_TRUE(t->store->hasRemoteLLMAPIKey(service.id));
    page->draft.apiKey = "sk-two";
    run(page->save());
    EXPECT_EQ(stored(service.id), "sk-two");
    EXPECT_EQ(t->store->remoteLLMAPIKey(service.id), "sk-two");
    EXPECT_EQ(page->draft.apiKey, "");

    // Two services may share a name.
    page->startNewService();
    page->draft = {"Rewriter 2", "http://127.0.0.1:10", "gpt-y", ""};
    run(page->save());
    ASSERT_EQ(services().size(), 2u);
    EXPECT_NE(services()[0].id, services()[1].id);
    EXPECT_EQ(services()[1].name, "Rewriter 2");
    EXPECT_FALSE(t->store->hasRemoteLLMAPIKey(services()[1].id));
}

TEST_F(CleanupServicesPage, ARefusedKeySavesNothingAndShowsTheKeyringsError) {
    credentials->failingWrites = true;
    page->draft = {"Rewriter", "http://127.0.0.1:9", "gpt-x", "sk-one"};
    run(page->save());
    EXPECT_TRUE(services().empty());
    EXPECT_EQ(page->errorMessage, "Couldn't save the API key: the keyring is locked.");
    EXPECT_EQ(page->draft.apiKey, "sk-one");
    EXPECT_FALSE(page->selectedModelID);

    credentials->failingWrites = false;
    run(page->save());
    ASSERT_EQ(services().size(), 1u);
    EXPECT_FALSE(page->errorMessage);
    EXPECT_EQ(stored(services()[0].id), "sk-one");

    // A failed copy during Clone keeps the copy and shows the same error line.
    credentials->failingWrites = true;
    run(page->cloneSelectedService());
    ASSERT_EQ(services().size(), 2u);
    EXPECT_EQ(page->errorMessage, "Couldn't save the API key: the keyring is locked.");
    EXPECT_FALSE(t->store->hasRemoteLLMAPIKey(services()[1].id));
}

TEST_F(CleanupServicesPage, CloneCopiesTheKeyAndDeleteRemovesItAndTheProfilesChoice) {
    page->draft = {"Rewriter", "http://127.0.0.1:9", "gpt-x", "sk-one"};
    run(page->save());
    const auto original = services()[0];
    auto other = RemoteLLMModel{quill::UUID(), "Other", "http://127.0.0.1:11", "m", std::nullopt};
    t->store->upsertRemoteLLMModel(other);
    const auto& profiles = t->store->config().profiles;
    t->store->setProfileCleanupModelSelection(profiles[0].id, LLMModelSelection{LLMModelKind::remote, original.id.uuidString()});
    t->store->setProfileCleanupModelSelection(profiles[1].id, LLMModelSelection{LLMModelKind::remote, other.id.uuidString()});
    t->h.settle();

    // Unsaved edits are not part of the copy.
    page->selectService(original.id);
    page->draft.name = "Unsaved";
    run(page->cloneSelectedService());
    ASSERT_EQ(services().size(), 3u);
    const auto copy = services()[2];
    EXPECT_EQ(copy.name, "Rewriter (Copy)");
    EXPECT_EQ(copy.baseURL, original.baseURL);
    EXPECT_EQ(page->selectedModelID, copy.id);
    EXPECT_EQ(stored(copy.id), "sk-one");
    EXPECT_TRUE(t->store->hasRemoteLLMAPIKey(copy.id));

    page->selectService(original.id);
    removed.push_back(original.id);
    run(page->deleteSelectedService());
    EXPECT_EQ(stored(original.id), std::nullopt);
    EXPECT_FALSE(t->store->hasRemoteLLMAPIKey(original.id));
    EXPECT_EQ(page->selectedModelID, other.id) << "the first remaining service";
    EXPECT_FALSE(t->store->config().profiles[0].pipeline.cleanup.llmModelSelection);
    EXPECT_EQ(t->store->config().profiles[1].pipeline.cleanup.llmModelSelection,
              (LLMModelSelection{LLMModelKind::remote, other.id.uuidString()}));
    EXPECT_TRUE(t->store->hasRemoteLLMAPIKey(copy.id));

    // A refused removal still removes the service; the orphaned key is named in the log, never shown.
    testing::LogCapture log("Removing the API key");
    credentials->failingRemovals = true;
    page->selectService(copy.id);
    removed.push_back(copy.id);
    run(page->deleteSelectedService());
    EXPECT_EQ(services().size(), 1u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(copy.id.uuidString()), std::string::npos);
    EXPECT_EQ(log.lines[0].find("sk-one"), std::string::npos);
    EXPECT_EQ(stored(copy.id), "sk-one");

    run(page->deleteSelectedService());
    EXPECT_TRUE(services().empty());
    EXPECT_FALSE(page->selectedModelID);
    EXPECT_EQ(page->draft, RemoteLLMModelDraft::openAICompatible());
}

TEST_F(CleanupServicesPage, SelectionFollowsTheListAndDropsUnsavedEdits) {
    auto a = RemoteLLMModel{quill::UUID(), "A", "http://a", "m", std::nullopt};
    auto b = RemoteLLMModel{quill::UUID(), "B", "http://b", "m", std::nullopt};
    t->store->upsertRemoteLLMModel(a);
    EXPECT_EQ(page->selectedModelID, a.id) << "a change while the new-service form is open moves to the first service";
    t->store->upsertRemoteLLMModel(b);
    page->draft.name = "Edited";
    page->selectService(b.id);
    page->selectService(a.id);
    EXPECT_EQ(page->draft.name, "A");
    page->draft.name = "Edited again";
    auto renamed = b;
    renamed.name = "B2";
    t->store->upsertRemoteLLMModel(renamed);
    EXPECT_EQ(page->draft.name, "A") << "a list change reloads the selected service";
}

} // namespace
} // namespace quillmere::model_pages
