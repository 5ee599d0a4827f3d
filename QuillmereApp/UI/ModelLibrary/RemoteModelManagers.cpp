#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include "QuillmereApp/Pages/Profile/ProfileModelSectionModel.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionPreset.hpp"
#include "QuillmereApp/UI/History/HistoryPageView.hpp"
#include "QuillmereApp/UI/ModelLibrary/ModelLibraryViews.hpp"
#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

using namespace model_pages;

namespace {

// A whole-row button for one stored model or service: name over a caption on a rounded fill.
class RemoteListRow final : public QAbstractButton {
public:
    RemoteListRow(const QString& name, const QString& caption, bool selected, QWidget* parent = nullptr)
        : QAbstractButton(parent), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(name);
        auto* column = stack(this, 4);
        column->setContentsMargins(10, 10, 10, 10);
        auto* title = new QMText(name, qmFont(kit::textStyle(kit::TextStyle::headline)), QMColor::textPrimary);
        title->setElide(Qt::ElideRight);
        column->addWidget(title);
        auto* line = new QMText(caption, qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textSecondary);
        line->setElide(Qt::ElideRight);
        column->addWidget(line);
    }
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 14, 14);
        p.fillPath(shape, selected_ ? qmColor(QMColor::accent, 0.2) : qmColor(QMColor::textPrimary, 0.04));
    }

private:
    bool selected_;
};

QMTextField* textField(const QString& placeholder, const char* name) {
    auto* field = new QMTextField(QMButtonSize::regular, placeholder);
    field->setObjectName(name);
    field->lineEdit()->setObjectName(QString(name) + "Edit");
    return field;
}

QMTextField* keyField(const char* name) {
    auto* field = textField({}, name);
    field->lineEdit()->setEchoMode(QLineEdit::Password);
    return field;
}

// Sets a field's text without reporting it as an edit, and only when it differs (the caret stays).
void setFieldText(QMTextField* field, const std::string& text) {
    auto value = qs(text);
    if (field->lineEdit()->text() == value) return;
    QSignalBlocker block(field->lineEdit());
    field->lineEdit()->setText(value);
}

// A caption with a symbol in a fixed colour: the result and error lines under the buttons.
QWidget* messageLine(const QString& symbol, QColor color, QMText*& text, const char* name) {
    auto* line = new QWidget;
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel;
    QPixmap pixmap = qmSymbol(symbol).pixmap(12, 12);
    if (!pixmap.isNull()) {
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), color);
    }
    icon->setPixmap(pixmap);
    row->addWidget(icon, 0, Qt::AlignTop);
    text = new QMText({}, qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textSecondary);
    text->setColor([color] { return color; });
    text->setWordWrap(true);
    text->setObjectName(QString(name) + "Text");
    row->addWidget(text, 1);
    return line;
}

QColor successColor() { return QColor(0x1E, 0x8E, 0x3E); }
QColor failureColor() { return QColor(0xD9, 0x30, 0x25); }

SettingsButton* button(kit::SettingsButtonVariant variant, const QString& title, const char* name) {
    auto* b = new SettingsButton(variant, kit::SettingsButtonSize::small, title);
    b->setObjectName(name);
    return b;
}

// Replaces the header widget inside its slot when the title changes.
void setHeader(QWidget* slot, std::optional<std::string>& shown, const std::string& title, const QString& description,
               const QString& symbol) {
    if (shown == title) return;
    shown = title;
    clearLayout(slot->layout());
    auto* header = new SettingsInlineHeader(qs(title), description, symbol);
    header->setObjectName("editorHeader");
    header->setAccessibleName(qs(title));
    slot->layout()->addWidget(header);
}

QWidget* headerSlot() {
    auto* slot = new QWidget;
    stack(slot, 0);
    return slot;
}

