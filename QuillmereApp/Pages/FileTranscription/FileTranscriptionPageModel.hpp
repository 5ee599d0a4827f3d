#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

// The model a file run uses: an installed on-device model by id, or a configured remote model by id.
struct FileTranscriptionModelSelection {
    enum class Kind { local = 0, remote = 1 };
    Kind kind = Kind::local;
    std::string localID;
    quill::UUID remoteID;

    static FileTranscriptionModelSelection local(std::string id) { return {Kind::local, std::move(id), {}}; }
    static FileTranscriptionModelSelection remote(quill::UUID id) { return {Kind::remote, {}, id}; }
    friend bool operator==(const FileTranscriptionModelSelection& a, const FileTranscriptionModelSelection& b) {
        return a.kind == b.kind && (a.kind == Kind::local ? a.localID == b.localID : a.remoteID == b.remoteID);
    }
};

struct FileTranscriptionModelOption {
    std::string label;
    FileTranscriptionModelSelection selection;
};
struct FileTranscriptionModelGroup {
    std::string title; // "On-device" or "Remote"
    std::vector<FileTranscriptionModelOption> options;
};

enum class FileTranscriptionStatusTint { secondary, accent, red };

// The view state and rules of the file transcription page, apart from its widgets. Main thread only;
// `onChange` hears of every change of the view state.
class FileTranscriptionPageModel : public std::enable_shared_from_this<FileTranscriptionPageModel> {
public:
    static std::shared_ptr<FileTranscriptionPageModel> make(std::shared_ptr<AppStore> store);
    ~FileTranscriptionPageModel();
    FileTranscriptionPageModel(const FileTranscriptionPageModel&) = delete;
    FileTranscriptionPageModel& operator=(const FileTranscriptionPageModel&) = delete;

    std::function<void()> onChange;

    // View state.
    const TranscriptionLanguage& selectedLanguage() const { return selectedLanguage_; }
    const std::optional<FileTranscriptionModelSelection>& selectedModel() const { return selectedModel_; }
    const std::optional<std::filesystem::path>& selectedFileURL() const { return selectedFileURL_; }
    bool isImporterPresented() const { return isImporterPresented_; }
    bool isRunning() const { return isRunning_; }
    const std::string& statusMessage() const { return statusMessage_; }
    const std::string& transcriptText() const { return transcriptText_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& detectedLanguageCode() const { return detectedLanguageCode_; }
    std::optional<double> lastTranscriptionDuration() const { return lastTranscriptionDuration_; }
    std::optional<double> lastRunDuration() const { return lastRunDuration_; }

    // The page appeared: keeps a valid choice, else picks the default model; then follows the store's
    // installed and remote models until the model goes away.
    void appear();
    void setSelectedLanguage(TranscriptionLanguage language);
    void setSelectedModel(std::optional<FileTranscriptionModelSelection> selection);
    void chooseFile();
    void importerClosed();
    // A failure's text, or the chosen file (none: nothing chosen).
    void handleImporterResult(std::variant<std::optional<std::filesystem::path>, std::string> result);
    void runAgain();
    void startTranscription(const std::filesystem::path& fileURL);
    void copyTranscript();

    // Derived texts and flags.
    std::vector<FileTranscriptionModelSelection> availableModelSelections() const;
    std::optional<FileTranscriptionModelSelection> defaultModelSelection() const;
    void reconcileSelectedModel(bool keepingCurrent);
    std::vector<FileTranscriptionModelGroup> modelGroups() const;
    std::string selectedModelLabel() const;
    std::optional<ResolvedTranscriptionTarget> resolvedTargetForSelection() const;
    std::vector<LanguagePickerSection> languageSections() const;
    bool hasAvailableModels() const { return !availableModelSelections().empty(); }
    bool modelSelectEnabled() const { return hasAvailableModels() && !isRunning_; }
    bool chooseFileEnabled() const { return hasAvailableModels() && !isRunning_; }
    bool runAgainEnabled() const { return hasAvailableModels() && !isRunning_ && selectedFileURL_.has_value(); }
    bool copyEnabled() const { return !transcriptText_.empty(); }
    std::optional<std::string> helpCaption() const;
    std::string fileName() const;
    std::string statusSymbolName() const;
    FileTranscriptionStatusTint statusTint() const;
    std::optional<std::string> detectedLanguageText() const;
    std::optional<std::string> transcribePillText() const;
    std::optional<std::string> timePillText() const;
    std::string transcriptBoxText() const { return transcriptText_.empty() ? "No transcript yet" : transcriptText_; }

    static std::string formattedDuration(double seconds);
    static std::string remoteLabel(const RemoteTranscriptionModel& model);
    static std::string_view stageText(TranscriptionStage stage);

    // The run's steps on the main thread.
    void applyStageStatus(TranscriptionStage stage);
    void applyRunResult(const TranscriptionSessionResult& result);
    void applyRunFailure(std::exception_ptr error);

private:
    explicit FileTranscriptionPageModel(std::shared_ptr<AppStore> store);
    std::vector<ModelDescriptor> compatibleInstalledModels() const;
    void changed();
    asio::awaitable<void> runFileTranscription(std::filesystem::path fileURL, ResolvedTranscriptionTarget target,
                                               std::optional<std::string> languageCode);

    std::shared_ptr<AppStore> store_;
    std::optional<AppStore::ObserverID> storeObserver_;
    std::optional<ModelLibraryStore::ObserverID> libraryObserver_;
    std::vector<RemoteTranscriptionModel> seenRemoteModels_;

    TranscriptionLanguage selectedLanguage_ = TranscriptionLanguage::autoDetect();
    std::optional<FileTranscriptionModelSelection> selectedModel_;
    std::optional<std::filesystem::path> selectedFileURL_;
    bool isImporterPresented_ = false;
    bool isRunning_ = false;
    std::string statusMessage_ = "Ready";
    std::string transcriptText_;
    std::optional<std::string> lastError_;
    std::optional<std::string> detectedLanguageCode_;
    std::optional<double> lastTranscriptionDuration_;
    std::optional<double> lastRunDuration_;
};

} // namespace quillmere
