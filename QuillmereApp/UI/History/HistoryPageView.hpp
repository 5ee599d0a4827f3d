#pragma once
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "QuillmereApp/UI/History/HistorySessionList.hpp"
#include "QuillmereApp/UI/History/HistorySessionDetail.hpp"

class QAction;
class QLabel;
class QStackedWidget;

namespace quillmere::ui {

class ActivitySpinner;
class QMButton;
class QMFilterChip;
class QMIconMenu;
class QMPageToolbar;
class QMSearchField;

// Which calendar and clock the history page dates its rows with.
struct HistoryPageClock {
    quill::Calendar calendar = quill::Calendar::current();
    std::function<double()> now;
};

// The history page's header: totals, the search field and the actions menu with its two confirmations.
class HistoryPageToolbar final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPageToolbar(std::shared_ptr<AppStore> store, QWidget* parent = nullptr);
    ~HistoryPageToolbar() override;
    QMPageToolbar* toolbar() const { return toolbar_; }
    QMSearchField* searchField() const { return search_; }
    QMIconMenu* actionsMenu() const { return menu_; }
    QAction* saveAudioAction() const { return saveAudio_; }
    QAction* cleanAudioAction() const { return cleanAudio_; }
    QAction* cleanAllAction() const { return cleanAll_; }

private:
    void refresh();
    // Asks with a destructive button and Cancel; true when confirmed.
    bool confirm(const HistoryConfirmation& confirmation, const QString& objectName);

    std::shared_ptr<AppStore> store_;
    HistoryState::ObserverID historyObserver_{};
    AppStore::ObserverID storeObserver_{};
    QMPageToolbar* toolbar_;
    QMSearchField* search_;
    QMIconMenu* menu_;
    QAction* saveAudio_;
    QAction* cleanAudio_;
    QAction* cleanAll_;
};

// The history page's body: the empty state, or the session list beside the shown session's detail.
class HistorySettingsSection final : public QWidget {
    Q_OBJECT
public:
    explicit HistorySettingsSection(std::shared_ptr<AppStore> store, HistoryPageClock clock = {}, QWidget* parent = nullptr);
    ~HistorySettingsSection() override;

    const std::optional<UUID>& selectedID() const { return selectedID_; }
    void select(const UUID& id);

    QWidget* emptyState() const { return empty_; }
    QWidget* split() const { return split_; }
    QWidget* listColumn() const { return listColumn_; }
    HistoryListView* listView() const { return list_; }
    HistoryListModel* listModel() const { return model_; }
    QWidget* footer() const { return footer_; }
    QLabel* footerLabel() const;
    QMButton* loadMoreButton() const { return loadMore_; }
    QLabel* noMatchLabel() const { return noMatch_; }
    QWidget* noMatchDetail() const { return noMatchDetail_; }
    HistorySessionDetail* detail() const { return detail_; }
    QMFilterChip* chip(const QString& title) const;
    bool isExporting() const { return exporting_; }
    // A row's rectangle in the list's viewport.
    QRect rowRect(const UUID& id) const;

private:
    void refresh();
    void refreshBody();
    void refreshList();
    void refreshFooter();
    void rebuildChips();
    void refreshDetail();
    void presentExport(std::optional<FileExportRequest> request);

    std::shared_ptr<AppStore> store_;
    HistoryPageClock clock_;
    HistoryState::ObserverID observer_{};
    std::optional<UUID> selectedID_;
    bool exporting_ = false;

    QStackedWidget* stack_;
    QWidget* empty_;
    QWidget* split_;
    QWidget* listColumn_;
    QWidget* chipBar_;
    QStackedWidget* listStack_;
    QLabel* noMatch_;
    HistoryListModel* model_;
    HistoryListView* list_;
    QWidget* footer_;
    QLabel* footerText_;
    QMButton* loadMore_;
    ActivitySpinner* loadingSpinner_;
    QStackedWidget* detailStack_;
    QWidget* noMatchDetail_;
    QWidget* detailHost_;
    HistorySessionDetail* detail_ = nullptr;
};

// A centred symbol, title and description filling its area.
QWidget* makeHistoryEmptyState(const QString& symbol, const QString& title, const QString& description);

} // namespace quillmere::ui
