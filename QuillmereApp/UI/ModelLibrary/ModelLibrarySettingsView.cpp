#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/History/ActivitySpinner.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/ModelLibrary/ModelLibraryViews.hpp"
#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

using namespace model_pages;

namespace {

QMText* caption(const QString& text) {
    auto* label = new QMText(text, qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textSecondary);
    label->setWordWrap(true);
    return label;
}

QList<QMOption> languageFilterOptions(const std::vector<TranscriptionLanguage>& languages) {
    QList<QMOption> options;
    for (const auto& option : filterOptions(languages))
        options.append({option.value ? qs(option.value->rawValue()) : QString(), qs(option.title)});
    return options;
}

LanguageFilter filterValue(const QVariant& value) {
    auto code = value.toString();
    if (code.isEmpty()) return std::nullopt;
    return TranscriptionLanguage(code.toStdString());
}

QMSelect* makeLanguageFilter(const QString& label) {
    auto* select = new QMSelect(label, languageFilterOptions({}), QString(), "All", QMButtonSize::regular);
    select->setFixedWidth(220);
    return select;
}

// Keeps a filter select's options and face in step with the section.
void syncFilter(QMSelect* select, std::vector<TranscriptionLanguage>& shown, const std::vector<TranscriptionLanguage>& options,
                const LanguageFilter& selected) {
    if (shown != options) {
        shown = options;
        select->setOptions(languageFilterOptions(options));
    }
    select->setSelection(selected ? qs(selected->rawValue()) : QString());
    select->setCurrent(qs(filterTitle(selected)));
}

} // namespace

// MARK: row

ModelLibraryRow::ModelLibraryRow(std::shared_ptr<AppStore> store, ModelDescriptor model, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), model_(std::move(model)) {
    setObjectName("modelRow:" + qs(model_.id));
    line_ = new QHBoxLayout(this);
    line_->setContentsMargins(12, 12, 12, 12);
    line_->setSpacing(14);
    rebuild();
    observation_ = std::make_unique<StoreObservation>(store_, [this] { rebuild(); });
}

ModelLibraryRow::~ModelLibraryRow() = default;

QColor ModelLibraryRow::fillColor() { return qmColor(kit::role::accentTint, 0.16); }

void ModelLibraryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    p.fillPath(shape, fillColor());
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.78), 1));
    p.drawPath(shape);
}

