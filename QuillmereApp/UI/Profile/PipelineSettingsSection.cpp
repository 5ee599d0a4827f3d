#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>

#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

using namespace profile_page;

namespace {

// The select's values travel as text: "none", "local:<id>" or "remote:<UUID>".
QString encode(const LLMModelPickerSelection& s) {
    if (auto id = s.localID()) return "local:" + qs(*id);
    if (auto id = s.remoteID()) return "remote:" + qs(id->uuidString());
    return "none";
}
LLMModelPickerSelection decode(const QString& text) {
    if (text.startsWith("local:")) return LLMModelPickerSelection::local(text.mid(6).toStdString());
    if (text.startsWith("remote:"))
        if (auto id = quill::UUID::fromString(text.mid(7).toStdString())) return LLMModelPickerSelection::remote(*id);
    return LLMModelPickerSelection::none();
}

void setCheckedQuietly(QAbstractButton* button, bool on) {
    if (button->isChecked() == on) return;
    QSignalBlocker block(button);
    button->setChecked(on);
}

} // namespace

PipelineResultBox::PipelineResultBox(const QString& title, const QString& text, QColor tint, QWidget* parent)
    : QWidget(parent), tint_(tint) {
    auto* column = stack(this, 6);
    column->setContentsMargins(12, 12, 12, 12);
    auto* heading = new QMText(title, qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textPrimary);
    heading->setColor([tint] { return tint; });
    heading->setObjectName("resultTitle");
    auto* body = new QMText(text, qmFont(kit::textStyle(kit::TextStyle::callout)), QMColor::textPrimary);
    body->setObjectName("resultText");
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(heading);
    column->addWidget(body);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PipelineResultBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    QColor fill = tint_, border = tint_;
    fill.setAlphaF(0.10);
    border.setAlphaF(0.28);
    p.fillPath(shape, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
}

PipelineSettingsSection::PipelineSettingsSection(std::shared_ptr<AppStore> store, quill::UUID profileID, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), profileID_(profileID),
      panel_(std::make_shared<CleanupTestPanel>()) {
    auto* layout = stack(this, 18);
    QPointer<PipelineSettingsSection> self(this);
    panel_->changed = [self] {
        if (self) self->sync();
    };
    observation_ = std::make_unique<StoreObservation>(store_, [this] { sync(); });
    card_ = new SettingsCard("Cleanup AI", QString("Optionally polish rough transcripts into cleaner, easier-to-read text."),
                             true, false, [this] { return content(); });
    card_->setObjectName("cleanupCard");
    layout->addWidget(card_);
    sync();
}

PipelineSettingsSection::~PipelineSettingsSection() { panel_->changed = nullptr; }

void PipelineSettingsSection::sync() {
    bool exists = findProfile(store_->config(), profileID_) != nullptr;
    if (card_) card_->setVisible(exists);
    if (exists && syncContent_) syncContent_();
}

QWidget* PipelineSettingsSection::content() {
    auto store = store_;
    auto id = profileID_;
    auto* root = new QWidget;
    QPointer<QWidget> alive(root);

    auto* run = new SettingsSwitch("Run cleanup");
    run->setObjectName("runCleanup");
    run->setCheckable(true);
    connect(run, &QAbstractButton::toggled, root, [store, id](bool on) { store->setProfileCleanupEnabled(id, on); });
    auto* soft = new SettingsSwitch("Keep original on failure");
    soft->setObjectName("keepOriginal");
    soft->setCheckable(true);
    connect(soft, &QAbstractButton::toggled, root, [store, id](bool on) { store->setProfileCleanupSoftFail(id, on); });

    auto* model = new QMSelect("Cleanup Model", {}, QString(), "None", QMButtonSize::regular);
    model->setObjectName("cleanupModel");
    model->setFixedWidth(220);
    connect(model, &QMMenuFace::selected, root,
            [store, id](const QVariant& v) { chooseCleanupModel(*store, id, decode(v.toString())); });

    const auto* profile = findProfile(store_->config(), profileID_);
    double temperature = profile ? profile->pipeline.cleanup.temperature : 0.1;
    auto* strengthLabel = new QMText(qs(temperatureLabel(temperature)), qmFont(QMFont::detail), QMColor::textSecondary);
    strengthLabel->setObjectName("strengthValue");
    auto* strength = new SettingsSliderValue(temperature, 0.1, 1.3, 0.1, strengthLabel);
    strength->setObjectName("rewriteStrength");
    connect(strength, &SettingsSliderValue::valueChanged, root,
            [store, id](double v) { store->setProfileCleanupTemperature(id, v); });

    auto* help = captionText("");
    help->setObjectName("cleanupModelHelp");

    QList<QMOption> presetOptions{{QString::fromUtf8(kCustomPresetID.data()), "Custom"}};
    for (const auto& p : pipelinePromptPresets()) presetOptions.append({qs(p.id), qs(p.title)});
    auto* preset = new QMSelect("Prompt Preset", presetOptions, QString(), "Custom", QMButtonSize::regular);
    preset->setObjectName("promptPreset");
    preset->setFixedWidth(260);
    connect(preset, &QMMenuFace::selected, root,
            [store, id](const QVariant& v) { choosePreset(*store, id, v.toString().toStdString()); });
    auto* presetCaptionLabel = captionText("");
    presetCaptionLabel->setObjectName("presetCaption");

    auto* instructions = new SettingsTextEditorBox(QString(), 110, 110, false);
    instructions->setObjectName("cleanupInstructions");
    auto* instructionsEditor = instructions->editor();
    connect(instructionsEditor, &QPlainTextEdit::textChanged, root, [store, id, instructionsEditor] {
        auto text = instructionsEditor->toPlainText().toStdString();
        auto* p = findProfile(store->config(), id);
        if (p && p->pipeline.cleanup.systemPrompt != text) store->setProfileCleanupSystemPrompt(id, text);
    });

    auto* testHeaderHolder = new QWidget;
    auto* testHeaderLayout = stack(testHeaderHolder, 0);
    auto* sample = new SettingsTextEditorBox(qs(panel_->sample), 88, 120, false);
    sample->setObjectName("sampleTranscript");
    auto* sampleEditor = sample->editor();
    auto panel = panel_;
    auto* testButton = new SettingsButton(kit::SettingsButtonVariant::primary, kit::SettingsButtonSize::small,
                                          "Test Selected Model");
    testButton->setObjectName("testSelectedModel");
    connect(testButton, &QAbstractButton::clicked, root, [store, id, panel] { panel->run(store, id); });
    auto* outcomes = new QWidget;
    auto* outcomeLayout = stack(outcomes, 10);
    connect(sampleEditor, &QPlainTextEdit::textChanged, root, [this, panel, sampleEditor] {
        panel->sample = sampleEditor->toPlainText().toStdString();
        sync();
    });

    auto* testPanel = new QFrame;
    testPanel->setObjectName("cleanupTestPanel");
    testPanel->setStyleSheet(QString("QFrame#cleanupTestPanel{border:1px solid %1;border-radius:12px;background:%2;}")
                                 .arg(qmColor(QMColor::textPrimary, 0.10).name(QColor::HexArgb),
                                      qmColor(QMColor::textPrimary, 0.02).name(QColor::HexArgb)));
    auto* testLayout = stack(testPanel, 14);
    testLayout->setContentsMargins(14, 14, 14, 14);
    testLayout->addWidget(testHeaderHolder);
    testLayout->addWidget(new SettingsCompactRow(
        "Rough transcript", "Paste or type messy transcript text here, then run a quick cleanup test.",
        QString("doc.text"), false,
        stackOf({sample, captionText("Use rough transcript text with mistakes for a quick cleanup test.")}, 8)));
    testLayout->addWidget(stackOf({testButton, outcomes}, 10));

    auto* body = stack(root, 14);
    body->addWidget(new SettingsCompactPair(
        new SettingsCompactRow("Clean up after recording",
                               "Turn this on to let a selected AI model fix punctuation, spacing, and obvious "
                               "transcription mistakes.",
                               QString("wand.and.stars"), true, run),
        new SettingsCompactRow("Use rough text if cleanup fails",
                               "If the cleanup model cannot finish, Quillmere keeps the original transcript instead of "
                               "returning nothing.",
                               QString("lifepreserver"), true, soft)));
    body->addWidget(new QMDivider);
    body->addWidget(new SettingsCompactPair(
        new SettingsCompactRow("Cleanup model",
                               "Choose the local model or remote service that edits the transcript after recording.",
                               QString("cpu"), false, model),
        new SettingsCompactRow("Rewrite strength",
                               "Lower values keep the wording closer to what you said. Higher values allow more "
                               "rewriting.",
                               QString("dial.low"), false, strength)));
    body->addWidget(help);
    body->addWidget(new QMDivider);
    body->addWidget(new SettingsCompactRow("Writing style",
                                           "Choose a starter style for cleanup. You can edit the instructions below "
                                           "afterward.",
                                           QString("text.badge.star"), false, stackOf({preset, presetCaptionLabel}, 8)));
    body->addWidget(new SettingsCompactRow(
        "Cleanup instructions",
        "Tell the cleanup model exactly how to edit your transcript. Keep this simple unless you need a specific style.",
        QString("list.bullet.clipboard"), false,
        stackOf({instructions, captionText("Presets are written in English and explicitly tell the model to keep the "
                                           "output in the same language as the source audio.")},
                8)));
    body->addWidget(new QMDivider);
    body->addWidget(testPanel);

    auto lastStatus = std::make_shared<std::string>();
    syncContent_ = [this, alive, run, soft, model, strength, strengthLabel, help, preset, presetCaptionLabel,
                    instructionsEditor, testHeaderLayout, testButton, outcomeLayout, lastStatus] {
        if (!alive) return;
        const Profile* profile = findProfile(store_->config(), profileID_);
        if (!profile) return;
        const auto& cleanup = profile->pipeline.cleanup;
        auto context = cleanupContext(*store_);
        setCheckedQuietly(run, cleanup.enabled);
        setCheckedQuietly(soft, cleanup.softFail);

        QList<QMOption> options;
        std::vector<QString> headers;
        std::vector<int> firsts;
        for (const auto& section : modelPickerSections(context)) {
            if (!section.title.empty()) {
                headers.push_back(qs(section.title));
                firsts.push_back(int(options.size()));
            }
            for (const auto& option : section.options) options.append({encode(option.value), qs(option.title)});
        }
        auto selection = currentModelPickerSelection(profile);
        model->setSelection(encode(selection));
        model->setOptions(options);
        auto actions = model->menu()->actions();
        for (std::size_t i = 0; i < headers.size(); ++i) model->menu()->insertSection(actions.at(firsts[i]), headers[i]);
        model->setCurrent(qs(modelPickerTitle(context, selection)));
        help->setText(qs(modelHelpText(context, profile)));

        if (std::abs(strength->value() - cleanup.temperature) > 1e-9) {
            QSignalBlocker block(strength);
            qmSetSteppedSliderValue(strength->slider(), cleanup.temperature, 0.1, 1.3, 0.1);
        }
        strengthLabel->setText(qs(temperatureLabel(cleanup.temperature)));

        preset->setSelection(qs(presetSelection(cleanup.systemPrompt)));
        preset->setCurrent(qs(presetTitle(cleanup.systemPrompt)));
        presetCaptionLabel->setText(qs(presetCaption(cleanup.systemPrompt)));
        if (instructionsEditor->toPlainText().toStdString() != cleanup.systemPrompt) {
            QSignalBlocker block(instructionsEditor);
            instructionsEditor->setPlainText(qs(cleanup.systemPrompt));
        }

        auto status = cleanupTestStatusText(context, profile);
        if (status != *lastStatus) {
            *lastStatus = status;
            clearLayout(testHeaderLayout);
            testHeaderLayout->addWidget(new SettingsInlineHeader("Try cleanup on sample text", qs(status),
                                                                 QString("testtube.2")));
        }
        testButton->setText(qs(panel_->buttonTitle()));
        testButton->setEnabled(panel_->canRun(context, profile));
        clearLayout(outcomeLayout);
        if (panel_->error) {
            auto* box = new PipelineResultBox("Test Failed", qs(*panel_->error), qmColor(QMColor::dangerForeground));
            box->setObjectName("testFailedBox");
            outcomeLayout->addWidget(box);
        }
        if (panel_->result) {
            auto* box = new PipelineResultBox("Result", qs(*panel_->result), qmColor(QMColor::successForeground));
            box->setObjectName("testResultBox");
            outcomeLayout->addWidget(box);
        }
    };
    syncContent_();
    return root;
}

} // namespace quillmere::ui
