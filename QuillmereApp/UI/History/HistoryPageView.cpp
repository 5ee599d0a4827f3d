#include "QuillmereApp/UI/History/HistoryPageView.hpp"

#include <ctime>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/UI/History/ActivitySpinner.hpp"
#include "QuillmereApp/UI/History/ExportSavePanel.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A large tinted symbol.
class SymbolView final : public QWidget {
public:
    explicit SymbolView(QString symbol) : symbol_(std::move(symbol)) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        qmPaintSymbol(p, QRectF(rect()), symbol_, 36, qmColor(QMColor::textTertiary));
    }

private:
    QString symbol_;
};

// The list column keeps to 280...380 wide and asks for 360.
class ListColumn final : public QWidget {
public:
    ListColumn() {
        setMinimumWidth(280);
        setMaximumWidth(380);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {360, QWidget::sizeHint().height()}; }
};

template <typename T>
int indexOf(const std::vector<T>& values, const T& value) {
    auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? 0 : static_cast<int>(it - values.begin());
}

} // namespace

QWidget* makeHistoryEmptyState(const QString& symbol, const QString& title, const QString& description) {
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new SymbolView(symbol), 0, Qt::AlignHCenter);
    auto* titleText = new QMText(title, qmFont(17, kit::FontWeight::semibold), QMColor::textPrimary);
    titleText->setObjectName("emptyTitle");
    column->addWidget(titleText, 0, Qt::AlignHCenter);
    auto* descriptionText = new QMText(description, qmFont(13, kit::FontWeight::regular), QMColor::textSecondary);
    column->addWidget(descriptionText, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return area;
}

// ---- toolbar

HistoryPageToolbar::HistoryPageToolbar(std::shared_ptr<AppStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    auto* trailing = new QWidget;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    search_ = new QMSearchField("Search saved sessions", 240);
    search_->setObjectName("historySearch");
    search_->setToolTip("Search profile names, languages, transcript text, and status.");
    search_->lineEdit()->setText(qs(store_->history().filter().searchText));
    // The store waits 0.2 s after the last edit before it reloads.
    connect(search_->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        auto value = text.toStdString();
        store_->updateHistoryFilter([value](HistoryFilterState& f) { f.searchText = value; });
    });
    row->addWidget(search_);
    menu_ = new QMIconMenu("ellipsis", "More history actions");
    menu_->setObjectName("historyActions");
    saveAudio_ = menu_->menu()->addAction("Save Recording Audio");
    saveAudio_->setCheckable(true);
    connect(saveAudio_, &QAction::triggered, this, [this](bool checked) { store_->setStoreAudioHistoryEnabled(checked); });
    menu_->menu()->addSeparator();
    cleanAudio_ = menu_->menu()->addAction("Clean Audio Files…");
    connect(cleanAudio_, &QAction::triggered, this, [this] {
        if (confirm(cleanAudioConfirmation(), "cleanAudioConfirmation")) store_->cleanAudioHistoryFiles();
    });
    cleanAll_ = menu_->menu()->addAction("Clean All History…");
    connect(cleanAll_, &QAction::triggered, this, [this] {
        if (confirm(cleanAllConfirmation(), "cleanAllConfirmation")) store_->cleanAllHistory();
    });
    row->addWidget(menu_);

    toolbar_ = new QMPageToolbar("History", qs(historyToolbarSubtitle(store_->history().overviewTotals())), nullptr, trailing);
    toolbar_->setObjectName("pageToolbar");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolbar_);
    historyObserver_ = store_->history().addObserver([this](HistoryState::Property p) {
        if (p == HistoryState::Property::overviewTotals) refresh();
    });
    storeObserver_ = store_->addObserver([this](AppStoreProperty p) {
        if (p == AppStoreProperty::config) refresh();
    });
    refresh();
}

HistoryPageToolbar::~HistoryPageToolbar() {
    store_->history().removeObserver(historyObserver_);
    store_->removeObserver(storeObserver_);
}

void HistoryPageToolbar::refresh() {
    const auto& totals = store_->history().overviewTotals();
    if (toolbar_->subtitleLabel()) toolbar_->subtitleLabel()->setText(qs(historyToolbarSubtitle(totals)));
    saveAudio_->setChecked(store_->config().storeAudioHistoryEnabled);
    cleanAudio_->setEnabled(totals.hasAudioFiles);
    cleanAll_->setEnabled(totals.sessionCount > 0);
}

bool HistoryPageToolbar::confirm(const HistoryConfirmation& confirmation, const QString& objectName) {
    QMessageBox box(QMessageBox::Warning, qs(confirmation.title), qs(confirmation.title), QMessageBox::NoButton, this);
    box.setObjectName(objectName);
    box.setInformativeText(qs(confirmation.message));
    auto* destructive = box.addButton(qs(confirmation.destructiveButton), QMessageBox::DestructiveRole);
    destructive->setObjectName("destructiveButton");
    auto* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("cancelButton");
    box.setDefaultButton(cancel);
    box.exec();
    return box.clickedButton() == destructive;
}

// ---- body

