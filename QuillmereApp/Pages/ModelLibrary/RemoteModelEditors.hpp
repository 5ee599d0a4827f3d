#pragma once
// The editors of the two remote-model managers: remote speech models (with the configuration test) and
// OpenAI-compatible cleanup services. They keep the page's transient state and write every change
// through one store operation; keys are write-only and never read back into a field.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

class AppStore;

namespace model_pages {

// The "Model preset" select's value for a model ID typed by hand.
inline constexpr std::string_view kCustomModelPresetID = "__custom";

struct RemoteTranscriptionModelDraft {
    RemoteTranscriptionProvider provider = RemoteTranscriptionProvider::openAI;
    std::string name;
    std::string baseURL;
    std::string modelID;
    std::string credentialID; // empty for a model never saved
    std::string apiKey;       // a typed key; empty keeps the stored one

    // OpenAI's default preset at OpenAI's address.
    static RemoteTranscriptionModelDraft standard();
    friend bool operator==(const RemoteTranscriptionModelDraft&, const RemoteTranscriptionModelDraft&) = default;
};

// The preset's name, or "Custom model ID".
std::string presetTitle(RemoteTranscriptionProvider provider, const std::string& presetID);
// The first preset of the provider with that model ID.
bool providerHasPreset(RemoteTranscriptionProvider provider, const std::string& modelID);

// The remote speech models page. Main thread only; `changed` runs after every change of the state.
class RemoteTranscriptionModelsEditor final : public std::enable_shared_from_this<RemoteTranscriptionModelsEditor> {
public:
    static std::shared_ptr<RemoteTranscriptionModelsEditor> make(std::shared_ptr<AppStore> store);

    std::optional<quill::UUID> selectedModelID;
    RemoteTranscriptionModelDraft draft = RemoteTranscriptionModelDraft::standard();
    std::string selectedPresetID{kCustomModelPresetID};
    bool isTesting = false;
    std::optional<std::string> resultMessage;
    std::optional<std::string> errorMessage;
    std::function<void()> changed;

    const std::vector<RemoteTranscriptionModel>& models() const;
    bool canSave() const;
    bool showsCustomModelID() const { return selectedPresetID == kCustomModelPresetID; }
    std::string editorTitle() const { return selectedModelID ? "Edit Remote Model" : "New Remote Model"; }
    std::string saveTitle() const { return selectedModelID ? "Save Changes" : "Add Model"; }
    std::string testTitle() const { return isTesting ? "Testing\u2026" : "Test Configuration"; }
    std::string apiKeyPlaceholder() const { return selectedModelID ? "Leave unchanged" : "Required"; }
    RemoteTranscriptionModel makeModel(const quill::UUID& id) const;

    // User moves of the editor ("Add Model" in the header, a click on a row).
    void startNewModel();
    void selectModel(const RemoteTranscriptionModel& model);
    // The list-change rule; also run when the page is shown.
    void syncSelection();
    // Runs syncSelection when the stored list differs from the one seen last.
    void storeChanged();
    // The user picked a provider or a preset in the selects.
    void applyProviderDefaults(RemoteTranscriptionProvider provider);
    void applyPreset(const std::string& value);

    // The tasks run on the main thread to their end, also when the page goes away.
    quill::Task<void> saveModel();
    std::optional<quill::Task<void>> cloneSelectedModel();
    void deleteSelectedModel();
    quill::Task<void> testConfiguration();

    // "Success: " and the first 100 characters, or the text of an empty answer.
    static std::string testSuccessMessage(const std::string& transcript);

private:
    explicit RemoteTranscriptionModelsEditor(std::shared_ptr<AppStore> store);
    void resetToNewModel();
    void loadModel(const RemoteTranscriptionModel& model);
    const RemoteTranscriptionModel* storedModel(const quill::UUID& id) const;
    void notify();
    static asio::awaitable<void> runSave(std::shared_ptr<RemoteTranscriptionModelsEditor> self, RemoteTranscriptionModel model,
                                         std::string apiKey, int moves);
    static asio::awaitable<void> runTest(std::shared_ptr<RemoteTranscriptionModelsEditor> self, RemoteTranscriptionModel model,
                                         std::string apiKey, int moves);

    std::shared_ptr<AppStore> store_;
    std::vector<RemoteTranscriptionModel> seenModels_;
    // Moves of the editor by the user; a task's completion touches the editor only when none happened.
    int userMoves_ = 0;
};

// The OpenAI Compatible preset's address; the cleanup client appends "/v1/chat/completions".
inline constexpr std::string_view kOpenAICompatibleBaseURL = "https://api.openai.com";
inline constexpr std::string_view kOpenAICompatibleModelID = "gpt-4o-mini";

struct RemoteLLMModelDraft {
    std::string name;
    std::string baseURL;
    std::string modelID;
    std::string apiKey;

    static RemoteLLMModelDraft openAICompatible();
    static RemoteLLMModelDraft of(const RemoteLLMModel& model);
    friend bool operator==(const RemoteLLMModelDraft&, const RemoteLLMModelDraft&) = default;
};

// The remote cleanup services page. Main thread only.
class RemoteLLMModelsEditor final : public std::enable_shared_from_this<RemoteLLMModelsEditor> {
public:
    static std::shared_ptr<RemoteLLMModelsEditor> make(std::shared_ptr<AppStore> store);

    std::optional<quill::UUID> selectedModelID;
    RemoteLLMModelDraft draft = RemoteLLMModelDraft::openAICompatible();
    // The credential store's error when a key could not be stored or copied.
    std::optional<std::string> errorMessage;
    std::function<void()> changed;

    const std::vector<RemoteLLMModel>& services() const;
    bool canSave() const;
    std::string editorTitle() const { return selectedModelID ? "Edit Service" : "New Service"; }
    std::string saveTitle() const { return selectedModelID ? "Save Changes" : "Add Service"; }

    void syncSelection();
    void storeChanged();
    void startNewService();
    void selectService(const quill::UUID& id);
    // The key is stored before the service; when it cannot be, nothing is saved.
    quill::Task<void> save();
    // The copy gets the original's key in a task of its own (none: no service was selected or found).
    std::optional<quill::Task<void>> cloneSelectedService();
    // The key removal's task (none: no service was selected).
    std::optional<quill::Task<void>> deleteSelectedService();

private:
    explicit RemoteLLMModelsEditor(std::shared_ptr<AppStore> store);
    void notify();
    static asio::awaitable<void> runSave(std::shared_ptr<RemoteLLMModelsEditor> self, RemoteLLMModel model, std::string key);

    std::shared_ptr<AppStore> store_;
    std::vector<RemoteLLMModel> seenServices_;
};

} // namespace model_pages
} // namespace quillmere
