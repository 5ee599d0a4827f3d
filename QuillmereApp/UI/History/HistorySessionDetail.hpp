#pragma once
#include <functional>
#include <memory>

#include <QWidget>

#include "QuillmereApp/Pages/History/HistoryPageModel.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

class QGridLayout;
class QLabel;

namespace quillmere::ui {

class QMButton;
class QMIconMenu;
class QMIconButton;
class QMSegmentedControl;
class QMText;
class QMBanner;

// One stored session: title, subtitle, copy, export and delete, the version switch, the failure banner,
// the transcript card and the metadata grid. Made anew for every shown session, so the version starts
// at Cleaned.
class HistorySessionDetail final : public QWidget {
    Q_OBJECT
public:
    using ExportHandler = std::function<void(std::optional<FileExportRequest>)>;
    HistorySessionDetail(std::shared_ptr<AppStore> store, SessionRecord record, quill::Calendar calendar, double now,
                         ExportHandler presentExport, QWidget* parent = nullptr);

    const SessionRecord& record() const { return record_; }
    TranscriptVersion version() const { return version_; }
    void setVersion(TranscriptVersion version);
    // While an export runs its menu is disabled.
    void setExporting(bool exporting);

    QMButton* copyButton() const { return copy_; }
    QMIconMenu* exportMenu() const { return export_; }
    QAction* exportCleanedAction() const { return exportCleaned_; }
    QAction* exportRawAction() const { return exportRaw_; }
    QAction* exportAudioAction() const { return exportAudio_; }
    QMIconButton* deleteButton() const { return delete_; }
    QMSegmentedControl* versionControl() const { return versions_; }
    QMBanner* failureBanner() const { return banner_; }
    QMText* transcriptLabel() const { return transcript_; }
    QWidget* transcriptCard() const { return card_; }
    QString metadataValue(const QString& key) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void layoutMetadata();

    std::shared_ptr<AppStore> store_;
    SessionRecord record_;
    quill::Calendar calendar_;
    double now_;
    ExportHandler presentExport_;
    TranscriptVersion version_ = TranscriptVersion::cleaned;
    HistoryDetailModel model_;

    QMText* title_;
    QMText* subtitle_;
    QMButton* copy_;
    QMIconMenu* export_;
    QAction* exportCleaned_;
    QAction* exportRaw_;
    QAction* exportAudio_;
    QMIconButton* delete_;
    QMSegmentedControl* versions_;
    QMBanner* banner_ = nullptr;
    QWidget* card_;
    QMText* transcript_;
    QWidget* metadata_;
    QGridLayout* metadataGrid_;
    std::vector<QWidget*> metadataItems_;
    int metadataColumns_ = 0;
};

} // namespace quillmere::ui
