#include "QuillmereApp/Pages/FileTranscription/FileTranscriptionPageModel.hpp"

#include <cmath>
#include <cstdio>
#include <numeric>

#include "Platform/Concurrency.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Store/SessionOutcome.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"

namespace quillmere {

namespace {

constexpr const char* kNoModels = "No speech models available";
constexpr const char* kChooseModel = "Choose a model";
constexpr const char* kNoUsableModel = "Choose an available speech model";

std::string providerName(RemoteTranscriptionProvider provider) {
    switch (provider) {
    case RemoteTranscriptionProvider::openAI: return "OpenAI";
    case RemoteTranscriptionProvider::openRouter: return "OpenRouter";
    case RemoteTranscriptionProvider::gemini: return "Gemini";
    }
    return std::string(toString(provider));
}

} // namespace

std::shared_ptr<FileTranscriptionPageModel> FileTranscriptionPageModel::make(std::shared_ptr<AppStore> store) {
    return std::shared_ptr<FileTranscriptionPageModel>(new FileTranscriptionPageModel(std::move(store)));
}

FileTranscriptionPageModel::FileTranscriptionPageModel(std::shared_ptr<AppStore> store) : store_(std::move(store)) {}

FileTranscriptionPageModel::~FileTranscriptionPageModel() {
    if (storeObserver_) store_->removeObserver(*storeObserver_);
    if (libraryObserver_) store_->modelLibrary().removeObserver(*libraryObserver_);
}

void FileTranscriptionPageModel::changed() {
    if (onChange) onChange();
}

void FileTranscriptionPageModel::appear() {
    reconcileSelectedModel(true);
    seenRemoteModels_ = store_->config().remoteTranscriptionModels;
    std::weak_ptr<FileTranscriptionPageModel> weak = weak_from_this();
    if (!libraryObserver_)
        libraryObserver_ = store_->modelLibrary().addObserver([weak](ModelLibraryStore::Property property) {
            auto self = weak.lock();
            if (self && property == ModelLibraryStore::Property::installedModels) self->reconcileSelectedModel(true);
        });
    if (!storeObserver_)
        storeObserver_ = store_->addObserver([weak](AppStoreProperty property) {
            auto self = weak.lock();
            if (!self || property != AppStoreProperty::config) return;
            const auto& remote = self->store_->config().remoteTranscriptionModels;
            if (remote == self->seenRemoteModels_) return;
            self->seenRemoteModels_ = remote;
            self->reconcileSelectedModel(true);
        });
}

void FileTranscriptionPageModel::setSelectedLanguage(TranscriptionLanguage language) {
    bool same = language == selectedLanguage_;
    selectedLanguage_ = std::move(language);
    reconcileSelectedModel(same);
}

void FileTranscriptionPageModel::setSelectedModel(std::optional<FileTranscriptionModelSelection> selection) {
    selectedModel_ = std::move(selection);
    changed();
}

std::vector<ModelDescriptor> FileTranscriptionPageModel::compatibleInstalledModels() const {
    return ModelLibraryStore::speechModelsSupportingLanguage(store_->modelLibrary().installedModels(), selectedLanguage_);
}

std::vector<FileTranscriptionModelSelection> FileTranscriptionPageModel::availableModelSelections() const {
    std::vector<FileTranscriptionModelSelection> out;
    for (const auto& model : compatibleInstalledModels()) out.push_back(FileTranscriptionModelSelection::local(model.id));
    for (const auto& model : store_->config().remoteTranscriptionModels)
        out.push_back(FileTranscriptionModelSelection::remote(model.id));
    return out;
}

std::optional<FileTranscriptionModelSelection> FileTranscriptionPageModel::defaultModelSelection() const {
    auto available = availableModelSelections();
    if (available.empty()) return std::nullopt;
    auto target = store_->resolvedTranscriptionTarget(store_->activeProfile());
    auto candidate = target.remoteTarget()
                         ? FileTranscriptionModelSelection::remote(target.remoteTarget()->configurationID)
                         : FileTranscriptionModelSelection::local(target.localModelID());
    if (std::find(available.begin(), available.end(), candidate) != available.end()) return candidate;
    return available.front();
}

void FileTranscriptionPageModel::reconcileSelectedModel(bool keepingCurrent) {
    auto available = availableModelSelections();
    if (available.empty()) {
        selectedModel_.reset();
    } else if (!(keepingCurrent && selectedModel_ &&
                 std::find(available.begin(), available.end(), *selectedModel_) != available.end())) {
        selectedModel_ = defaultModelSelection();
    }
    changed();
}

std::string FileTranscriptionPageModel::remoteLabel(const RemoteTranscriptionModel& model) {
    return model.name + " (" + providerName(model.provider) + ")";
}

std::vector<FileTranscriptionModelGroup> FileTranscriptionPageModel::modelGroups() const {
    std::vector<FileTranscriptionModelGroup> groups;
    FileTranscriptionModelGroup local{"On-device", {}};
    for (const auto& model : compatibleInstalledModels())
        local.options.push_back({shortDisplayName(model), FileTranscriptionModelSelection::local(model.id)});
    FileTranscriptionModelGroup remote{"Remote", {}};
    for (const auto& model : store_->config().remoteTranscriptionModels)
        remote.options.push_back({remoteLabel(model), FileTranscriptionModelSelection::remote(model.id)});
    if (!local.options.empty()) groups.push_back(std::move(local));
    if (!remote.options.empty()) groups.push_back(std::move(remote));
    return groups;
}

std::string FileTranscriptionPageModel::selectedModelLabel() const {
    if (!selectedModel_) return kNoModels;
    if (selectedModel_->kind == FileTranscriptionModelSelection::Kind::remote) {
        for (const auto& model : store_->config().remoteTranscriptionModels)
            if (model.id == selectedModel_->remoteID) return remoteLabel(model);
        return kChooseModel;
    }
    for (const auto& model : compatibleInstalledModels())
        if (model.id == selectedModel_->localID) return shortDisplayName(model);
    return kChooseModel;
}

std::optional<ResolvedTranscriptionTarget> FileTranscriptionPageModel::resolvedTargetForSelection() const {
    if (!selectedModel_) return std::nullopt;
    if (selectedModel_->kind == FileTranscriptionModelSelection::Kind::remote) {
        for (const auto& model : store_->config().remoteTranscriptionModels)
            if (model.id == selectedModel_->remoteID)
                return ResolvedTranscriptionTarget::remote(RemoteTranscriptionTarget::from(model));
        return std::nullopt;
    }
    for (const auto& model : compatibleInstalledModels())
        if (model.id == selectedModel_->localID) return ResolvedTranscriptionTarget::local(model.id);
    return std::nullopt;
}

std::vector<LanguagePickerSection> FileTranscriptionPageModel::languageSections() const {
    return AppStore::languagePickerSections(BrooksoundEngineAdapter::supportedLanguages());
}

std::optional<std::string> FileTranscriptionPageModel::helpCaption() const {
    if (hasAvailableModels()) return std::nullopt;
    return "Install a speech model for " + selectedLanguage_.displayName() +
           ", or add a remote speech model in Settings > Speech Models.";
}

std::string FileTranscriptionPageModel::fileName() const {
    return selectedFileURL_ ? selectedFileURL_->filename().string() : "No audio file selected";
}

std::string FileTranscriptionPageModel::statusSymbolName() const {
    if (lastError_) return "exclamationmark.circle.fill";
    return transcriptText_.empty() ? "circle.fill" : "checkmark.circle.fill";
}

FileTranscriptionStatusTint FileTranscriptionPageModel::statusTint() const {
    if (lastError_) return FileTranscriptionStatusTint::red;
    return isRunning_ ? FileTranscriptionStatusTint::accent : FileTranscriptionStatusTint::secondary;
}

std::optional<std::string> FileTranscriptionPageModel::detectedLanguageText() const {
    if (!detectedLanguageCode_) return std::nullopt;
    return TranscriptionLanguage(lowercased(quill::trimmingWhitespaceAndNewlines(*detectedLanguageCode_))).displayName();
}

std::optional<std::string> FileTranscriptionPageModel::transcribePillText() const {
    if (!lastTranscriptionDuration_) return std::nullopt;
    return "Transcribe " + formattedDuration(*lastTranscriptionDuration_);
}

std::optional<std::string> FileTranscriptionPageModel::timePillText() const {
    if (!lastRunDuration_) return std::nullopt;
    return "Time " + formattedDuration(*lastRunDuration_);
}

std::string FileTranscriptionPageModel::formattedDuration(double seconds) {
    if (seconds >= 60) {
        auto whole = static_cast<long long>(seconds);
        return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
    }
    if (seconds < 10) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
        return buffer;
    }
    return std::to_string(static_cast<long long>(std::round(seconds))) + "s";
}

