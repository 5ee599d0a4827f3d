#include "QuillmereApp/UI/History/HistorySessionList.hpp"

#include <QPainter>

#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The pinned copy of the topmost group's header, drawn on the page background.
class PinnedHeader final : public QWidget {
public:
    explicit PinnedHeader(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    QString text;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qmColor(QMColor::canvas));
        HistoryRowDelegate::paintHeader(p, QRectF(rect()), text);
    }
};

} // namespace

HistoryListModel::HistoryListModel(quill::Calendar calendar, std::function<double()> now, QObject* parent)
    : QAbstractListModel(parent), calendar_(std::move(calendar)), now_(std::move(now)) {}

void HistoryListModel::setRecords(const std::vector<SessionRecord>* records) {
    beginResetModel();
    records_ = records;
    groups_ = records ? makeHistoryDayGroups(*records, calendar_, now_()) : std::vector<HistoryDayGroup>{};
    items_.clear();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        items_.push_back({true, g, groups_[g].recordIndexes.front()});
        for (auto index : groups_[g].recordIndexes) items_.push_back({false, g, index});
    }
    rowModels_.assign(records ? records->size() : 0, std::nullopt);
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& item = items_[index.row()];
    switch (role) {
    case isHeaderRole: return item.isHeader;
    case recordIndexRole: return static_cast<qulonglong>(item.recordIndex);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item.isHeader ? qs(groups_[item.group].headerText) : qs(rowModel(index.row()).snippet);
    default: return {};
    }
}

const HistoryRowModel& HistoryListModel::rowModel(int row) const {
    auto index = items_[row].recordIndex;
    auto& cached = rowModels_[index];
    if (!cached) cached = makeHistoryRow((*records_)[index], calendar_);
    return *cached;
}

int HistoryListModel::itemOfRecord(const UUID& id) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].isHeader && (*records_)[items_[i].recordIndex].id == id) return static_cast<int>(i);
    return -1;
}

HistoryRowDelegate::HistoryRowDelegate(const HistoryListModel* model, std::function<bool(const UUID&)> isSelected,
                                       QObject* parent)
    : QStyledItemDelegate(parent), model_(model), isSelected_(std::move(isSelected)) {}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {option.rect.width(), model_->isHeader(index.row()) ? headerHeight : rowHeight};
}

void HistoryRowDelegate::paintHeader(QPainter& p, const QRectF& rect, const QString& text) {
    QFont font = qmFont(11, kit::FontWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    p.setFont(font);
    p.setPen(qmColor(QMColor::textTertiary));
    p.drawText(rect.adjusted(10, 10, -10, -4), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const int row = index.row();
    // The list is inset 8 at the sides, as the stack's padding.
    const QRectF rect = QRectF(option.rect).adjusted(8, 1, -8, -1);
    if (model_->isHeader(row)) {
        HistoryRowDelegate::paintHeader(p, QRectF(option.rect), qs(model_->group(row).headerText));
        p.restore();
        return;
    }
    const auto& record = model_->record(row);
    const auto& model = model_->rowModel(row);
    if (isSelected_(record.id))
        qmPaintKeycap(p, rect, QMKeycapKind::standard, 9, 3, false);
    else if (option.state & QStyle::State_MouseOver)
        p.fillPath(qmShape(rect, 8), qmColor(QMColor::borderStrong, 0.5));

    const QRectF content = rect.adjusted(10, 9, -10, -9);
    // First line: time, profile, badge and duration.
    const QRectF line(content.left(), content.top(), content.width(), 16);
    double right = line.right();
    QFont small = qmFont(11, kit::FontWeight::regular, false);
    if (model.durationText) {
        QFont mono = qmFont(11, kit::FontWeight::regular, false);
        mono.setStyleHint(QFont::Monospace);
        p.setFont(mono);
        p.setPen(qmColor(QMColor::textSecondary));
        auto text = qs(*model.durationText);
        double w = QFontMetricsF(mono).horizontalAdvance(text);
        p.drawText(QRectF(right - w, line.top(), w, line.height()), Qt::AlignRight | Qt::AlignVCenter, text);
        right -= w + 6;
    }
    if (model.badge) {
        QFont badgeFont = qmFont(10, kit::FontWeight::semibold);
        auto text = qs(model.badge->text);
        double w = QFontMetricsF(badgeFont).horizontalAdvance(text) + 12;
        QRectF badge(right - w, line.top() + 1, w, line.height() - 2);
        p.fillPath(qmShape(badge, badge.height() / 2), qmToneFill(model.badge->tone));
        p.setFont(badgeFont);
        p.setPen(qmToneForeground(model.badge->tone));
        p.drawText(badge, Qt::AlignCenter, text);
        right = badge.left() - 6;
    }
    QFont time = qmFont(11, kit::FontWeight::semibold);
    p.setFont(time);
    p.setPen(qmColor(QMColor::textPrimary));
    auto timeText = qs(model.timeText);
    double timeWidth = QFontMetricsF(time).horizontalAdvance(timeText);
    p.drawText(QRectF(line.left(), line.top(), timeWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter, timeText);
    if (model.profileName) {
        p.setFont(small);
        p.setPen(qmColor(QMColor::textSecondary));
        QRectF name(line.left() + timeWidth + 6, line.top(), std::max(0.0, right - 4 - (line.left() + timeWidth + 6)), line.height());
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(small).elidedText(qs(*model.profileName), Qt::ElideRight, name.width()));
    }
    // Second line: the snippet.
    QFont snippet = qmFont(13, kit::FontWeight::regular);
    p.setFont(snippet);
    p.setPen(qmColor(model.snippetIsSecondary ? QMColor::textSecondary : QMColor::textPrimary));
    QRectF second(content.left(), line.bottom() + 4, content.width(), content.bottom() - line.bottom() - 4);
    p.drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(snippet).elidedText(qs(model.snippet).simplified(), Qt::ElideRight, second.width()));
    p.restore();
}

HistoryListView::HistoryListView(HistoryListModel* model, QWidget* parent)
    : QListView(parent), model_(model), pinned_(new PinnedHeader(viewport())) {
    setModel(model);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QListView { background: transparent; }");
    qmApplyThinScrollers(this);
    connect(model, &QAbstractItemModel::modelReset, this, [this] { updatePinnedHeader(); });
    updatePinnedHeader();
}

QString HistoryListView::pinnedHeaderText() const { return pinnedText_; }

void HistoryListView::updatePinnedHeader() {
    auto top = indexAt(QPoint(10, 0));
    if (!top.isValid() && model_->rowCount() > 0) top = model_->index(0);
    pinnedText_ = top.isValid() ? QString::fromStdString(model_->group(top.row()).headerText) : QString();
    auto* header = static_cast<PinnedHeader*>(pinned_);
    header->text = pinnedText_;
    header->setGeometry(0, 0, viewport()->width(), HistoryRowDelegate::headerHeight);
    header->setVisible(!pinnedText_.isEmpty());
    header->raise();
    header->update();
}

void HistoryListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    updatePinnedHeader();
}

void HistoryListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    updatePinnedHeader();
}

} // namespace quillmere::ui
