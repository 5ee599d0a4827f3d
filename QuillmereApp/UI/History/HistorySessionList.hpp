#pragma once
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include "QuillmereApp/Pages/History/HistoryPageModel.hpp"

namespace quillmere::ui {

class QMText;

// The loaded sessions as list items: one header item per day group, then its rows. Row texts are made
// only when a row is first painted, so a long history costs one pass over the dates.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { isHeaderRole = Qt::UserRole + 1, recordIndexRole };

    HistoryListModel(quill::Calendar calendar, std::function<double()> now, QObject* parent = nullptr);
    void setRecords(const std::vector<SessionRecord>* records);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    bool isHeader(int row) const { return items_[row].isHeader; }
    const HistoryDayGroup& group(int row) const { return groups_[items_[row].group]; }
    const SessionRecord& record(int row) const { return (*records_)[items_[row].recordIndex]; }
    const HistoryRowModel& rowModel(int row) const;
    // The item of a loaded record; -1 when it is not loaded.
    int itemOfRecord(const UUID& id) const;

private:
    struct Item {
        bool isHeader;
        std::size_t group;
        std::size_t recordIndex;
    };
    quill::Calendar calendar_;
    std::function<double()> now_;
    const std::vector<SessionRecord>* records_ = nullptr;
    std::vector<HistoryDayGroup> groups_;
    std::vector<Item> items_;
    mutable std::vector<std::optional<HistoryRowModel>> rowModels_;
};

// Paints day headers (11-px semibold, upper case, tertiary) and session rows (time, profile, badge,
// duration, snippet) in the sidebar-button look.
class HistoryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int headerHeight = 28;
    static constexpr int rowHeight = 56;

    HistoryRowDelegate(const HistoryListModel* model, std::function<bool(const UUID&)> isSelected, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    static void paintHeader(QPainter& p, const QRectF& rect, const QString& text);

private:
    const HistoryListModel* model_;
    std::function<bool(const UUID&)> isSelected_;
};

// The list with the header of the topmost day group pinned over it while scrolling.
class HistoryListView final : public QListView {
    Q_OBJECT
public:
    explicit HistoryListView(HistoryListModel* model, QWidget* parent = nullptr);
    // The text of the pinned header; empty when nothing is listed.
    QString pinnedHeaderText() const;
    QWidget* pinnedHeader() const { return pinned_; }
    void updatePinnedHeader();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    HistoryListModel* model_;
    QWidget* pinned_;
    QString pinnedText_;
};

} // namespace quillmere::ui
