#pragma once
#include <memory>

#include <QWidget>

#include "QuillmereApp/Pages/FileTranscription/FileTranscriptionPageModel.hpp"

class QFileDialog;
class QLabel;

namespace quillmere::ui {

class ActivitySpinner;
class QMText;
class QMSelect;
class SettingsButton;
class SettingsMetadataPill;

// The file transcription page: language and model selects, the file chooser with Run Again, the status
// line and the transcript box with its copy button. All state is the page model's.
class FileTranscriptionSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit FileTranscriptionSettingsView(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    ~FileTranscriptionSettingsView() override;

    FileTranscriptionPageModel& model() const { return *model_; }
    QMSelect* languageSelect() const { return language_; }
    QMSelect* modelSelect() const { return modelSelect_; }
    SettingsButton* chooseFileButton() const { return chooseFile_; }
    SettingsButton* runAgainButton() const { return runAgain_; }
    SettingsButton* copyButton() const { return copy_; }
    QMText* statusLabel() const { return status_; }
    QWidget* statusPill() const { return statusPill_; }
    QMText* fileNameLabel() const { return fileName_; }
    QMText* helpCaption() const { return caption_; }
    QMText* transcriptLabel() const { return transcript_; }
    QWidget* transcriptBox() const { return transcriptBox_; }
    QWidget* runningSpinner() const;
    SettingsMetadataPill* transcribePill() const { return transcribePill_; }
    SettingsMetadataPill* timePill() const { return timePill_; }
    SettingsMetadataPill* languagePill() const { return languagePill_; }

private:
    void refresh();
    void rebuildModelOptions();
    void presentImporter();

    std::shared_ptr<FileTranscriptionPageModel> model_;
    QMSelect* language_;
    QMSelect* modelSelect_;
    SettingsButton* chooseFile_;
    SettingsButton* runAgain_;
    ActivitySpinner* buttonSpinner_;
    QMText* fileName_;
    QWidget* statusPill_;
    ActivitySpinner* statusSpinner_;
    QWidget* statusSymbol_;
    QMText* status_;
    SettingsMetadataPill* languagePill_;
    QMText* caption_;
    SettingsMetadataPill* transcribePill_;
    SettingsMetadataPill* timePill_;
    SettingsButton* copy_;
    QWidget* transcriptBox_;
    QMText* transcript_;
};

} // namespace quillmere::ui