std::string_view FileTranscriptionPageModel::stageText(TranscriptionStage stage) {
    switch (stage) {
    case TranscriptionStage::preparingAudio: return "Preparing";
    case TranscriptionStage::transcribing: return "Transcribing";
    case TranscriptionStage::postProcessing: return "Post-processing";
    case TranscriptionStage::delivering: return "Delivering";
    }
    return "";
}

void FileTranscriptionPageModel::chooseFile() {
    lastError_.reset();
    isImporterPresented_ = true;
    changed();
}

void FileTranscriptionPageModel::importerClosed() {
    isImporterPresented_ = false;
    changed();
}

void FileTranscriptionPageModel::handleImporterResult(
    std::variant<std::optional<std::filesystem::path>, std::string> result) {
    if (auto* failure = std::get_if<std::string>(&result)) {
        lastError_ = *failure;
        statusMessage_ = *failure;
        changed();
        return;
    }
    auto& file = std::get<std::optional<std::filesystem::path>>(result);
    if (!file) return;
    selectedFileURL_ = *file;
    changed();
    startTranscription(*file);
}

void FileTranscriptionPageModel::runAgain() {
    if (selectedFileURL_) startTranscription(*selectedFileURL_);
}

void FileTranscriptionPageModel::copyTranscript() {
    store_->copyTextToPasteboard(transcriptText_, "Copied transcript");
}