QHBoxLayout* twoColumns(QWidget* list, QWidget* editor) {
    auto* columns = new QHBoxLayout;
    columns->setSpacing(14);
    columns->addWidget(list, 1, Qt::AlignTop);
    columns->addWidget(editor, 1, Qt::AlignTop);
    return columns;
}

// Rebuilds a manager's list when the stored items or the selection changed: the empty state, or one row per
// item whose click selects it.
template <typename Item>
void syncRemoteList(QVBoxLayout* list, std::optional<std::vector<Item>>& shown, std::optional<quill::UUID>& shownSelection,
                    const std::vector<Item>& items, const std::optional<quill::UUID>& selection,
                    const std::function<QWidget*()>& makeEmpty, const std::function<QString(const Item&)>& caption,
                    const std::function<QString(const Item&)>& rowName, const std::function<void(quill::UUID)>& select) {
    if (shown == items && shownSelection == selection) return;
    shown = items;
    shownSelection = selection;
    clearLayout(list);
    if (items.empty()) {
        auto* empty = makeEmpty();
        empty->setContentsMargins(0, 18, 0, 18);
        list->addWidget(empty);
        return;
    }
    for (const auto& item : items) {
        auto* row = new RemoteListRow(qs(item.name), caption(item), selection == item.id);
        row->setObjectName(rowName(item));
        const auto id = item.id;
        QObject::connect(row, &QAbstractButton::clicked, row, [select, id] { select(id); });
        list->addWidget(row);
    }
}

} // namespace

// MARK: remote speech models