HistorySettingsSection::HistorySettingsSection(std::shared_ptr<AppStore> store, HistoryPageClock clock, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), clock_(std::move(clock)) {
    if (!clock_.now) clock_.now = [] { return static_cast<double>(std::time(nullptr)); };
    stack_ = new QStackedWidget;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    empty_ = makeHistoryEmptyState("clock.badge.xmark", kHistoryEmptyTitle, kHistoryEmptyDescription);
    empty_->setObjectName("historyEmpty");
    stack_->addWidget(empty_);

    split_ = new QWidget;
    split_->setObjectName("historySplit");
    auto* row = new QHBoxLayout(split_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    stack_->addWidget(split_);

    listColumn_ = new ListColumn;
    listColumn_->setObjectName("historyListColumn");
    auto* column = new QVBoxLayout(listColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    chipBar_ = new QWidget;
    chipBar_->setObjectName("historyFilterBar");
    auto* chips = new QHBoxLayout(chipBar_);
    chips->setContentsMargins(16, 10, 16, 10);
    chips->setSpacing(6);
    chips->addStretch(1);
    column->addWidget(chipBar_);
    column->addWidget(new QMDivider(Qt::Horizontal));

    listStack_ = new QStackedWidget;
    noMatch_ = new QMText(kHistoryNoMatchList, qmFont(12, kit::FontWeight::regular), QMColor::textSecondary);
    noMatch_->setObjectName("historyNoMatch");
    noMatch_->setAlignment(Qt::AlignCenter);
    listStack_->addWidget(noMatch_);
    model_ = new HistoryListModel(clock_.calendar, clock_.now, this);
    auto* delegate = new HistoryRowDelegate(
        model_, [this](const UUID& id) { return historyRowIsSelected(store_->history().records(), selectedID_, id); }, this);
    list_ = new HistoryListView(model_);
    list_->setObjectName("historyList");
    list_->setItemDelegate(delegate);
    list_->setContentsMargins(0, 0, 0, 8);
    connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !model_->isHeader(index.row())) select(model_->record(index.row()).id);
    });
    listStack_->addWidget(list_);
    column->addWidget(listStack_, 1);
    column->addWidget(new QMDivider(Qt::Horizontal));

    footer_ = new QWidget;
    footer_->setObjectName("historyFooter");
    footer_->setFixedHeight(44);
    auto* footerRow = new QHBoxLayout(footer_);
    footerRow->setContentsMargins(16, 0, 16, 0);
    footerText_ = new QMText({}, qmFont(12, kit::FontWeight::regular), QMColor::textSecondary);
    footerText_->setObjectName("historyFooterText");
    footerRow->addWidget(footerText_);
    footerRow->addStretch(1);
    loadingSpinner_ = new ActivitySpinner(14);
    footerRow->addWidget(loadingSpinner_);
    loadMore_ = new QMButton("Load More", kit::QMButtonVariant::secondary, kit::QMButtonSize::small);
    loadMore_->setObjectName("loadMoreButton");
    loadMore_->setAccessibleName("Load more history");
    connect(loadMore_, &QAbstractButton::clicked, this, [this] {
        auto store = store_;
        quill::spawn(quill::mainExecutor(), [store]() -> asio::awaitable<void> { co_await store->loadMoreHistory(); });
    });
    footerRow->addWidget(loadMore_);
    column->addWidget(footer_);
    row->addWidget(listColumn_);
    row->addWidget(new QMDivider(Qt::Vertical));

    detailStack_ = new QStackedWidget;
    noMatchDetail_ = makeHistoryEmptyState("magnifyingglass", kHistoryNoMatchTitle, kHistoryNoMatchDescription);
    noMatchDetail_->setObjectName("historyNoMatchDetail");
    detailStack_->addWidget(noMatchDetail_);
    detailHost_ = new QWidget;
    auto* host = new QVBoxLayout(detailHost_);
    host->setContentsMargins(0, 0, 0, 0);
    detailStack_->addWidget(detailHost_);
    row->addWidget(detailStack_, 1);

    observer_ = store_->history().addObserver([this](HistoryState::Property p) {
        using P = HistoryState::Property;
        switch (p) {
        case P::filter:
        case P::filterOptions: rebuildChips(); break;
        case P::records: refreshList(); break;
        case P::nextCursor:
        case P::filteredCount:
        case P::isLoadingMore: refreshFooter(); break;
        case P::overviewTotals: refreshBody(); break;
        default: break;
        }
    });
    refresh();
}

HistorySettingsSection::~HistorySettingsSection() { store_->history().removeObserver(observer_); }

QLabel* HistorySettingsSection::footerLabel() const { return footerText_; }

void HistorySettingsSection::select(const UUID& id) {
    selectedID_ = id;
    list_->viewport()->update();
    refreshDetail();
}

QMFilterChip* HistorySettingsSection::chip(const QString& title) const {
    return chipBar_->findChild<QMFilterChip*>("chip:" + title);
}

QRect HistorySettingsSection::rowRect(const UUID& id) const {
    int item = model_->itemOfRecord(id);
    return item < 0 ? QRect() : list_->visualRect(model_->index(item));
}

