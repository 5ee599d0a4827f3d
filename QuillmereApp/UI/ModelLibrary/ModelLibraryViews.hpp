#pragma once
// The Speech Models and LLM Models tabs: model cards with install and removal, the language filters, and
// the managers of remote speech models and remote cleanup services.
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Pages/ModelLibrary/ModelLibraryRowModel.hpp"
#include "QuillmereApp/Pages/ModelLibrary/ModelSectionsModel.hpp"
#include "QuillmereApp/Pages/ModelLibrary/RemoteModelEditors.hpp"

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace quillmere {
class AppStore;
}

namespace quillmere::ui {

class StoreObservation;
class QMSelect;
class QMText;
class QMTextField;
class SettingsButton;

// One model's card: name, pills, languages, the profiles using it, install progress and removal.
class ModelLibraryRow final : public QWidget {
    Q_OBJECT
public:
    ModelLibraryRow(std::shared_ptr<AppStore> store, ModelDescriptor model, QWidget* parent = nullptr);
    ~ModelLibraryRow() override;
    const ModelDescriptor& model() const { return model_; }
    const model_pages::ModelRowView& view() const { return view_; }
    QAbstractButton* installButton() const { return install_; }
    QAbstractButton* uninstallButton() const { return uninstall_; }
    QMessageBox* confirmation() const { return confirmation_; }
    // The wait for the confirmed removal's alert (none before a confirmed, accepted removal).
    const std::optional<quill::Task<void>>& removalAlertTask() const { return removalAlert_; }
    // The card's fill and border.
    static QColor fillColor();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void confirmUninstall();
    std::shared_ptr<AppStore> store_;
    ModelDescriptor model_;
    model_pages::ModelRowView view_;
    std::unique_ptr<StoreObservation> observation_;
    QHBoxLayout* line_;
    QPointer<QAbstractButton> install_;
    QPointer<QAbstractButton> uninstall_;
    QPointer<QMessageBox> confirmation_;
    std::optional<quill::Task<void>> removalAlert_;
};

// A vertical list of model cards with its empty text; rebuilt only when the listed models change.
class ModelRowList final : public QWidget {
    Q_OBJECT
public:
    explicit ModelRowList(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    void setModels(const std::vector<ModelDescriptor>& models, const std::optional<std::string>& emptyText);
    std::vector<ModelLibraryRow*> rows() const;
    // The empty text shown, or "" while rows are shown.
    QString emptyText() const;

private:
    std::shared_ptr<AppStore> store_;
    QVBoxLayout* layout_;
    std::vector<std::string> shownIDs_;
    std::optional<std::string> shownEmpty_;
    bool built_ = false;
};

class RemoteTranscriptionModelsManager;
class RemoteLLMModelsManager;

// The "Speech Models" tab.
class SpeechModelsSection final : public QWidget {
    Q_OBJECT
public:
    explicit SpeechModelsSection(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    ~SpeechModelsSection() override;
    QMSelect* languageFilter() const { return filter_; }
    ModelRowList* list() const { return list_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    RemoteTranscriptionModelsManager* remoteManager() const { return remote_; }
    const std::vector<quill::Task<void>>& refreshTasks() const { return refreshes_; }
    const model_pages::LanguageFilter& selectedLanguageFilter() const { return selected_; }

private:
    void sync();
    std::shared_ptr<AppStore> store_;
    std::unique_ptr<StoreObservation> observation_;
    model_pages::LanguageFilter selected_;
    std::vector<TranscriptionLanguage> options_;
    QMSelect* filter_;
    ModelRowList* list_;
    QAbstractButton* refresh_;
    RemoteTranscriptionModelsManager* remote_;
    std::vector<quill::Task<void>> refreshes_;
};

// The "LLM Models" tab.
class LLMModelsSection final : public QWidget {
    Q_OBJECT
public:
    explicit LLMModelsSection(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    ~LLMModelsSection() override;
    QMSelect* languageFilter() const { return filter_; }
    ModelRowList* list() const { return list_; }
    RemoteLLMModelsManager* remoteManager() const { return remote_; }

private:
    void sync();
    std::shared_ptr<AppStore> store_;
    std::unique_ptr<StoreObservation> observation_;
    model_pages::LanguageFilter selected_;
    std::vector<TranscriptionLanguage> options_;
    QMSelect* filter_;
    ModelRowList* list_;
    RemoteLLMModelsManager* remote_;
};

// The list of remote speech models and its editor, with the configuration test.
class RemoteTranscriptionModelsManager final : public QWidget {
    Q_OBJECT
public:
    explicit RemoteTranscriptionModelsManager(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    ~RemoteTranscriptionModelsManager() override;
    model_pages::RemoteTranscriptionModelsEditor& editor() { return *editor_; }
    // The tasks started by the buttons, newest last.
    const std::vector<quill::Task<void>>& tasks() const { return tasks_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void sync();
    void syncList();
    std::shared_ptr<AppStore> store_;
    std::shared_ptr<model_pages::RemoteTranscriptionModelsEditor> editor_;
    std::unique_ptr<StoreObservation> observation_;
    QVBoxLayout* list_;
    std::optional<std::vector<RemoteTranscriptionModel>> shownModels_;
    std::optional<quill::UUID> shownSelection_;
    QWidget* header_;
    QMSelect* provider_;
    QMSelect* preset_;
    std::optional<RemoteTranscriptionProvider> presetsShownFor_;
    QMTextField* name_;
    QWidget* customField_;
    QMTextField* modelID_;
    QAbstractButton* advanced_;
    QWidget* advancedBody_;
    QMTextField* baseURL_;
    QMTextField* apiKey_;
    QAbstractButton* save_;
    QAbstractButton* test_;
    QAbstractButton* clone_;
    QAbstractButton* delete_;
    QWidget* result_;
    QMText* resultText_;
    QWidget* error_;
    QMText* errorText_;
    std::optional<std::string> shownHeader_;
    std::vector<quill::Task<void>> tasks_;
};

// The list of OpenAI-compatible cleanup services and its editor.
class RemoteLLMModelsManager final : public QWidget {
    Q_OBJECT
public:
    explicit RemoteLLMModelsManager(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    ~RemoteLLMModelsManager() override;
    model_pages::RemoteLLMModelsEditor& editor() { return *editor_; }
    const std::vector<quill::Task<void>>& tasks() const { return tasks_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void sync();
    void syncList();
    std::shared_ptr<AppStore> store_;
    std::shared_ptr<model_pages::RemoteLLMModelsEditor> editor_;
    std::unique_ptr<StoreObservation> observation_;
    QVBoxLayout* list_;
    std::optional<std::vector<RemoteLLMModel>> shownServices_;
    std::optional<quill::UUID> shownSelection_;
    QWidget* header_;
    std::optional<std::string> shownHeader_;
    QMTextField* name_;
    QMTextField* baseURL_;
    QMTextField* modelID_;
    QMTextField* apiKey_;
    QAbstractButton* save_;
    QAbstractButton* clone_;
    QAbstractButton* delete_;
    QWidget* error_;
    QMText* errorText_;
    std::vector<quill::Task<void>> tasks_;
};

} // namespace quillmere::ui
