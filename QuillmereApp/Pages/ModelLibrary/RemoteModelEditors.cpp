#include "QuillmereApp/Pages/ModelLibrary/RemoteModelEditors.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionPreset.hpp"

namespace quillmere::model_pages {

namespace {

constexpr std::string_view kCredentialIDPrefix = "remote-transcription.";

bool isBlank(const std::string& text) { return quill::trimmingWhitespaceAndNewlines(text).empty(); }

// The first `count` user-perceived characters.
std::string prefixCharacters(const std::string& text, int32_t count) {
    auto unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    breaks->setText(unicode);
    int32_t end = breaks->first();
    for (int32_t i = 0; i < count; ++i) {
        int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

} // namespace

// MARK: remote speech models

RemoteTranscriptionModelDraft RemoteTranscriptionModelDraft::standard() {
    RemoteTranscriptionModelDraft draft;
    const auto& preset = defaultPreset(draft.provider);
    draft.name = preset.name;
    draft.modelID = preset.modelID;
    draft.baseURL = std::string(defaultBaseURL(draft.provider));
    return draft;
}

bool providerHasPreset(RemoteTranscriptionProvider provider, const std::string& modelID) {
    const auto& list = presets(provider);
    return std::any_of(list.begin(), list.end(), [&](const RemoteTranscriptionPreset& p) { return p.modelID == modelID; });
}

std::string presetTitle(RemoteTranscriptionProvider provider, const std::string& presetID) {
    for (const auto& preset : presets(provider))
        if (preset.modelID == presetID) return preset.name;
    return "Custom model ID";
}

std::shared_ptr<RemoteTranscriptionModelsEditor> RemoteTranscriptionModelsEditor::make(std::shared_ptr<AppStore> store) {
    return std::shared_ptr<RemoteTranscriptionModelsEditor>(new RemoteTranscriptionModelsEditor(std::move(store)));
}

RemoteTranscriptionModelsEditor::RemoteTranscriptionModelsEditor(std::shared_ptr<AppStore> store)
    : store_(std::move(store)), seenModels_(store_->config().remoteTranscriptionModels) {}

const std::vector<RemoteTranscriptionModel>& RemoteTranscriptionModelsEditor::models() const {
    return store_->config().remoteTranscriptionModels;
}

const RemoteTranscriptionModel* RemoteTranscriptionModelsEditor::storedModel(const quill::UUID& id) const {
    const auto& list = models();
    auto it = std::find_if(list.begin(), list.end(), [&](const RemoteTranscriptionModel& m) { return m.id == id; });
    return it == list.end() ? nullptr : &*it;
}

void RemoteTranscriptionModelsEditor::notify() {
    if (changed) changed();
}

bool RemoteTranscriptionModelsEditor::canSave() const {
    return !isBlank(draft.name) && !isBlank(draft.baseURL) && !isBlank(draft.modelID) &&
           (selectedModelID || !isBlank(draft.apiKey));
}

RemoteTranscriptionModel RemoteTranscriptionModelsEditor::makeModel(const quill::UUID& id) const {
    RemoteTranscriptionModel model;
    model.id = id;
    model.name = quill::trimmingWhitespaceAndNewlines(draft.name);
    model.provider = draft.provider;
    model.baseURL = quill::trimmingWhitespaceAndNewlines(draft.baseURL);
    model.modelID = quill::trimmingWhitespaceAndNewlines(draft.modelID);
    model.credentialID = draft.credentialID.empty() ? std::string(kCredentialIDPrefix) + id.uuidString() : draft.credentialID;
    return model;
}

void RemoteTranscriptionModelsEditor::resetToNewModel() {
    selectedModelID.reset();
    draft = RemoteTranscriptionModelDraft::standard();
    selectedPresetID = defaultPreset(draft.provider).modelID;
    resultMessage.reset();
    errorMessage.reset();
}

void RemoteTranscriptionModelsEditor::loadModel(const RemoteTranscriptionModel& model) {
    selectedModelID = model.id;
    draft = {model.provider, model.name, model.baseURL, model.modelID, model.credentialID, ""};
    selectedPresetID = providerHasPreset(model.provider, model.modelID) ? model.modelID : std::string(kCustomModelPresetID);
    resultMessage.reset();
    errorMessage.reset();
}

void RemoteTranscriptionModelsEditor::startNewModel() {
    ++userMoves_;
    resetToNewModel();
    notify();
}

void RemoteTranscriptionModelsEditor::selectModel(const RemoteTranscriptionModel& model) {
    ++userMoves_;
    loadModel(model);
    notify();
}

void RemoteTranscriptionModelsEditor::syncSelection() {
    const auto list = models();
    if (list.empty()) {
        if (selectedModelID) resetToNewModel();
    } else if (!selectedModelID) {
        loadModel(list.front());
    } else if (const auto* stored = storedModel(*selectedModelID)) {
        // A typed key is kept with the fields it was typed for.
        if (draft.apiKey.empty()) draft = {stored->provider, stored->name, stored->baseURL, stored->modelID, stored->credentialID, ""};
    } else {
        loadModel(list.front());
    }
    notify();
}

void RemoteTranscriptionModelsEditor::storeChanged() {
    if (models() == seenModels_) return;
    seenModels_ = models();
    syncSelection();
}

void RemoteTranscriptionModelsEditor::applyProviderDefaults(RemoteTranscriptionProvider provider) {
    const auto& preset = defaultPreset(provider);
    draft.provider = provider;
    draft.baseURL = std::string(defaultBaseURL(provider));
    draft.name = preset.name;
    draft.modelID = preset.modelID;
    selectedPresetID = preset.modelID;
    notify();
}

void RemoteTranscriptionModelsEditor::applyPreset(const std::string& value) {
    selectedPresetID = value;
    if (value != kCustomModelPresetID) {
        draft.modelID = value;
        for (const auto& preset : presets(draft.provider))
            if (preset.modelID == value) {
                draft.name = preset.name;
                break;
            }
    }
    notify();
}

std::string RemoteTranscriptionModelsEditor::testSuccessMessage(const std::string& transcript) {
    if (transcript.empty()) return "Provider accepted the test audio.";
    return "Success: " + prefixCharacters(transcript, 100);
}

asio::awaitable<void> RemoteTranscriptionModelsEditor::runSave(std::shared_ptr<RemoteTranscriptionModelsEditor> self,
                                                               RemoteTranscriptionModel model, std::string apiKey, int moves) {
    std::optional<std::string> failure;
    try {
        co_await self->store_->saveRemoteTranscriptionModel(model, apiKey);
    } catch (...) {
        failure = AppStore::userDescription(std::current_exception());
    }
    // The editor moved meanwhile: its fields belong to another model now and stay as they are.
    if (self->userMoves_ != moves) co_return;
    if (failure) {
        self->errorMessage = failure;
        self->resultMessage.reset();
    } else {
        if (const auto* stored = self->storedModel(model.id)) self->loadModel(*stored);
        self->selectedModelID = model.id;
        self->draft.apiKey.clear();
        self->resultMessage = "Configuration saved.";
        self->errorMessage.reset();
    }
    self->notify();
}

quill::Task<void> RemoteTranscriptionModelsEditor::saveModel() {
    auto model = makeModel(selectedModelID.value_or(quill::UUID()));
    auto self = shared_from_this();
    auto key = draft.apiKey;
    int moves = userMoves_;
    return quill::spawn(quill::mainExecutor(), [self, model, key, moves] { return runSave(self, model, key, moves); });
}

std::optional<quill::Task<void>> RemoteTranscriptionModelsEditor::cloneSelectedModel() {
    if (!selectedModelID) return std::nullopt;
    auto self = shared_from_this();
    auto id = *selectedModelID;
    return quill::spawn(quill::mainExecutor(), [self, id]() -> asio::awaitable<void> {
        try {
            auto copy = co_await self->store_->duplicateRemoteTranscriptionModel(id);
            if (!copy) co_return;
            self->loadModel(*copy);
            self->resultMessage = "Model cloned.";
        } catch (...) {
            self->errorMessage = AppStore::userDescription(std::current_exception());
            self->resultMessage.reset();
        }
        self->notify();
    });
}

void RemoteTranscriptionModelsEditor::deleteSelectedModel() {
    if (!selectedModelID) return;
    ++userMoves_;
    store_->removeRemoteTranscriptionModel(*selectedModelID);
    seenModels_ = models();
    resetToNewModel();
    // The editor then shows the first remaining model, or stays on a new one.
    syncSelection();
}

asio::awaitable<void> RemoteTranscriptionModelsEditor::runTest(std::shared_ptr<RemoteTranscriptionModelsEditor> self,
                                                               RemoteTranscriptionModel model, std::string apiKey, int moves) {
    auto store = self->store_;
    try {
        co_await store->saveRemoteTranscriptionModel(model, apiKey);
    } catch (...) {
        auto text = AppStore::userDescription(std::current_exception());
        self->isTesting = false;
        if (self->userMoves_ == moves) self->errorMessage = text;
        self->notify();
        co_return;
    }
    std::optional<std::string> transcript;
    std::optional<std::string> failure;
    try {
        transcript = co_await store->testRemoteTranscriptionModel(model);
    } catch (...) {
        failure = AppStore::userDescription(std::current_exception());
    }
    self->isTesting = false;
    if (self->userMoves_ == moves) {
        // The save step may have moved the editor by the list-change rule; the tested model comes back.
        if (const auto* stored = self->storedModel(model.id)) self->loadModel(*stored);
        self->selectedModelID = model.id;
        if (transcript) {
            self->draft.apiKey.clear();
            self->resultMessage = testSuccessMessage(*transcript);
            self->errorMessage.reset();
        } else {
            self->draft.apiKey = apiKey;
            self->errorMessage = failure;
            self->resultMessage.reset();
        }
    }
    self->notify();
}

quill::Task<void> RemoteTranscriptionModelsEditor::testConfiguration() {
    auto model = makeModel(selectedModelID.value_or(quill::UUID()));
    isTesting = true;
    resultMessage.reset();
    errorMessage.reset();
    auto self = shared_from_this();
    auto key = draft.apiKey;
    int moves = userMoves_;
    notify();
    return quill::spawn(quill::mainExecutor(), [self, model, key, moves] { return runTest(self, model, key, moves); });
}

// MARK: remote cleanup services

RemoteLLMModelDraft RemoteLLMModelDraft::openAICompatible() {
    return {"", std::string(kOpenAICompatibleBaseURL), std::string(kOpenAICompatibleModelID), ""};
}

RemoteLLMModelDraft RemoteLLMModelDraft::of(const RemoteLLMModel& model) { return {model.name, model.baseURL, model.modelID, ""}; }

std::shared_ptr<RemoteLLMModelsEditor> RemoteLLMModelsEditor::make(std::shared_ptr<AppStore> store) {
    return std::shared_ptr<RemoteLLMModelsEditor>(new RemoteLLMModelsEditor(std::move(store)));
}

RemoteLLMModelsEditor::RemoteLLMModelsEditor(std::shared_ptr<AppStore> store)
    : store_(std::move(store)), seenServices_(store_->config().remoteLLMModels) {}

const std::vector<RemoteLLMModel>& RemoteLLMModelsEditor::services() const { return store_->config().remoteLLMModels; }

void RemoteLLMModelsEditor::notify() {
    if (changed) changed();
}

bool RemoteLLMModelsEditor::canSave() const {
    return !isBlank(draft.name) && !isBlank(draft.baseURL) && !isBlank(draft.modelID);
}

void RemoteLLMModelsEditor::syncSelection() {
    const auto& list = services();
    auto find = [&](const quill::UUID& id) {
        return std::find_if(list.begin(), list.end(), [&](const RemoteLLMModel& m) { return m.id == id; });
    };
    if (list.empty()) {
        selectedModelID.reset();
        draft = RemoteLLMModelDraft::openAICompatible();
    } else if (auto it = selectedModelID ? find(*selectedModelID) : list.end(); it != list.end()) {
        draft = RemoteLLMModelDraft::of(*it);
    } else {
        selectedModelID = list.front().id;
        draft = RemoteLLMModelDraft::of(list.front());
    }
    notify();
}

void RemoteLLMModelsEditor::storeChanged() {
    if (services() == seenServices_) return;
    seenServices_ = services();
    syncSelection();
}

void RemoteLLMModelsEditor::startNewService() {
    selectedModelID.reset();
    draft = RemoteLLMModelDraft::openAICompatible();
    errorMessage.reset();
    notify();
}

void RemoteLLMModelsEditor::selectService(const quill::UUID& id) {
    const auto& list = services();
    auto it = std::find_if(list.begin(), list.end(), [&](const RemoteLLMModel& m) { return m.id == id; });
    if (it == list.end()) return;
    selectedModelID = id;
    draft = RemoteLLMModelDraft::of(*it);
    errorMessage.reset();
    notify();
}

asio::awaitable<void> RemoteLLMModelsEditor::runSave(std::shared_ptr<RemoteLLMModelsEditor> self, RemoteLLMModel model,
                                                     std::string key) {
    if (!key.empty()) {
        try {
            co_await self->store_->setRemoteLLMAPIKey(key, model.id);
        } catch (...) {
            // Nothing is saved without its key; the editor keeps what was typed.
            self->errorMessage = AppStore::userDescription(std::current_exception());
            self->notify();
            co_return;
        }
    }
    self->store_->upsertRemoteLLMModel(model);
    self->seenServices_ = self->services();
    self->selectedModelID = model.id;
    self->draft = RemoteLLMModelDraft::of(model);
    self->errorMessage.reset();
    self->notify();
}

quill::Task<void> RemoteLLMModelsEditor::save() {
    RemoteLLMModel model;
    model.id = selectedModelID.value_or(quill::UUID());
    model.name = quill::trimmingWhitespaceAndNewlines(draft.name);
    model.baseURL = quill::trimmingWhitespaceAndNewlines(draft.baseURL);
    model.modelID = quill::trimmingWhitespaceAndNewlines(draft.modelID);
    auto key = quill::trimmingWhitespaceAndNewlines(draft.apiKey);
    auto self = shared_from_this();
    return quill::spawn(quill::mainExecutor(), [self, model, key] { return runSave(self, model, key); });
}

std::optional<quill::Task<void>> RemoteLLMModelsEditor::cloneSelectedService() {
    if (!selectedModelID) return std::nullopt;
    const auto source = *selectedModelID;
    auto copy = store_->duplicateRemoteLLMModel(source);
    if (!copy) return std::nullopt;
    seenServices_ = services();
    selectedModelID = copy->id;
    draft = RemoteLLMModelDraft::of(*copy);
    errorMessage.reset();
    notify();
    auto self = shared_from_this();
    const auto target = copy->id;
    return quill::spawn(quill::mainExecutor(), [self, source, target]() -> asio::awaitable<void> {
        try {
            co_await self->store_->copyRemoteLLMAPIKey(source, target);
        } catch (...) {
            self->errorMessage = AppStore::userDescription(std::current_exception());
            self->notify();
        }
    });
}

std::optional<quill::Task<void>> RemoteLLMModelsEditor::deleteSelectedService() {
    if (!selectedModelID) return std::nullopt;
    const auto id = *selectedModelID;
    store_->removeRemoteLLMModel(id);
    seenServices_ = services();
    auto store = store_;
    auto removal = quill::spawn(quill::mainExecutor(), [store, id]() -> asio::awaitable<void> {
        try {
            co_await store->deleteRemoteLLMAPIKey(id);
        } catch (...) {
            // The service is gone either way; the orphaned key is named by its service id only.
            AppDebugLog::config().log().write(quill::LogType::error,
                                              "Removing the API key of deleted cleanup service " + id.uuidString() +
                                                  " failed: " + AppStore::userDescription(std::current_exception()));
        }
    });
    const auto& list = services();
    auto next = std::find_if(list.begin(), list.end(), [&](const RemoteLLMModel& m) { return m.id != id; });
    if (next != list.end()) selectedModelID = next->id;
    else selectedModelID.reset();
    errorMessage.reset();
    syncSelection();
    return removal;
}

} // namespace quillmere::model_pages
