#include <QHBoxLayout>
#include <QLineEdit>

#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

using namespace profile_page;

namespace {

void setCheckedQuietly(QAbstractButton* button, bool on) {
    if (!button || button->isChecked() == on) return;
    QSignalBlocker block(button);
    button->setChecked(on);
}

} // namespace

ProfileSettingsSection::ProfileSettingsSection(std::shared_ptr<AppStore> store, quill::UUID profileID, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), profileID_(profileID), layout_(stack(this, 18)) {
    observation_ = std::make_unique<StoreObservation>(store_, [this] { sync(); });
    rebuild();
}

ProfileSettingsSection::~ProfileSettingsSection() = default;

void ProfileSettingsSection::rebuild() {
    clearLayout(layout_);
    const Profile* profile = findProfile(store_->config(), profileID_);
    builtMode_ = profile ? std::optional(profile->taskMode) : std::nullopt;
    if (!profile) return;
    auto view = basicsView(*profile);
    auto store = store_;
    auto id = profileID_;

    auto* nameField = new QMTextField(QMButtonSize::regular, "General");
    nameField->setFixedWidth(220);
    nameField->setObjectName("profileName");
    name_ = nameField->lineEdit();
    name_->setText(qs(view.name));
    connect(name_, &QLineEdit::textEdited, this, [store, id](const QString& text) {
        store->renameProfile(id, text.toStdString());
    });
    auto* nameRow = new SettingsCompactRow("Profile name", qs(kNameHelp), QString("person.text.rectangle"), false, nameField);

    auto* recorder = new HotkeyRecorderButton(qs(view.shortcutTitle));
    recorder->setObjectName("profileShortcutRecorder");
    recorder->setFixedWidth(180);
    recorder_ = recorder;
    recorder->onRecordingChanged = [this](bool recording) {
        isRecording_ = recording;
        if (hint_) hint_->setVisible(recording);
    };
    recorder->onCapture = [store, id](std::uint16_t keyCode, std::uint64_t flags) {
        recordShortcut(*store, id, keyCode, flags);
    };
    auto* clear = new SettingsButton(kit::SettingsButtonVariant::ghost, kit::SettingsButtonSize::small, "Clear");
    clear->setObjectName("clearProfileShortcut");
    clear->setEnabled(view.clearEnabled);
    connect(clear, &QAbstractButton::clicked, this, [store, id] { clearShortcut(*store, id); });
    clear_ = clear;
    auto* shortcut = new QWidget;
    auto* shortcutLayout = new QHBoxLayout(shortcut);
    shortcutLayout->setContentsMargins(0, 0, 0, 0);
    shortcutLayout->setSpacing(8);
    shortcutLayout->addWidget(recorder);
    shortcutLayout->addWidget(clear);
    shortcutLayout->addStretch();
    auto* shortcutRow = new SettingsCompactRow("Profile shortcut",
                                               "Optional shortcut that starts recording with this profile right away.",
                                               QString("keyboard.badge.ellipsis"), false, shortcut);

    QList<QMOption> outputs;
    for (auto mode : kOutputModes) outputs.append({int(mode), qs(outputModeLabel(mode))});
    output_ = new QMSelect("Output mode", outputs, int(profile->outputMode), qs(view.outputModeTitle), QMButtonSize::regular);
    output_->setObjectName("outputMode");
    output_->setFixedWidth(220);
    connect(output_, &QMMenuFace::selected, this,
            [store, id](const QVariant& v) { store->setProfileOutputMode(id, OutputMode(v.toInt())); });
    auto* outputRow = new SettingsCompactRow(
        "Send finished text to", "Choose whether Quillmere types the final text, copies it, or only saves it.",
        QString("text.cursor"), false, output_);

    QList<QMOption> targets;
    for (auto t : kInsertTargets) targets.append({int(t), qs(insertTargetLabel(t))});
    insertTarget_ = new QMSelect("Insert target", targets, int(profile->insertTargetPreference),
                                 qs(view.insertTargetTitle), QMButtonSize::regular);
    insertTarget_->setObjectName("insertTarget");
    insertTarget_->setFixedWidth(220);
    connect(insertTarget_, &QMMenuFace::selected, this, [store, id](const QVariant& v) {
        store->setProfileInsertTargetPreference(id, InsertTargetPreference(v.toInt()));
    });
    auto* insertRow = new SettingsCompactRow("Insert into",
                                             "Choose whether Quillmere returns to the field you started in or uses the "
                                             "field that is active when recording ends.",
                                             QString("arrow.turn.down.right"), false, insertTarget_);
    insertRow_ = insertRow;
    insertRow->setVisible(view.showsInsertTarget);
    auto* insertColumn = stackOf({insertRow}, 0);
    insertColumn->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* preview = new SettingsSwitch("Realtime preview");
    preview->setObjectName("realtimePreview");
    preview->setCheckable(true);
    preview->setChecked(view.previewOn);
    preview->setEnabled(view.previewEnabled);
    connect(preview, &QAbstractButton::toggled, this,
            [store, id](bool on) { store->setProfileRealtimePreviewEnabled(id, on); });
    preview_ = preview;
    auto* previewRow = new SettingsCompactRow("Show words while recording", qs(view.previewHelp), QString("text.bubble"),
                                              true, preview);
    previewRow->setObjectName("previewRow");

    auto* history = new SettingsSwitch("Store history");
    history->setObjectName("storeHistory");
    history->setCheckable(true);
    history->setChecked(view.storeHistoryOn);
    connect(history, &QAbstractButton::toggled, this,
            [store, id](bool on) { store->setProfileStoreHistoryEnabled(id, on); });
    history_ = history;
    auto* historyRow = new SettingsCompactRow(
        "Save to history",
        "Keep completed and failed recordings in the History panel so you can copy or review them later.",
        QString("clock.arrow.circlepath"), true, history);

    auto* hint = captionText(qs(kRecordingHint));
    hint->setObjectName("profileShortcutHint");
    hint->setVisible(isRecording_);
    hint_ = hint;

    auto* content = stackOf({new SettingsCompactPair(nameRow, shortcutRow), new QMDivider,
                             new SettingsCompactPair(outputRow, insertColumn), new QMDivider,
                             new SettingsCompactPair(previewRow, historyRow), hint},
                            14);
    auto* card = new SettingsCard("Profile Basics",
                                  QString("Name this voice workflow, set an optional shortcut, and choose what happens "
                                          "after recording."),
                                  false, true, [content] { return content; });
    card->setObjectName("profileBasicsCard");
    layout_->addWidget(card);
}

void ProfileSettingsSection::sync() {
    const Profile* profile = findProfile(store_->config(), profileID_);
    auto mode = profile ? std::optional(profile->taskMode) : std::nullopt;
    // The preview row's help depends on the task mode; a removed profile empties the section.
    if (mode != builtMode_) return rebuild();
    if (!profile) return;
    auto view = basicsView(*profile);
    // Only a differing value is written back, so typing keeps the caret where it is.
    if (name_ && name_->text().toStdString() != view.name) name_->setText(qs(view.name));
    if (recorder_) recorder_->setTitle(qs(view.shortcutTitle));
    if (clear_) clear_->setEnabled(view.clearEnabled);
    if (output_) {
        output_->setSelection(int(profile->outputMode));
        output_->setCurrent(qs(view.outputModeTitle));
    }
    if (insertTarget_) {
        insertTarget_->setSelection(int(profile->insertTargetPreference));
        insertTarget_->setCurrent(qs(view.insertTargetTitle));
    }
    if (insertRow_) insertRow_->setVisible(view.showsInsertTarget);
    setCheckedQuietly(preview_, view.previewOn);
    setCheckedQuietly(history_, view.storeHistoryOn);
}

} // namespace quillmere::ui
