#include "QuillmereApp/UI/FileTranscription/FileTranscriptionSettingsView.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "QuillmereApp/UI/History/ActivitySpinner.hpp"
#include "QuillmereApp/UI/History/ExportSavePanel.hpp"
#include "QuillmereApp/UI/History/TranscriptScroll.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor tintColor(FileTranscriptionStatusTint tint, double opacity = 1.0) {
    switch (tint) {
    case FileTranscriptionStatusTint::red: return qmColor(QMColor::dangerForeground, opacity);
    case FileTranscriptionStatusTint::accent: return qmColor(QMColor::accentForeground, opacity);
    case FileTranscriptionStatusTint::secondary: break;
    }
    return qmColor(QMColor::textSecondary, opacity);
}

QVariant selectionValue(const std::optional<FileTranscriptionModelSelection>& selection) {
    if (!selection) return {};
    if (selection->kind == FileTranscriptionModelSelection::Kind::remote)
        return QString("remote:") + qs(selection->remoteID.uuidString());
    return QString("local:") + qs(selection->localID);
}

std::optional<FileTranscriptionModelSelection> selectionFrom(const QVariant& value) {
    auto text = value.toString();
    if (text.startsWith("remote:")) {
        if (auto id = quill::UUID::fromString(text.mid(7).toStdString())) return FileTranscriptionModelSelection::remote(*id);
        return std::nullopt;
    }
    if (text.startsWith("local:")) return FileTranscriptionModelSelection::local(text.mid(6).toStdString());
    return std::nullopt;
}

// A surface painted behind its children.
class Painted final : public QWidget {
public:
    explicit Painted(std::function<void(QPainter&, const QRectF&)> paint) : paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

class StatusSymbol final : public QWidget {
public:
    StatusSymbol() { setFixedSize(12, 12); }
    QString name;
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        qmPaintSymbol(p, QRectF(rect()), name, 11, color);
    }
};

} // namespace