void HistorySettingsSection::rebuildChips() {
    const auto& options = store_->history().filterOptions();
    const auto& filter = store_->history().filter();
    for (auto* old : chipBar_->findChildren<QMFilterChip*>()) old->deleteLater();
    auto* layout = static_cast<QHBoxLayout*>(chipBar_->layout());
    auto indexes = [](std::size_t n) {
        QList<QVariant> out;
        for (std::size_t i = 0; i < n; ++i) out.append(int(i));
        return out;
    };
    auto add = [&](const QString& title, QList<QVariant> values, int current, std::function<QString(const QVariant&)> label,
                   std::function<void(int)> pick) {
        auto* chip = new QMFilterChip(title, std::move(values), current, std::move(label));
        chip->setObjectName("chip:" + title);
        connect(chip, &QMMenuFace::selected, this, [pick](const QVariant& value) { pick(value.toInt()); });
        layout->insertWidget(layout->count() - 1, chip);
    };
    auto store = store_;
    add("Profile", indexes(options.profileFilters.size()), indexOf(options.profileFilters, filter.profile),
        [options](const QVariant& v) { return qs(historyProfileFilterLabel(options.profileFilters.at(v.toInt()))); },
        [store, options](int i) {
            auto value = options.profileFilters.at(i);
            store->updateHistoryFilter([value](HistoryFilterState& f) { f.profile = value; });
        });
    add("Language", indexes(options.languageFilters.size()), indexOf(options.languageFilters, filter.language),
        [options](const QVariant& v) { return qs(historyLanguageFilterLabel(options.languageFilters.at(v.toInt()))); },
        [store, options](int i) {
            auto value = options.languageFilters.at(i);
            store->updateHistoryFilter([value](HistoryFilterState& f) { f.language = value; });
        });
    add("Status", indexes(options.statusFilters.size()), indexOf(options.statusFilters, filter.status),
        [options](const QVariant& v) { return qs(historyStatusFilterLabel(options.statusFilters.at(v.toInt()))); },
        [store, options](int i) {
            auto value = options.statusFilters.at(i);
            store->updateHistoryFilter([value](HistoryFilterState& f) { f.status = value; });
        });
}

void HistorySettingsSection::refresh() {
    refreshBody();
    rebuildChips();
    refreshList();
}

void HistorySettingsSection::refreshBody() {
    stack_->setCurrentWidget(store_->history().overviewTotals().sessionCount == 0 ? empty_ : split_);
}

void HistorySettingsSection::refreshList() {
    const auto& history = store_->history();
    model_->setRecords(&history.records());
    listStack_->setCurrentWidget(history.records().empty() ? static_cast<QWidget*>(noMatch_) : list_);
    refreshFooter();
    refreshDetail();
}

void HistorySettingsSection::refreshFooter() {
    const auto& history = store_->history();
    footerText_->setText(qs(historyFooterText(history.records().size(), history.filteredCount())));
    loadMore_->setVisible(history.nextCursor().has_value());
    loadMore_->setEnabled(!history.isLoadingMore());
    loadMore_->setText(history.isLoadingMore() ? QString() : QStringLiteral("Load More"));
    loadingSpinner_->setVisible(history.nextCursor().has_value() && history.isLoadingMore());
}

void HistorySettingsSection::refreshDetail() {
    const auto* shown = historyShownRecord(store_->history().records(), selectedID_);
    if (!shown) {
        if (detail_) detail_->deleteLater();
        detail_ = nullptr;
        detailStack_->setCurrentWidget(noMatchDetail_);
        return;
    }
    detailStack_->setCurrentWidget(detailHost_);
    // The same session keeps its view (and its version) across reloads.
    if (detail_ && detail_->record() == *shown) return;
    std::optional<TranscriptVersion> keptVersion;
    if (detail_ && detail_->record().id == shown->id) keptVersion = detail_->version();
    if (detail_) {
        detailHost_->layout()->removeWidget(detail_);
        detail_->deleteLater();
    }
    detail_ = new HistorySessionDetail(store_, *shown, clock_.calendar, clock_.now(),
                                       [this](std::optional<FileExportRequest> request) { presentExport(std::move(request)); });
    detail_->setObjectName("historyDetail");
    if (keptVersion) detail_->setVersion(*keptVersion);
    detail_->setExporting(exporting_);
    detailHost_->layout()->addWidget(detail_);
}

void HistorySettingsSection::presentExport(std::optional<FileExportRequest> request) {
    if (!request || exporting_) return;
    auto destination = runExportSavePanel(*request, this);
    if (!destination) return;
    exporting_ = true;
    if (detail_) detail_->setExporting(true);
    QPointer<HistorySettingsSection> self(this);
    auto store = store_;
    auto body = [store, self, request = *request, destination = *destination]() -> asio::awaitable<void> {
        co_await store->performFileExport(request, destination);
        if (!self) co_return;
        self->exporting_ = false;
        if (self->detail_) self->detail_->setExporting(false);
    };
    quill::spawn(quill::mainExecutor(), body);
}

} // namespace quillmere::ui