void ModelLibraryRow::rebuild() {
    auto view = modelRowView(*store_, model_);
    // Progress ticks and unrelated store changes leave an unchanged card alone.
    if (line_->count() > 0 && view.name == view_.name && view.pills == view_.pills && view.languageLine == view_.languageLine &&
        view.usedBy == view_.usedBy && view.state == view_.state)
        return;
    view_ = std::move(view);
    clearLayout(line_);

    auto* info = new QWidget;
    auto* column = stack(info, 6);
    column->setContentsMargins(0, 0, view_.state.trailingRoom, 0);
    auto* name = new QMText(qs(view_.name), qmFont(kit::textStyle(kit::TextStyle::headline)), QMColor::textPrimary);
    name->setObjectName("modelName");
    column->addWidget(name);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(10);
    for (const auto& text : view_.pills) {
        auto* pill = new SettingsMetadataPill(qs(text));
        pill->setObjectName("pill");
        pills->addWidget(pill);
    }
    pills->addStretch(1);
    column->addLayout(pills);
    auto* languages = caption(qs(view_.languageLine));
    languages->setObjectName("languageLine");
    column->addWidget(languages);
    if (view_.usedBy) {
        auto* used = caption(qs(*view_.usedBy));
        used->setObjectName("usedBy");
        column->addWidget(used);
    }
    if (view_.showsCleanupHint) column->addWidget(caption(qs(kCleanupInstallHint)));
    line_->addWidget(info);
    line_->addStretch(1);

    install_ = nullptr;
    uninstall_ = nullptr;
    const auto& state = view_.state;
    if (state.action == RowAction::progress) {
        auto* area = new QWidget;
        area->setObjectName("installProgress");
        area->setFixedWidth(150);
        auto* progress = stack(area, 6);
        auto* text = caption(qs(installingText(*state.progress)));
        text->setObjectName("installingText");
        // The kit's sans face sets its digits at one width, so the text does not jitter as it counts.
        text->setWordWrap(false);
        progress->addWidget(text, 0, Qt::AlignRight);
        auto* bar = new QMProgressBar(*state.progress);
        bar->setFixedWidth(140);
        progress->addWidget(bar, 0, Qt::AlignRight);
        line_->addWidget(area);
    } else if (state.action == RowAction::installButton) {
        auto* button = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small, "Install");
        button->setObjectName("installButton");
        button->setEnabled(state.controlsEnabled);
        connect(button, &QAbstractButton::clicked, this, [this] { store_->modelLibrary().install(model_); });
        install_ = button;
        line_->addWidget(button);
    }

    if (state.removal == RowRemoval::removing) {
        auto* removing = new QWidget;
        removing->setObjectName("removing");
        auto* row = new QHBoxLayout(removing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new ActivitySpinner(14));
        auto* text = caption("Removing\u2026");
        text->setWordWrap(false);
        row->addWidget(text);
        line_->addWidget(removing);
    } else if (state.removal == RowRemoval::trashButton) {
        auto* button = new SettingsButton(kit::SettingsButtonVariant::destructive, kit::SettingsButtonSize::small, "");
        button->setSymbol("trash");
        button->setObjectName("uninstallButton");
        button->setToolTip("Uninstall model");
        button->setAccessibleName("Uninstall " + qs(view_.name));
        button->setEnabled(state.controlsEnabled);
        connect(button, &QAbstractButton::clicked, this, [this] { confirmUninstall(); });
        uninstall_ = button;
        line_->addWidget(button);
    }
    update();
}

void ModelLibraryRow::confirmUninstall() {
    if (confirmation_) return;
    auto* box = new QMessageBox(this);
    box->setObjectName("uninstallConfirmation");
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qs(uninstallQuestion(view_.name)));
    box->setText(qs(uninstallQuestion(view_.name)));
    box->setInformativeText(qs(kUninstallInformativeText));
    auto* confirm = box->addButton("Uninstall", QMessageBox::AcceptRole);
    confirm->setObjectName("confirmUninstall");
    auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("cancelUninstall");
    box->setDefaultButton(confirm);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked != confirm) return;
        removalAlert_ = uninstallConfirmed(store_, model_);
    });
    box->open();
}

// MARK: list

ModelRowList::ModelRowList(std::shared_ptr<AppStore> store, QWidget* parent) : QWidget(parent), store_(std::move(store)) {
    layout_ = stack(this, 12);
}

void ModelRowList::setModels(const std::vector<ModelDescriptor>& models, const std::optional<std::string>& emptyText) {
    std::vector<std::string> ids;
    for (const auto& model : models) ids.push_back(model.id);
    if (built_ && ids == shownIDs_ && emptyText == shownEmpty_) return;
    built_ = true;
    shownIDs_ = ids;
    shownEmpty_ = emptyText;
    clearLayout(layout_);
    if (emptyText) {
        auto* text = caption(qs(*emptyText));
        text->setObjectName("emptyText");
        layout_->addWidget(text);
        return;
    }
    for (const auto& model : models) layout_->addWidget(new ModelLibraryRow(store_, model));
}

