// The remote speech models page's editor over a real store: keys in memory, the configuration test over a
// scripted coordinator that can hold a session until the test releases it.
#include <gtest/gtest.h>

#include "../StoreActions/StoreActionsSupport.hpp"
#include "ModelPagesSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pages/ModelLibrary/RemoteModelEditors.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere::model_pages {
namespace {

RemoteTranscriptionModel stored(std::string name, std::string modelID,
                                RemoteTranscriptionProvider provider = RemoteTranscriptionProvider::openAI) {
    RemoteTranscriptionModel m;
    m.id = quill::UUID();
    m.name = std::move(name);
    m.provider = provider;
    m.baseURL = std::string(defaultBaseURL(provider));
    m.modelID = std::move(modelID);
    m.credentialID = "remote-transcription." + m.id.uuidString();
    return m;
}

struct SpeechModelsPage : ::testing::Test {
    void SetUp() override { load({}); }
    void TearDown() override {
        t.store->removeObserver(observer);
        coordinator->holds = false;
        coordinator->release.send(0);
        for (auto& task : tasks) EXPECT_TRUE(t.h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(30)));
        t.h.settle();
    }
    void load(std::vector<RemoteTranscriptionModel> models) {
        auto config = testing::twoProfileConfig();
        config.remoteTranscriptionModels = std::move(models);
        t.load(config);
        page = RemoteTranscriptionModelsEditor::make(t.store);
        observer = t.store->addObserver([this](AppStoreProperty p) {
            if (p == AppStoreProperty::config) page->storeChanged();
        });
        page->syncSelection();
    }
    // Runs a page task to its end.
    void run(quill::Task<void> task) {
        tasks.push_back(task);
        ASSERT_TRUE(t.h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(30)));
        t.h.settle();
    }
    const std::vector<RemoteTranscriptionModel>& models() { return t.store->config().remoteTranscriptionModels; }

    std::shared_ptr<testing::FakeCredentials> keys = std::make_shared<testing::FakeCredentials>();
    std::shared_ptr<testing::FailingCredentialStore> credentials = std::make_shared<testing::FailingCredentialStore>(keys);
    std::shared_ptr<testing::ScriptedTestCoordinator> coordinator = std::make_shared<testing::ScriptedTestCoordinator>();
    std::optional<std::filesystem::path> sample = std::filesystem::path("/nonexistent/warmup.wav");
    testing::ActionsHarness t{[this](std::shared_ptr<quill::VirtualClock>) { return coordinator; },
                              [this](AppServices& s) {
                                  s.remoteCredentials = credentials;
                                  s.transcriptionTestAudioURL = [this] { return sample; };
                              }};
    std::shared_ptr<RemoteTranscriptionModelsEditor> page;
    AppStore::ObserverID observer{};
    std::vector<quill::Task<void>> tasks;
};

TEST_F(SpeechModelsPage, ANewModelNeedsAKeyAndTheHeaderPicksTheDefaultPreset) {
    EXPECT_FALSE(page->selectedModelID);
    EXPECT_EQ(page->editorTitle(), "New Remote Model");
    EXPECT_EQ(page->selectedPresetID, "__custom");
    EXPECT_TRUE(page->showsCustomModelID());
    EXPECT_EQ(page->draft.modelID, "gpt-transcribe");
    EXPECT_EQ(page->draft.name, "GPT Transcribe");
    EXPECT_EQ(page->draft.baseURL, "https://api.openai.com");
    EXPECT_EQ(presetTitle(page->draft.provider, page->selectedPresetID), "Custom model ID");
    EXPECT_FALSE(page->canSave());
    page->draft.apiKey = "sk-new";
    EXPECT_TRUE(page->canSave());

    page->resultMessage = "old";
    page->errorMessage = "old";
    page->startNewModel();
    EXPECT_EQ(page->selectedPresetID, "gpt-transcribe");
    EXPECT_EQ(presetTitle(page->draft.provider, page->selectedPresetID), "GPT Transcribe");
    EXPECT_FALSE(page->showsCustomModelID());
    EXPECT_FALSE(page->resultMessage || page->errorMessage);

    // A blank name, address or model id disables saving and testing.
    for (auto member : {&RemoteTranscriptionModelDraft::name, &RemoteTranscriptionModelDraft::baseURL,
                        &RemoteTranscriptionModelDraft::modelID}) {
        page->startNewModel();
        page->draft.apiKey = "sk";
        page->draft.*member = "  \n ";
        EXPECT_FALSE(page->canSave());
    }
}

