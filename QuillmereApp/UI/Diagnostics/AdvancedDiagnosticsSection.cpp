#include "QuillmereApp/UI/Diagnostics/AdvancedDiagnosticsSection.hpp"

#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor green(double opacity) { return QColor::fromRgbF(0.20f, 0.78f, 0.35f, float(opacity)); }
QColor orange(double opacity) { return QColor::fromRgbF(1.0f, 0.58f, 0.0f, float(opacity)); }

// DejaVu's digits are all one width, so counts line up without a tabular-figures feature.
QMText* headline(const QString& text) {
    return new QMText(text, qmFont(kit::textStyle(kit::TextStyle::headline)), QMColor::textPrimary);
}

// "Status" and "Last error": a 260-wide box whose wrapped lines sit at its trailing edge.
QMText* wrappedValue(const QString& text, bool isError) {
    auto* label = new QMText(text, qmFont(QMFont::caption), isError ? QMColor::dangerForeground : QMColor::textSecondary);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(260);
    return label;
}

} // namespace

// MARK: plot

AudioProcessingLevelPlot::AudioProcessingLevelPlot(AudioProcessingDiagnosticsSnapshot snapshot,
                                                   std::vector<AudioProcessingDiagnosticsSnapshot> history, QWidget* parent)
    : QWidget(parent), snapshot_(std::move(snapshot)), history_(std::move(history)) {
    setObjectName("levelPlot");
    setAccessibleName("Audio processing level graph");
    setAccessibleDescription(qs("Current level " + diagnostics::percentText(snapshot_.level)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

diagnostics::GraphGeometry AudioProcessingLevelPlot::geometry() const {
    return diagnostics::graphGeometry(snapshot_, history_, width(), height());
}

void AudioProcessingLevelPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    p.fillPath(qmShape(rect(), 8), qmColor(QMColor::surface, 0.86));
    const auto g = geometry();
    auto dashed = [&](double y, const QColor& color) {
        QPen pen(color, 1, Qt::CustomDashLine, Qt::FlatCap);
        pen.setDashPattern({5, 5});
        p.setPen(pen);
        p.drawLine(QPointF(0, y), QPointF(width(), y));
    };
    dashed(g.silenceBoundaryY, qmColor(QMColor::textSecondary, 0.45));
    dashed(g.speechThresholdY, orange(0.72));
    for (const auto& band : g.speechBands) p.fillRect(QRectF(band.x, 0, band.width, height()), green(0.14));
    if (g.levelLine.size() >= 2) {
        QPainterPath path(QPointF(g.levelLine[0].x, g.levelLine[0].y));
        for (std::size_t i = 1; i < g.levelLine.size(); ++i) path.lineTo(g.levelLine[i].x, g.levelLine[i].y);
        p.setPen(QPen(green(1.0), 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
}

// MARK: audio view

AudioProcessingDiagnosticsView::AudioProcessingDiagnosticsView(
    const AudioProcessingDiagnosticsSnapshot& snapshot, const std::vector<AudioProcessingDiagnosticsSnapshot>& history,
    QWidget* parent)
    : QWidget(parent) {
    setObjectName("audioProcessing");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* graph = new QWidget;
    graph->setObjectName("levelGraph");
    graph->setFixedHeight(112);
    auto* graphLayout = new QVBoxLayout(graph);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    graphLayout->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* title = new QMText(qs(diagnostics::graphTitle(snapshot)), qmFont(15, kit::FontWeight::semibold),
                             QMColor::textPrimary);
    title->setObjectName("graphTitle");
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    auto* level = new QMText(qs(diagnostics::levelText(snapshot)), qmFont(QMFont::caption), QMColor::textSecondary);
    level->setObjectName("graphLevel");
    header->addWidget(level, 0, Qt::AlignBaseline);
    graphLayout->addLayout(header);
    plot_ = new AudioProcessingLevelPlot(snapshot, history);
    graphLayout->addWidget(plot_, 1);
    layout->addWidget(graph);

    auto* tiles = new QWidget;
    auto* grid = new QGridLayout(tiles);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int index = 0;
    for (const auto& t : diagnostics::audioTiles(snapshot)) {
        auto* tile = new QWidget;
        tile->setObjectName(qs("audioTile:" + t.title));
        tile->setMinimumSize(150, 42);
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        column->addWidget(new QMText(qs(t.title), qmFont(QMFont::caption), QMColor::textSecondary));
        auto* value = new QMText(qs(t.value), qmFont(13, kit::FontWeight::semibold), QMColor::textPrimary);
        value->setObjectName("tileValue");
        value->setElide(Qt::ElideRight);
        column->addWidget(value);
        grid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(tiles);
}

// MARK: page

AdvancedDiagnosticsSection::AdvancedDiagnosticsSection(std::shared_ptr<AppStore> store, SettingsNotificationPoster post,
                                                       std::function<void()> activate, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), post_(std::move(post)), activate_(std::move(activate)) {
    setObjectName("diagnosticsPage");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(18);
    layout_->setAlignment(Qt::AlignTop);
    auto s = store_;
    auto storeID = s->addObserver([this](AppStoreProperty p) {
        if (p == AppStoreProperty::state || p == AppStoreProperty::config) scheduleRebuild();
    });
    auto libraryID = s->modelLibrary().addObserver([this](auto) { scheduleRebuild(); });
    auto audioID = s->audioDiagnostics().addObserver([this](auto) { scheduleRebuild(); });
    unsubscribe_ = {[s, storeID] { s->removeObserver(storeID); },
                    [s, libraryID] { s->modelLibrary().removeObserver(libraryID); },
                    [s, audioID] { s->audioDiagnostics().removeObserver(audioID); }};
    rebuild();
}

AdvancedDiagnosticsSection::~AdvancedDiagnosticsSection() {
    for (auto& off : unsubscribe_) off();
}

void AdvancedDiagnosticsSection::scheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(this, [this, alive] {
        if (!alive.expired()) rebuild();
    }, Qt::QueuedConnection);
}

QWidget* AdvancedDiagnosticsSection::accessory(const diagnostics::Row& row) {
    std::weak_ptr<AppStore> weak = store_;
    if (row.title == "Model catalog") {
        auto* button = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small,
                                          "Refresh Models");
        button->setObjectName("refreshModels");
        connect(button, &QAbstractButton::clicked, this, [weak] {
            quill::spawn(quill::mainExecutor(), [weak]() -> asio::awaitable<void> {
                if (auto store = weak.lock()) co_await store->modelLibrary().refreshCatalog();
            });
        });
        return button;
    }
    if (row.title == "Save settings") {
        auto* box = new QWidget;
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* button = new SettingsButton(kit::SettingsButtonVariant::primary, kit::SettingsButtonSize::small,
                                          "Save Settings");
        button->setObjectName("saveSettings");
        connect(button, &QAbstractButton::clicked, this, [weak] {
            quill::spawn(quill::mainExecutor(), [weak]() -> asio::awaitable<void> {
                if (auto store = weak.lock()) co_await store->saveSettingsNow();
            });
        });
        line->addWidget(button);
        auto* status = new QMText(qs(store_->state().statusMessage), qmFont(QMFont::caption), QMColor::textSecondary);
        status->setWordWrap(true);
        status->setMaximumHeight(int(QFontMetricsF(status->font()).lineSpacing() * 2 + 1));
        line->addWidget(status);
        return box;
    }
    if (row.title == "Onboarding") {
        auto* button = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small,
                                          "Reset Onboarding");
        button->setObjectName("resetOnboarding");
        connect(button, &QAbstractButton::clicked, this, [this] {
            auto activate = activate_ ? activate_ : [this] {
                window()->raise();
                window()->activateWindow();
            };
            diagnostics::resetOnboarding(*store_, activate, post_);
        });
        return button;
    }
    if (row.title == "Status" || row.title == "Last error") return wrappedValue(qs(row.value), row.title == "Last error");
    return headline(qs(row.value));
}

QWidget* AdvancedDiagnosticsSection::rowsCard(const QString& title, const QString& description,
                                              const std::vector<diagnostics::Row>& rows) {
    auto* card = new SettingsCard(title, description, false, true, [this, rows] {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) column->addWidget(new QMDivider(Qt::Horizontal));
            auto* row = new SettingsRow(qs(rows[i].title), qs(rows[i].description), accessory(rows[i]));
            row->setObjectName(qs("row:" + rows[i].title));
            column->addWidget(row);
        }
        return body;
    });
    card->setObjectName("card:" + title);
    return card;
}

void AdvancedDiagnosticsSection::rebuild() {
    pending_ = false;
    while (auto* item = layout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    layout_->addWidget(rowsCard("Snapshot", "Current setup summary.", diagnostics::snapshotRows(*store_)));
    layout_->addWidget(rowsCard("Diagnostics", "Runtime details and controls.", diagnostics::diagnosticsRows(*store_)));
    auto* audio = new SettingsCard("Audio Processing", QString("Live recording internals for VAD, speech state, and chunk boundaries."),
                                   false, true, [this] {
                                       return new AudioProcessingDiagnosticsView(store_->audioDiagnostics().latest(),
                                                                                 store_->audioDiagnostics().history());
                                   });
    audio->setObjectName("card:Audio Processing");
    layout_->addWidget(audio);
}

} // namespace quillmere::ui