void FileTranscriptionPageModel::startTranscription(const std::filesystem::path& fileURL) {
    if (isRunning_) return;
    auto target = resolvedTargetForSelection();
    if (!target) {
        lastError_ = kNoUsableModel;
        statusMessage_ = kNoUsableModel;
        changed();
        return;
    }
    transcriptText_.clear();
    detectedLanguageCode_.reset();
    lastTranscriptionDuration_.reset();
    lastRunDuration_.reset();
    lastError_.reset();
    isRunning_ = true;
    statusMessage_ = "Preparing audio...";
    changed();
    std::optional<std::string> languageCode;
    if (selectedLanguage_.rawValue() != "auto") languageCode = selectedLanguage_.rawValue();
    // The run holds the page: it ends on its own even when the page goes away.
    auto self = shared_from_this();
    quill::spawn(quill::mainExecutor(), [self, fileURL, target = *target, languageCode]() -> asio::awaitable<void> {
        co_await self->runFileTranscription(fileURL, target, languageCode);
    });
}

asio::awaitable<void> FileTranscriptionPageModel::runFileTranscription(std::filesystem::path fileURL,
                                                                       ResolvedTranscriptionTarget target,
                                                                       std::optional<std::string> languageCode) {
    // User-chosen files need no access grant on this platform.
    auto profile = store_->activeProfile();
    SessionFileRequest request;
    request.sessionID = quill::UUID();
    request.audioURL = std::move(fileURL);
    request.profileID = profile.id;
    request.target = std::move(target);
    request.languageCode = std::move(languageCode);
    request.customVocabulary = profile.customVocabulary;
    request.pipelineProfile = store_->makeSessionPipelineProfile(profile);
    request.output = SessionFileRequest::Review{};
    SessionCommand command{SessionCommand::TranscribeFile{std::move(request)}};
    std::weak_ptr<FileTranscriptionPageModel> weak = weak_from_this();
    SessionOutcomeCollector::StageCallback onStage = [weak](TranscriptionStage stage) -> asio::awaitable<void> {
        auto apply = [weak, stage] {
            if (auto self = weak.lock()) self->applyStageStatus(stage);
        };
        co_await quill::onMain(apply);
    };
    std::optional<TranscriptionSessionResult> result;
    std::exception_ptr failure;
    try {
        result = co_await awaitSessionOutcome(std::move(command), store_->transcriptionSessionCoordinator(), onStage);
    } catch (...) {
        failure = std::current_exception();
    }
    auto finish = [this, &result, failure] {
        if (result) applyRunResult(*result);
        else applyRunFailure(failure);
    };
    co_await quill::onMain(finish);
}

void FileTranscriptionPageModel::applyStageStatus(TranscriptionStage stage) {
    statusMessage_ = std::string(stageText(stage));
    changed();
}

void FileTranscriptionPageModel::applyRunResult(const TranscriptionSessionResult& result) {
    transcriptText_ = result.rawTranscript.empty() ? result.processedTranscript : result.rawTranscript;
    detectedLanguageCode_ = result.languageCode;
    auto transcribing = result.stageDurations.find(TranscriptionStageID::transcribing);
    lastTranscriptionDuration_ = transcribing == result.stageDurations.end()
                                     ? std::nullopt
                                     : std::optional<double>(transcribing->second);
    lastRunDuration_ = std::accumulate(result.stageDurations.begin(), result.stageDurations.end(), 0.0,
                                       [](double sum, const auto& entry) { return sum + entry.second; });
    statusMessage_ = result.deliveryStatus;
    isRunning_ = false;
    changed();
}

void FileTranscriptionPageModel::applyRunFailure(std::exception_ptr error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const CategorizedTranscriptionError& categorized) {
        message = categorized.message();
    } catch (...) {
        message = AppStore::userDescription(std::current_exception());
    }
    lastError_ = message;
    statusMessage_ = message;
    isRunning_ = false;
    changed();
}

} // namespace quillmere