TEST_F(SpeechModelsPage, SavingTrimsFixesTheCredentialAndKeepsAStoredKey) {
    page->draft.name = "  Office  ";
    page->draft.modelID = " whisper-1\n";
    page->draft.apiKey = "  sk-first ";
    run(page->saveModel());
    ASSERT_EQ(models().size(), 1u);
    const auto saved = models()[0];
    EXPECT_EQ(saved.name, "Office");
    EXPECT_EQ(saved.modelID, "whisper-1");
    EXPECT_EQ(saved.credentialID, "remote-transcription." + saved.id.uuidString());
    EXPECT_EQ(keys->keys.at(saved.credentialID), "sk-first");
    EXPECT_EQ(page->selectedModelID, saved.id);
    EXPECT_EQ(page->draft.name, "Office");
    EXPECT_EQ(page->draft.apiKey, "");
    EXPECT_EQ(page->resultMessage, "Configuration saved.");
    EXPECT_EQ(page->editorTitle(), "Edit Remote Model");
    EXPECT_EQ(page->apiKeyPlaceholder(), "Leave unchanged");

    // A stored model saves with an empty key field and keeps its key and credential.
    EXPECT_TRUE(page->canSave());
    page->draft.name = "Office 2";
    run(page->saveModel());
    EXPECT_EQ(models()[0].name, "Office 2");
    EXPECT_EQ(models()[0].credentialID, saved.credentialID);
    EXPECT_EQ(keys->keys.at(saved.credentialID), "sk-first");

    // A refused key write stores nothing and keeps what was typed.
    credentials->failingWrites = true;
    page->draft.name = "Office 3";
    page->draft.apiKey = "sk-second";
    run(page->saveModel());
    EXPECT_EQ(models()[0].name, "Office 2");
    EXPECT_EQ(page->errorMessage, "Couldn't save the API key: the keyring is locked.");
    EXPECT_FALSE(page->resultMessage);
    EXPECT_EQ(page->draft.apiKey, "sk-second");
}

TEST_F(SpeechModelsPage, ProvidersPresetsAndStoredModels) {
    page->draft.name = "My own name";
    page->draft.apiKey = "sk-typed";
    page->applyProviderDefaults(RemoteTranscriptionProvider::openRouter);
    EXPECT_EQ(page->draft.name, "GPT Transcribe");
    EXPECT_EQ(page->draft.modelID, "openai/gpt-transcribe");
    EXPECT_EQ(page->draft.baseURL, "https://openrouter.ai/api");
    EXPECT_EQ(page->draft.apiKey, "sk-typed");
    EXPECT_EQ(page->selectedPresetID, "openai/gpt-transcribe");

    page->applyPreset("openai/whisper-large-v3");
    EXPECT_EQ(page->draft.name, "Whisper Large V3");
    page->applyPreset("__custom");
    EXPECT_EQ(page->draft.modelID, "openai/whisper-large-v3");
    EXPECT_TRUE(page->showsCustomModelID());

    auto whisper = stored("Team Whisper", "whisper-1");
    auto custom = stored("Odd", "my-model", RemoteTranscriptionProvider::gemini);
    custom.baseURL = "https://gemini.example";
    t.store->upsertRemoteTranscriptionModel(whisper);
    t.store->upsertRemoteTranscriptionModel(custom);
    t.h.settle();
    page->selectModel(whisper);
    EXPECT_EQ(page->selectedPresetID, "whisper-1");
    EXPECT_EQ(presetTitle(page->draft.provider, page->selectedPresetID), "Whisper");
    EXPECT_EQ(page->draft.name, "Team Whisper");
    page->selectModel(custom);
    EXPECT_EQ(page->draft.provider, RemoteTranscriptionProvider::gemini);
    EXPECT_EQ(page->draft.baseURL, "https://gemini.example");
    EXPECT_EQ(page->draft.name, "Odd");
    EXPECT_TRUE(page->showsCustomModelID());
}

TEST_F(SpeechModelsPage, CloneDeleteAndTheListChangeRule) {
    auto first = stored("First", "whisper-1");
    auto second = stored("Second", "gpt-transcribe");
    keys->keys[first.credentialID] = "sk-first";
    t.store->upsertRemoteTranscriptionModel(first);
    t.store->upsertRemoteTranscriptionModel(second);
    t.h.settle();
    EXPECT_EQ(page->selectedModelID, first.id) << "a new page moves to the first stored model";

    // A list change keeps a typed key with its fields, and reloads an untouched editor.
    page->draft.name = "Edited";
    page->draft.apiKey = "sk-typed";
    auto renamed = first;
    renamed.name = "First renamed";
    t.store->upsertRemoteTranscriptionModel(renamed);
    EXPECT_EQ(page->draft.name, "Edited");
    EXPECT_EQ(page->draft.apiKey, "sk-typed");
    page->draft.apiKey.clear();
    renamed.name = "First again";
    t.store->upsertRemoteTranscriptionModel(renamed);
    EXPECT_EQ(page->draft.name, "First again");

    auto clone = page->cloneSelectedModel();
    ASSERT_TRUE(clone);
    run(*clone);
    ASSERT_EQ(models().size(), 3u);
    EXPECT_EQ(page->selectedModelID, models()[2].id);
    EXPECT_EQ(page->draft.name, "First again (Copy)");
    EXPECT_EQ(page->resultMessage, "Model cloned.");
    EXPECT_EQ(keys->keys.at(models()[2].credentialID), "sk-first");

    page->deleteSelectedModel();
    EXPECT_EQ(page->selectedModelID, first.id) << "one of several deleted: the first remaining";
    page->selectModel(second);
    page->deleteSelectedModel();
    page->deleteSelectedModel();
    EXPECT_TRUE(models().empty());
    EXPECT_FALSE(page->selectedModelID);
    EXPECT_EQ(page->editorTitle(), "New Remote Model");
}

