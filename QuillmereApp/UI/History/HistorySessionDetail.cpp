#include "QuillmereApp/UI/History/HistorySessionDetail.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "QuillmereApp/UI/History/TranscriptScroll.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
constexpr int kMetadataColumnWidth = 110;
constexpr int kMetadataSpacing = 12;

} // namespace

HistorySessionDetail::HistorySessionDetail(std::shared_ptr<AppStore> store, SessionRecord record, quill::Calendar calendar,
                                           double now, ExportHandler presentExport, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), record_(std::move(record)), calendar_(std::move(calendar)), now_(now),
      presentExport_(std::move(presentExport)) {
    model_ = makeHistoryDetail(record_, version_, store_->modelDisplayName(record_.modelID), calendar_, now_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);

    // Header: title and subtitle, then copy, export and delete.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new QMText(qs(model_.title), qmFont(18, kit::FontWeight::semibold), QMColor::textPrimary);
    title_->setObjectName("detailTitle");
    subtitle_ = new QMText(qs(model_.subtitle), qmFont(12, kit::FontWeight::regular), QMColor::textSecondary);
    subtitle_->setObjectName("detailSubtitle");
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts);
    header->addStretch(1);
    header->addSpacing(12);
    copy_ = new QMButton(qs(model_.copyLabel), kit::QMButtonVariant::primary, kit::QMButtonSize::regular);
    copy_->setObjectName("copyTranscriptButton");
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        if (version_ == TranscriptVersion::raw) store_->copyRawTranscript(record_.id);
        else store_->copyProcessedTranscript(record_.id);
    });
    header->addWidget(copy_, 0, Qt::AlignTop);
    export_ = new QMIconMenu("square.and.arrow.up", "Export");
    export_->setObjectName("exportMenu");
    exportCleaned_ = export_->menu()->addAction("Export Cleaned Markdown…");
    exportRaw_ = export_->menu()->addAction("Export Raw Markdown…");
    exportAudio_ = export_->menu()->addAction("Export Audio File…");
    // The store answers with a request or, where one applies, a status message.
    connect(exportCleaned_, &QAction::triggered, this, [this] {
        presentExport_(store_->makeTranscriptExportRequest(record_.id, HistoryTranscriptKind::processed, "Cleaned"));
    });
    connect(exportRaw_, &QAction::triggered, this, [this] {
        presentExport_(store_->makeTranscriptExportRequest(record_.id, HistoryTranscriptKind::raw, "Raw"));
    });
    connect(exportAudio_, &QAction::triggered, this,
            [this] { presentExport_(store_->makeSessionAudioExportRequest(record_.id)); });
    header->addWidget(export_, 0, Qt::AlignTop);
    delete_ = new QMIconButton("trash", "Delete session", QMColor::dangerForeground);
    delete_->setObjectName("deleteSessionButton");
    connect(delete_, &QAbstractButton::clicked, this, [this] { store_->deleteHistoryRecord(record_.id); });
    header->addWidget(delete_, 0, Qt::AlignTop);
    column->addLayout(header);

    versions_ = new QMSegmentedControl("Transcript version",
                                       {{QVariant(int(TranscriptVersion::cleaned)), "Cleaned", false, {}},
                                        {QVariant(int(TranscriptVersion::raw)), "Raw", false, {}}},
                                       kit::QMButtonSize::small);
    versions_->setObjectName("transcriptVersion");
    versions_->setSelection(int(version_));
    connect(versions_, &QMSegmentedControl::selected, this,
            [this](const QVariant& value) { setVersion(TranscriptVersion(value.toInt())); });
    column->addWidget(versions_, 0, Qt::AlignLeft);

    if (model_.showsFailureBanner) {
        auto message = model_.failureMessage ? std::optional<QString>(qs(*model_.failureMessage)) : std::nullopt;
        banner_ = new QMBanner("Transcription failed", message, QMTone::danger);
        banner_->setObjectName("failureBanner");
        column->addWidget(banner_);
    }

    // The transcript card: the whole text in a thin-scrolled area on the card surface.
    auto* card = new QMCard(0, 12);
    card->setObjectName("transcriptCard");
    card_ = card;
    auto* scroll = makeTranscriptScroll(15, 18, &transcript_);
    card->contentLayout()->addWidget(scroll);
    column->addWidget(card, 1);

    metadata_ = new QWidget;
    metadata_->setObjectName("metadataGrid");
    metadataGrid_ = new QGridLayout(metadata_);
    metadataGrid_->setContentsMargins(0, 0, 0, 0);
    metadataGrid_->setHorizontalSpacing(kMetadataSpacing);
    metadataGrid_->setVerticalSpacing(kMetadataSpacing);
    for (const auto& item : model_.metadata) {
        auto* cell = new QWidget;
        cell->setObjectName("metadata:" + qs(item.key));
        cell->setMinimumWidth(kMetadataColumnWidth);
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        stack->addWidget(new QMText(qs(item.key), qmFont(11, kit::FontWeight::regular), QMColor::textTertiary));
        auto* value = new QMText(qs(item.value), qmFont(12, kit::FontWeight::regular), QMColor::textPrimary);
        value->setObjectName("value");
        value->setElide(Qt::ElideMiddle);
        stack->addWidget(value);
        cell->setAccessibleName(qs(item.key + ": " + item.value));
        metadataItems_.push_back(cell);
    }
    column->addWidget(metadata_);
    refresh();
    layoutMetadata();
}

void HistorySessionDetail::setVersion(TranscriptVersion version) {
    version_ = version;
    versions_->setSelection(int(version));
    refresh();
}

void HistorySessionDetail::setExporting(bool exporting) { export_->setEnabled(!exporting); }

void HistorySessionDetail::refresh() {
    model_ = makeHistoryDetail(record_, version_, store_->modelDisplayName(record_.modelID), calendar_, now_);
    copy_->setText(qs(model_.copyLabel));
    copy_->setEnabled(model_.copyEnabled);
    transcript_->setText(qs(model_.versionText));
    transcript_->setColorToken(model_.versionTextIsPlaceholder ? QMColor::textSecondary : QMColor::textPrimary);
    exportCleaned_->setEnabled(model_.exportCleanedEnabled);
    exportRaw_->setEnabled(model_.exportRawEnabled);
    exportAudio_->setEnabled(model_.exportAudioEnabled);
}

QString HistorySessionDetail::metadataValue(const QString& key) const {
    auto* cell = findChild<QWidget*>("metadata:" + key);
    auto* value = cell ? cell->findChild<QMText*>("value") : nullptr;
    return value ? value->text() : QString();
}

void HistorySessionDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutMetadata();
}

// As many columns of at least 110 as fit.
void HistorySessionDetail::layoutMetadata() {
    int available = std::max(0, width() - 48);
    int columns = std::clamp((available + kMetadataSpacing) / (kMetadataColumnWidth + kMetadataSpacing), 1,
                             static_cast<int>(metadataItems_.size()));
    if (columns == metadataColumns_) return;
    metadataColumns_ = columns;
    for (auto* item : metadataItems_) metadataGrid_->removeWidget(item);
    for (std::size_t i = 0; i < metadataItems_.size(); ++i)
        metadataGrid_->addWidget(metadataItems_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns,
                                 Qt::AlignLeft | Qt::AlignTop);
}

} // namespace quillmere::ui