FileTranscriptionSettingsView::FileTranscriptionSettingsView(std::shared_ptr<AppStore> store, QWidget* parent)
    : QWidget(parent), model_(FileTranscriptionPageModel::make(std::move(store))) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QList<QMOption> languages;
    for (const auto& section : model_->languageSections())
        for (const auto& option : section.options)
            languages.append({qs(option.language.rawValue()), qs(option.language.displayName())});
    language_ = new QMSelect("Language", languages, qs(model_->selectedLanguage().rawValue()),
                             qs(model_->selectedLanguage().displayName()), kit::QMButtonSize::regular);
    language_->setObjectName("languageSelect");
    // Group titles over the options, as the picker's sections.
    {
        int offset = 0;
        auto actions = language_->menu()->actions();
        for (const auto& section : model_->languageSections()) {
            if (offset < actions.size()) language_->menu()->insertSection(actions[offset], qs(section.title));
            offset += static_cast<int>(section.options.size());
        }
    }
    connect(language_, &QMMenuFace::selected, this,
            [this](const QVariant& value) { model_->setSelectedLanguage(TranscriptionLanguage(value.toString().toStdString())); });
    modelSelect_ = new QMSelect("Speech model", {}, {}, {}, kit::QMButtonSize::regular);
    modelSelect_->setObjectName("modelSelect");
    connect(modelSelect_, &QMMenuFace::selected, this,
            [this](const QVariant& value) { model_->setSelectedModel(selectionFrom(value)); });
    column->addWidget(new SettingsCompactPair(
        new SettingsCompactRow("Spoken language", "Choose the language in the audio file. Use Auto when you are not sure.",
                               QString("globe"), false, language_),
        new SettingsCompactRow("Speech model",
                               "Choose a compatible installed model or a configured remote model. Remote transcription "
                               "uploads the audio to its provider.",
                               QString("cpu"), false, modelSelect_)));
    column->addWidget(new QMDivider(Qt::Horizontal));

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    chooseFile_ = new SettingsButton(kit::SettingsButtonVariant::primary, kit::SettingsButtonSize::small, "Choose File");
    chooseFile_->setObjectName("chooseFileButton");
    connect(chooseFile_, &QAbstractButton::clicked, this, [this] {
        model_->chooseFile();
        presentImporter();
    });
    runAgain_ = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small, "Run Again");
    runAgain_->setObjectName("runAgainButton");
    connect(runAgain_, &QAbstractButton::clicked, this, [this] { model_->runAgain(); });
    buttonSpinner_ = new ActivitySpinner(14);
    buttonRow->addWidget(chooseFile_);
    buttonRow->addWidget(runAgain_);
    buttonRow->addWidget(buttonSpinner_);
    buttonRow->addStretch(1);

    auto* fileAndStatus = new QWidget;
    auto* fileColumn = new QVBoxLayout(fileAndStatus);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    fileColumn->setSpacing(10);
    auto* chip = new Painted([](QPainter& p, const QRectF& r) { p.fillPath(qmShape(r, 14), qmColor(QMColor::accent, 0.18)); });
    chip->setObjectName("fileChip");
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(12, 10, 12, 10);
    chipRow->setSpacing(8);
    auto* wave = new StatusSymbol;
    wave->name = "waveform";
    wave->color = qmColor(QMColor::textSecondary);
    chipRow->addWidget(wave);
    fileName_ = new QMText({}, qmFont(kit::QMFont::caption), QMColor::textSecondary);
    fileName_->setObjectName("fileName");
    fileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chipRow->addWidget(fileName_);
    chipRow->addStretch(1);
    fileColumn->addWidget(chip);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(8);
    statusPill_ = new Painted([this](QPainter& p, const QRectF& r) {
        p.fillPath(qmShape(r, r.height() / 2), tintColor(model_->statusTint(), 0.10));
    });
    statusPill_->setObjectName("statusPill");
    auto* pillRow = new QHBoxLayout(statusPill_);
    pillRow->setContentsMargins(10, 6, 10, 6);
    pillRow->setSpacing(6);
    statusSpinner_ = new ActivitySpinner(12);
    statusSymbol_ = new StatusSymbol;
    status_ = new QMText({}, qmFont(12, kit::FontWeight::medium), QMColor::textSecondary);
    status_->setObjectName("statusText");
    pillRow->addWidget(statusSpinner_);
    pillRow->addWidget(statusSymbol_);
    pillRow->addWidget(status_);
    statusLine->addWidget(statusPill_);
    languagePill_ = new SettingsMetadataPill({});
    languagePill_->setObjectName("languagePill");
    statusLine->addWidget(languagePill_);
    statusLine->addStretch(1);
    fileColumn->addLayout(statusLine);

    column->addWidget(new SettingsCompactPair(
        new SettingsCompactRow("Audio file", "Pick a local audio file. Quillmere will transcribe it using the selected model.",
                               QString("waveform"), false, buttons),
        fileAndStatus));
    caption_ = new QMText({}, qmFont(kit::QMFont::caption), QMColor::textSecondary);
    caption_->setObjectName("helpCaption");
    caption_->setWordWrap(true);
    column->addWidget(caption_);
    column->addWidget(new QMDivider(Qt::Horizontal));

    // Result: header with the duration pills, then the transcript box.
    auto* result = new QVBoxLayout;
    result->setSpacing(12);
    auto* resultHeader = new QHBoxLayout;
    resultHeader->setSpacing(8);
    resultHeader->addWidget(new SettingsInlineHeader("Transcript", QString("Copy the result after the file finishes."),
                                                     QString("doc.plaintext")));
    resultHeader->addStretch(1);
    transcribePill_ = new SettingsMetadataPill({});
    transcribePill_->setObjectName("transcribePill");
    timePill_ = new SettingsMetadataPill({});
    timePill_->setObjectName("timePill");
    resultHeader->addWidget(transcribePill_);
    resultHeader->addWidget(timePill_);
    result->addLayout(resultHeader);

    auto* box = new QVBoxLayout;
    box->setSpacing(8);
    auto* boxHeader = new QHBoxLayout;
    boxHeader->setSpacing(8);
    boxHeader->addWidget(new QMText("Transcribed text", qmFont(13, kit::FontWeight::semibold), QMColor::textPrimary));
    boxHeader->addStretch(1);
    copy_ = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small, "Copy Text");
    copy_->setObjectName("copyTextButton");
    connect(copy_, &QAbstractButton::clicked, this, [this] { model_->copyTranscript(); });
    boxHeader->addWidget(copy_);
    box->addLayout(boxHeader);
    transcriptBox_ = new Painted([](QPainter& p, const QRectF& r) {
        auto shape = qmShape(r.adjusted(0.5, 0.5, -0.5, -0.5), 16);
        p.fillPath(shape, qmColor(QMColor::surface));
        p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.72 * 255)), 1));
        p.drawPath(shape);
    });
    transcriptBox_->setObjectName("transcriptBox");
    transcriptBox_->setMinimumHeight(120);
    auto* boxLayout = new QVBoxLayout(transcriptBox_);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = makeTranscriptScroll(13, 12, &transcript_);
    boxLayout->addWidget(scroll);
    box->addWidget(transcriptBox_);
    result->addLayout(box);
    column->addLayout(result);

    auto* card = new SettingsCard("Audio File Transcription",
                                  QString("Choose an audio file and transcribe it with an on-device or remote speech model."),
                                  false, true, [content] { return content; });
    card->setObjectName("fileTranscriptionCard");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);

    model_->onChange = [this] { refresh(); };
    model_->appear();
    refresh();
}