RemoteTranscriptionModelsManager::RemoteTranscriptionModelsManager(std::shared_ptr<AppStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), editor_(RemoteTranscriptionModelsEditor::make(store_)) {
    setObjectName("remoteTranscriptionModels");
    auto* layout = stack(this, 12);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* add = button(kit::SettingsButtonVariant::defaultVariant, "Add Model", "addRemoteModel");
    connect(add, &QAbstractButton::clicked, this, [this] { editor_->startNewModel(); });
    top->addWidget(add);
    layout->addLayout(top);

    auto* listColumn = new QWidget;
    list_ = stack(listColumn, 8);
    auto* editorColumn = new QWidget;
    auto* editor = stack(editorColumn, 12);
    header_ = headerSlot();
    editor->addWidget(header_);

    QList<QMOption> providers;
    for (auto provider : kAllRemoteTranscriptionProviders)
        providers.append({static_cast<int>(provider), qs(displayName(provider))});
    provider_ = new QMSelect("Provider", providers, 0, "OpenAI", QMButtonSize::regular);
    provider_->setObjectName("providerSelect");
    connect(provider_, &QMMenuFace::selected, this, [this](const QVariant& value) {
        auto provider = static_cast<RemoteTranscriptionProvider>(value.toInt());
        if (provider != editor_->draft.provider) editor_->applyProviderDefaults(provider);
    });
    editor->addWidget(new SettingsLabeledField("Provider", provider_));

    name_ = textField("Remote transcription", "remoteModelName");
    connect(name_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->draft.name = text.toStdString();
        sync();
    });
    editor->addWidget(new SettingsLabeledField("Name shown in Quillmere", name_));

    preset_ = new QMSelect("Model preset", {}, QString(), {}, QMButtonSize::regular);
    preset_->setObjectName("presetSelect");
    connect(preset_, &QMMenuFace::selected, this, [this](const QVariant& value) {
        auto picked = value.toString().toStdString();
        if (picked != editor_->selectedPresetID) editor_->applyPreset(picked);
    });
    editor->addWidget(new SettingsLabeledField("Model preset", preset_));

    modelID_ = textField("provider/model-id", "remoteModelID");
    connect(modelID_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->draft.modelID = text.toStdString();
        sync();
    });
    customField_ = new SettingsLabeledField("Provider model ID", modelID_);
    editor->addWidget(customField_);

    auto* advanced = new SettingsButton(kit::SettingsButtonVariant::ghost, kit::SettingsButtonSize::small, "Advanced");
    advanced->setObjectName("advancedDisclosure");
    advanced->setLeadingSymbol("chevron.down");
    advanced->setCheckable(true);
    advanced_ = advanced;
    baseURL_ = textField({}, "remoteModelBaseURL");
    connect(baseURL_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->draft.baseURL = text.toStdString();
        sync();
    });
    advancedBody_ = new QWidget;
    auto* advancedLayout = stack(advancedBody_, 0);
    advancedLayout->setContentsMargins(0, 8, 0, 0);
    advancedLayout->addWidget(new SettingsLabeledField("Service address", baseURL_));
    advancedBody_->setVisible(false);
    connect(advanced, &QAbstractButton::toggled, this, [this, advanced](bool open) {
        advanced->setLeadingSymbol(open ? "chevron.up" : "chevron.down");
        advancedBody_->setVisible(open);
    });
    editor->addWidget(advanced_, 0, Qt::AlignLeft);
    editor->addWidget(advancedBody_);

    apiKey_ = keyField("remoteModelKey");
    connect(apiKey_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->draft.apiKey = text.toStdString();
        sync();
    });
    editor->addWidget(new SettingsLabeledField("API Key", apiKey_));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    save_ = button(kit::SettingsButtonVariant::primary, "Add Model", "saveRemoteModel");
    connect(save_, &QAbstractButton::clicked, this, [this] { tasks_.push_back(editor_->saveModel()); });
    test_ = button(kit::SettingsButtonVariant::defaultVariant, "Test Configuration", "testRemoteModel");
    connect(test_, &QAbstractButton::clicked, this, [this] { tasks_.push_back(editor_->testConfiguration()); });
    clone_ = button(kit::SettingsButtonVariant::defaultVariant, "Clone", "cloneRemoteModel");
    connect(clone_, &QAbstractButton::clicked, this, [this] {
        if (auto task = editor_->cloneSelectedModel()) tasks_.push_back(*task);
    });
    delete_ = button(kit::SettingsButtonVariant::destructive, "Delete", "deleteRemoteModel");
    connect(delete_, &QAbstractButton::clicked, this, [this] { editor_->deleteSelectedModel(); });
    for (auto* b : {save_, test_, clone_, delete_}) buttons->addWidget(b);
    buttons->addStretch(1);
    editor->addLayout(buttons);
    result_ = messageLine("checkmark.circle.fill", successColor(), resultText_, "resultMessage");
    error_ = messageLine("exclamationmark.triangle.fill", failureColor(), errorText_, "errorMessage");
    editor->addWidget(result_);
    editor->addWidget(error_);
    editor->addStretch(1);

    layout->addLayout(twoColumns(listColumn, editorColumn));

    editor_->changed = [this] { sync(); };
    observation_ = std::make_unique<StoreObservation>(store_, [this] {
        editor_->storeChanged();
        syncList();
    });
    editor_->syncSelection();
    sync();
}

RemoteTranscriptionModelsManager::~RemoteTranscriptionModelsManager() {
    // A running test or save ends without this view.
    editor_->changed = nullptr;
}

void RemoteTranscriptionModelsManager::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each appearance runs the list-change rule once (a typed key survives it).
    editor_->syncSelection();
}

void RemoteTranscriptionModelsManager::syncList() {
    syncRemoteList<RemoteTranscriptionModel>(
        list_, shownModels_, shownSelection_, store_->config().remoteTranscriptionModels, editor_->selectedModelID,
        [] {
            auto* empty = makeHistoryEmptyState("waveform.badge.mic", "No Remote Speech Models",
                                                "Add a provider model, then select it in a profile.");
            empty->setObjectName("remoteModelsEmpty");
            return empty;
        },
        [](const RemoteTranscriptionModel& m) { return qs(profile_page::remoteModelCaption(m)); },
        [](const RemoteTranscriptionModel& m) { return "remoteModelRow:" + qs(m.name); },
        [this](quill::UUID id) {
            for (const auto& m : store_->config().remoteTranscriptionModels)
                if (m.id == id) return editor_->selectModel(m);
        });
}