std::vector<ModelLibraryRow*> ModelRowList::rows() const {
    std::vector<ModelLibraryRow*> out;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* row = qobject_cast<ModelLibraryRow*>(layout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

QString ModelRowList::emptyText() const { return shownEmpty_ ? qs(*shownEmpty_) : QString(); }

// MARK: speech models

SpeechModelsSection::SpeechModelsSection(std::shared_ptr<AppStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    setObjectName("speechModelsSection");
    auto* layout = stack(this, 18);

    auto* local = new QWidget;
    auto* column = stack(local, 12);
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch(1);
    auto* refresh = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small, "Refresh List");
    refresh->setObjectName("refreshList");
    refresh->setToolTip("Check for newly available speech and cleanup models.");
    connect(refresh, &QAbstractButton::clicked, this, [this] {
        std::weak_ptr<AppStore> weak = store_;
        refreshes_.push_back(quill::spawn(quill::mainExecutor(), [weak]() -> asio::awaitable<void> {
            if (auto owner = weak.lock()) co_await owner->modelLibrary().refreshCatalog();
        }));
    });
    refresh_ = refresh;
    toolbar->addWidget(refresh);
    column->addLayout(toolbar);
    filter_ = makeLanguageFilter("Language filter");
    filter_->setObjectName("languageFilter");
    connect(filter_, &QMMenuFace::selected, this, [this](const QVariant& value) {
        selected_ = filterValue(value);
        sync();
    });
    column->addWidget(new SettingsCompactRow("Show models for", "Narrow the list to models that understand one spoken language.",
                                             QString("text.bubble"), false, filter_));
    column->addWidget(new QMDivider);
    list_ = new ModelRowList(store_);
    list_->setObjectName("speechModelList");
    column->addWidget(list_);
    layout->addWidget(new SettingsCard("Local Models", QString("Download the on-device models that turn your voice into text."),
                                       false, true, [local] { return local; }));

    remote_ = new RemoteTranscriptionModelsManager(store_);
    auto* remote = remote_;
    layout->addWidget(new SettingsCard(
        "Remote Models", QString("Connect OpenAI, OpenRouter, or Gemini transcription models. API keys stay in your keyring."),
        false, true, [remote] { return remote; }));
    sync();
    observation_ = std::make_unique<StoreObservation>(store_, [this] { sync(); });
}

SpeechModelsSection::~SpeechModelsSection() = default;

void SpeechModelsSection::sync() {
    const auto speech = speechModels(store_->modelLibrary().availableModels());
    const auto filtered = filteredSpeechModels(speech, selected_);
    syncFilter(filter_, options_, speechLanguageOptions(speech), selected_);
    list_->setModels(filtered, speechEmptyText(speech, filtered));
}

// MARK: cleanup models

LLMModelsSection::LLMModelsSection(std::shared_ptr<AppStore> store, QWidget* parent) : QWidget(parent), store_(std::move(store)) {
    setObjectName("llmModelsSection");
    auto* layout = stack(this, 18);

    auto* local = new QWidget;
    auto* column = stack(local, 12);
    filter_ = makeLanguageFilter("Text language filter");
    filter_->setObjectName("textLanguageFilter");
    connect(filter_, &QMMenuFace::selected, this, [this](const QVariant& value) {
        selected_ = filterValue(value);
        sync();
    });
    column->addWidget(new SettingsCompactRow("Show cleanup for",
                                             "Narrow local cleanup models by the written language they can handle.",
                                             QString("character.book.closed"), false, filter_));
    column->addWidget(new QMDivider);
    list_ = new ModelRowList(store_);
    list_->setObjectName("cleanupModelList");
    column->addWidget(list_);
    layout->addWidget(new SettingsCard("Local Models",
                                       QString("Local cleanup models run without sending transcript text to a remote service."),
                                       false, true, [local] { return local; }));

    remote_ = new RemoteLLMModelsManager(store_);
    auto* remote = remote_;
    layout->addWidget(new SettingsCard("Remote Models", QString("Connect online cleanup services, then reuse them in profiles."),
                                       false, true, [remote] { return remote; }));
    sync();
    observation_ = std::make_unique<StoreObservation>(store_, [this] { sync(); });
}

LLMModelsSection::~LLMModelsSection() = default;

void LLMModelsSection::sync() {
    const auto& available = store_->modelLibrary().availableModels();
    const auto cleanup = cleanupModelList(available);
    const auto filtered = filteredCleanupModels(cleanup, selected_);
    syncFilter(filter_, options_, cleanupLanguageOptions(cleanup), selected_);
    list_->setModels(filtered, cleanupEmptyText(available, cleanup, filtered));
}

} // namespace quillmere::ui