FileTranscriptionSettingsView::~FileTranscriptionSettingsView() {
    // A run still going keeps the model; it must not call into this view any more.
    model_->onChange = nullptr;
}

QWidget* FileTranscriptionSettingsView::runningSpinner() const { return buttonSpinner_; }

void FileTranscriptionSettingsView::rebuildModelOptions() {
    QList<QMOption> options;
    auto groups = model_->modelGroups();
    for (const auto& group : groups)
        for (const auto& option : group.options) options.append({selectionValue(option.selection), qs(option.label)});
    if (options.isEmpty()) options.append({QVariant(), "No speech models available"});
    modelSelect_->setSelection(selectionValue(model_->selectedModel()));
    modelSelect_->setOptions(options);
    auto actions = modelSelect_->menu()->actions();
    int offset = 0;
    for (const auto& group : groups) {
        if (offset < actions.size()) modelSelect_->menu()->insertSection(actions[offset], qs(group.title));
        offset += static_cast<int>(group.options.size());
    }
    modelSelect_->setCurrent(qs(model_->selectedModelLabel()));
}

void FileTranscriptionSettingsView::refresh() {
    const auto& m = *model_;
    language_->setSelection(qs(m.selectedLanguage().rawValue()));
    language_->setCurrent(qs(m.selectedLanguage().displayName()));
    rebuildModelOptions();
    modelSelect_->setEnabled(m.modelSelectEnabled());
    chooseFile_->setEnabled(m.chooseFileEnabled());
    runAgain_->setEnabled(m.runAgainEnabled());
    buttonSpinner_->setVisible(m.isRunning());
    fileName_->setText(qs(m.fileName()));
    statusSpinner_->setVisible(m.isRunning());
    auto* symbol = static_cast<StatusSymbol*>(statusSymbol_);
    symbol->setVisible(!m.isRunning());
    symbol->name = qs(m.statusSymbolName());
    symbol->color = tintColor(m.statusTint());
    symbol->update();
    status_->setText(qs(m.statusMessage()));
    status_->setColor([this] { return tintColor(model_->statusTint()); });
    statusPill_->update();
    auto detected = m.detectedLanguageText();
    languagePill_->setVisible(detected.has_value());
    if (detected) {
        auto* pill = new SettingsMetadataPill(qs(*detected));
        pill->setObjectName("languagePill");
        pill->setVisible(true);
        languagePill_->parentWidget()->layout()->replaceWidget(languagePill_, pill);
        languagePill_->deleteLater();
        languagePill_ = pill;
    }
    auto caption = m.helpCaption();
    caption_->setVisible(caption.has_value());
    caption_->setText(caption ? qs(*caption) : QString());
    auto setPill = [](SettingsMetadataPill*& pill, const std::optional<std::string>& text, const char* name) {
        auto* fresh = new SettingsMetadataPill(text ? qs(*text) : QString());
        fresh->setObjectName(name);
        fresh->setVisible(text.has_value());
        pill->parentWidget()->layout()->replaceWidget(pill, fresh);
        pill->deleteLater();
        pill = fresh;
    };
    setPill(transcribePill_, m.transcribePillText(), "transcribePill");
    setPill(timePill_, m.timePillText(), "timePill");
    copy_->setEnabled(m.copyEnabled());
    transcript_->setText(qs(m.transcriptBoxText()));
    transcript_->setColorToken(m.transcriptText().empty() ? QMColor::textSecondary : QMColor::textPrimary);
}

void FileTranscriptionSettingsView::presentImporter() {
    QFileDialog dialog(this, "Choose Audio File");
    dialog.setObjectName("audioFileImporter");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Every audio type the system's MIME database knows.
    QStringList globs;
    for (const auto& type : QMimeDatabase().allMimeTypes())
        if (type.name().startsWith("audio/")) globs << type.globPatterns();
    globs.removeDuplicates();
    dialog.setNameFilter("Audio files (" + globs.join(' ') + ")");
    dialog.setLabelText(QFileDialog::Accept, "Transcribe");
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* message = new QLabel("Choose a local audio file to transcribe in Settings.");
        message->setObjectName("importerMessage");
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (const auto& hook = fileDialogHook()) QTimer::singleShot(0, &dialog, [&dialog, hook] { hook(&dialog); });
    bool accepted = dialog.exec() == QDialog::Accepted;
    model_->importerClosed();
    if (!accepted) return;
    auto files = dialog.selectedFiles();
    model_->handleImporterResult(files.isEmpty() ? std::optional<std::filesystem::path>()
                                                 : std::optional<std::filesystem::path>(files.front().toStdString()));
}

} // namespace quillmere::ui