void RemoteTranscriptionModelsManager::sync() {
    auto& e = *editor_;
    setHeader(header_, shownHeader_, e.editorTitle(), "Audio sent to this provider may incur API charges.",
              e.selectedModelID ? "pencil" : "plus.circle");
    provider_->setSelection(static_cast<int>(e.draft.provider));
    provider_->setCurrent(qs(displayName(e.draft.provider)));
    preset_->setSelection(qs(e.selectedPresetID));
    if (presetsShownFor_ != e.draft.provider) {
        presetsShownFor_ = e.draft.provider;
        QList<QMOption> presetOptions;
        for (const auto& preset : presets(e.draft.provider)) presetOptions.append({qs(preset.modelID), qs(preset.name)});
        presetOptions.append({qs(kCustomModelPresetID), "Custom model ID"});
        preset_->setOptions(presetOptions);
        preset_->menu()->insertSeparator(preset_->menu()->actions().back());
    }
    preset_->setCurrent(qs(presetTitle(e.draft.provider, e.selectedPresetID)));
    setFieldText(name_, e.draft.name);
    setFieldText(modelID_, e.draft.modelID);
    customField_->setVisible(e.showsCustomModelID());
    setFieldText(baseURL_, e.draft.baseURL);
    baseURL_->lineEdit()->setPlaceholderText(qs(defaultBaseURL(e.draft.provider)));
    setFieldText(apiKey_, e.draft.apiKey);
    apiKey_->lineEdit()->setPlaceholderText(qs(e.apiKeyPlaceholder()));
    save_->setText(qs(e.saveTitle()));
    save_->setEnabled(e.canSave() && !e.isTesting);
    test_->setText(qs(e.testTitle()));
    test_->setEnabled(e.canSave() && !e.isTesting);
    clone_->setVisible(e.selectedModelID.has_value());
    clone_->setEnabled(!e.isTesting);
    delete_->setVisible(e.selectedModelID.has_value());
    result_->setVisible(e.resultMessage.has_value());
    resultText_->setText(qs(e.resultMessage.value_or("")));
    error_->setVisible(e.errorMessage.has_value());
    errorText_->setText(qs(e.errorMessage.value_or("")));
    save_->updateGeometry();
    test_->updateGeometry();
    syncList();
}

// MARK: remote cleanup services