TEST_F(SpeechModelsPage, TheTestShowsTheTranscriptOrTheFailure) {
    const std::string longText(250, 'a');
    struct Case {
        std::optional<std::string> transcript;
        std::exception_ptr failure;
        std::optional<std::string> result;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"\n" + longText + "\n", nullptr, "Success: " + longText.substr(0, 100), std::nullopt},
        {"  \n", nullptr, "Provider accepted the test audio.", std::nullopt},
        {std::nullopt, std::make_exception_ptr(RemoteTranscriptionError::authenticationRejected()), std::nullopt,
         "The API key was rejected or provider access is unavailable."},
    };
    for (const auto& c : cases) {
        coordinator->rawTranscript = c.transcript;
        coordinator->failure = c.failure;
        page->startNewModel();
        page->draft.apiKey = "sk-test";
        auto task = page->testConfiguration();
        EXPECT_TRUE(page->isTesting);
        EXPECT_EQ(page->testTitle(), "Testing\u2026");
        run(task);
        EXPECT_FALSE(page->isTesting);
        EXPECT_EQ(page->resultMessage, c.result);
        EXPECT_EQ(page->errorMessage, c.error);
        // The model and its key are stored even when the provider refuses the audio.
        ASSERT_TRUE(page->selectedModelID);
        EXPECT_EQ(page->editorTitle(), "Edit Remote Model");
        EXPECT_EQ(keys->keys.at("remote-transcription." + page->selectedModelID->uuidString()), "sk-test");
        EXPECT_EQ(page->draft.apiKey, c.error ? "sk-test" : "");
    }
    EXPECT_EQ(models().size(), 3u);
    EXPECT_EQ(coordinator->requests.size(), 3u);

    // The missing recording is the store's own failure, after the save.
    coordinator->failure = nullptr;
    coordinator->rawTranscript = "ok";
    page->selectModel(models()[0]);
    run(page->testConfiguration());
    EXPECT_EQ(page->errorMessage, std::nullopt);
    sample.reset();
    run(page->testConfiguration());
    EXPECT_EQ(page->errorMessage, "Transcription failed: The bundled transcription test audio is unavailable.");
}

TEST_F(SpeechModelsPage, ATestedNewModelComesBackIntoTheEditorUnlessTheUserMovedOn) {
    auto other = stored("Other", "whisper-1");
    t.store->upsertRemoteTranscriptionModel(other);
    t.h.settle();
    coordinator->holds = true;
    coordinator->rawTranscript = "fine";

    // The save step moves the editor to the first stored model by the list-change rule; the end of the
    // test brings the tested model back, with its own fields.
    page->startNewModel();
    page->draft.name = "Tested";
    page->draft.apiKey = "sk-t";
    auto task = page->testConfiguration();
    ASSERT_TRUE(t.h.main->runUntil([&] { return coordinator->requests.size() == 1; }, std::chrono::seconds(30)));
    t.h.settle();
    EXPECT_EQ(page->selectedModelID, other.id);
    coordinator->release.send(0);
    run(task);
    ASSERT_EQ(models().size(), 2u);
    EXPECT_EQ(page->selectedModelID, models()[1].id);
    EXPECT_EQ(page->draft.name, "Tested");
    EXPECT_EQ(page->resultMessage, "Success: fine");

    // The user picks another model during the test: that editor stays as it is.
    page->draft.name = "Tested twice";
    task = page->testConfiguration();
    ASSERT_TRUE(t.h.main->runUntil([&] { return coordinator->requests.size() == 2; }, std::chrono::seconds(30)));
    page->selectModel(other);
    page->draft.name = "Typing here";
    coordinator->release.send(0);
    run(task);
    EXPECT_FALSE(page->isTesting);
    EXPECT_EQ(page->selectedModelID, other.id);
    EXPECT_EQ(page->draft.name, "Typing here");
    EXPECT_FALSE(page->resultMessage);
    EXPECT_EQ(models()[1].name, "Tested twice");
}

} // namespace
} // namespace quillmere::model_pages