RemoteLLMModelsManager::RemoteLLMModelsManager(std::shared_ptr<AppStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), editor_(RemoteLLMModelsEditor::make(store_)) {
    setObjectName("remoteLLMModels");
    auto* layout = stack(this, 12);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* add = button(kit::SettingsButtonVariant::defaultVariant, "Add Service", "addRemoteService");
    connect(add, &QAbstractButton::clicked, this, [this] { editor_->startNewService(); });
    top->addWidget(add);
    layout->addLayout(top);

    auto* listColumn = new QWidget;
    list_ = stack(listColumn, 8);
    auto* editorColumn = new QWidget;
    auto* editor = stack(editorColumn, 12);
    header_ = headerSlot();
    editor->addWidget(header_);
    auto bind = [this](QMTextField* field, std::string RemoteLLMModelDraft::*member) {
        connect(field->lineEdit(), &QLineEdit::textEdited, this, [this, member](const QString& text) {
            editor_->draft.*member = text.toStdString();
            sync();
        });
    };
    name_ = textField("OpenAI Compatible", "serviceName");
    bind(name_, &RemoteLLMModelDraft::name);
    editor->addWidget(new SettingsLabeledField("Name shown in Quillmere", name_));
    baseURL_ = textField(qs(kOpenAICompatibleBaseURL), "serviceBaseURL");
    bind(baseURL_, &RemoteLLMModelDraft::baseURL);
    editor->addWidget(new SettingsLabeledField("Service address", baseURL_));
    modelID_ = textField(qs(kOpenAICompatibleModelID), "serviceModelID");
    bind(modelID_, &RemoteLLMModelDraft::modelID);
    editor->addWidget(new SettingsLabeledField("Model to use", modelID_));
    apiKey_ = keyField("serviceKey");
    apiKey_->lineEdit()->setPlaceholderText("sk-...");
    bind(apiKey_, &RemoteLLMModelDraft::apiKey);
    editor->addWidget(new SettingsLabeledField("API Key", apiKey_));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    save_ = button(kit::SettingsButtonVariant::primary, "Add Service", "saveService");
    connect(save_, &QAbstractButton::clicked, this, [this] { tasks_.push_back(editor_->save()); });
    clone_ = button(kit::SettingsButtonVariant::defaultVariant, "Clone", "cloneService");
    connect(clone_, &QAbstractButton::clicked, this, [this] {
        if (auto task = editor_->cloneSelectedService()) tasks_.push_back(*task);
    });
    delete_ = button(kit::SettingsButtonVariant::destructive, "Delete", "deleteService");
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        if (auto task = editor_->deleteSelectedService()) tasks_.push_back(*task);
    });
    for (auto* b : {save_, clone_, delete_}) buttons->addWidget(b);
    buttons->addStretch(1);
    editor->addLayout(buttons);
    error_ = messageLine("exclamationmark.triangle.fill", failureColor(), errorText_, "serviceError");
    editor->addWidget(error_);
    editor->addStretch(1);

    layout->addLayout(twoColumns(listColumn, editorColumn));

    editor_->changed = [this] { sync(); };
    observation_ = std::make_unique<StoreObservation>(store_, [this] {
        editor_->storeChanged();
        syncList();
    });
    editor_->syncSelection();
    sync();
}

RemoteLLMModelsManager::~RemoteLLMModelsManager() { editor_->changed = nullptr; }

void RemoteLLMModelsManager::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 22, 22);
    p.fillPath(shape, qmColor(QMColor::textPrimary, 0.03));
}

void RemoteLLMModelsManager::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    editor_->syncSelection();
}

void RemoteLLMModelsManager::syncList() {
    syncRemoteList<RemoteLLMModel>(
        list_, shownServices_, shownSelection_, store_->config().remoteLLMModels, editor_->selectedModelID,
        [] {
            auto* empty = makeHistoryEmptyState("network", "No Remote Services Yet",
                                                "Add a service here, then choose it in a profile's Cleanup AI settings.");
            empty->setObjectName("remoteServicesEmpty");
            return empty;
        },
        [](const RemoteLLMModel& m) { return qs(m.baseURL + " \u2022 " + m.modelID); },
        [](const RemoteLLMModel& m) { return "serviceRow:" + qs(m.id.uuidString()); },
        [this](quill::UUID id) { editor_->selectService(id); });
}

void RemoteLLMModelsManager::sync() {
    auto& e = *editor_;
    setHeader(header_, shownHeader_, e.editorTitle(), "Use any OpenAI-compatible chat completion service.",
              e.selectedModelID ? "pencil" : "plus.circle");
    setFieldText(name_, e.draft.name);
    setFieldText(baseURL_, e.draft.baseURL);
    setFieldText(modelID_, e.draft.modelID);
    setFieldText(apiKey_, e.draft.apiKey);
    save_->setText(qs(e.saveTitle()));
    save_->setEnabled(e.canSave());
    save_->updateGeometry();
    clone_->setVisible(e.selectedModelID.has_value());
    delete_->setVisible(e.selectedModelID.has_value());
    error_->setVisible(e.errorMessage.has_value());
    errorText_->setText(qs(e.errorMessage.value_or("")));
    syncList();
}

} // namespace quillmere::ui
