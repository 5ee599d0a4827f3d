#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShowEvent>

#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

using namespace profile_page;

namespace {

// The remote selection colour, and the accent of a selected recommendation.
QColor remoteSelectionColor(double opacity) {
    return (QMTheme::instance().appearance() == kit::Appearance::dark) ? qmRgb(0xFF8F84, opacity) : qmRgb(0xB3261E, opacity);
}
QColor selectedBorderColor(double opacity) {
    return (QMTheme::instance().appearance() == kit::Appearance::dark) ? qmRgb(0xF59A77, opacity) : qmRgb(0xC2410C, opacity);
}
QColor softAccentColor(double opacity) {
    return (QMTheme::instance().appearance() == kit::Appearance::dark) ? qmRgb(0x3A2620, opacity) : qmRgb(0xFDE6DC, opacity);
}

// A whole-row button for one remote speech model.
class RemoteModelRow final : public QAbstractButton {
public:
    RemoteModelRow(const RemoteTranscriptionModel& model, bool selected, QWidget* parent = nullptr)
        : QAbstractButton(parent), selected_(selected) {
        setObjectName("remoteModel:" + qs(model.name));
        setAccessibleName("Use " + qs(model.name) + " remote transcription model");
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto* mark = new QLabel;
        mark->setObjectName(selected ? "checkmark.circle.fill" : "circle");
        QIcon icon = qmSymbol(selected ? "checkmark.circle.fill" : "circle");
        QPixmap pixmap = icon.pixmap(18, 18);
        if (!pixmap.isNull()) {
            QPainter tint(&pixmap);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pixmap.rect(), selected ? remoteSelectionColor(1) : qmColor(QMColor::textSecondary));
        }
        mark->setPixmap(pixmap);
        row->addWidget(mark);
        auto* name = new QMText(qs(model.name), qmFont(kit::textStyle(kit::TextStyle::headline)), QMColor::textPrimary);
        row->addWidget(stackOf({name, captionText(qs(remoteModelCaption(model)))}, 3), 1);
        row->addWidget(new SettingsMetadataPill("Fast Transcribe"));
    }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        p.fillPath(shape, selected_ ? remoteSelectionColor(0.16) : qmColor(QMColor::textPrimary, 0.035));
    }

private:
    bool selected_;
};

} // namespace

QMSelect* makePreferredLanguagePicker(const QString& title, const std::string& selection,
                                      const std::vector<LanguagePickerSection>& sections,
                                      std::function<void(const std::string&)> onSelect) {
    QList<QMOption> options;
    for (const auto& section : sections)
        for (const auto& option : section.options)
            options.append({qs(option.language.rawValue()), qs(option.language.displayName())});
    auto* select = new QMSelect(title, options, qs(selection), qs(preferredLanguageTitle(selection, sections)),
                                QMButtonSize::regular);
    // Section headers go in front of each section's first option.
    auto actions = select->menu()->actions();
    qsizetype index = 0;
    for (const auto& section : sections) {
        if (section.options.empty()) continue;
        select->menu()->insertSection(actions.at(index), qs(section.title));
        index += static_cast<qsizetype>(section.options.size());
    }
    QObject::connect(select, &QMMenuFace::selected, select,
                     [onSelect](const QVariant& value) { onSelect(value.toString().toStdString()); });
    return select;
}

ProfileModelRecommendationRow::ProfileModelRecommendationRow(std::shared_ptr<AppStore> store, quill::UUID profileID,
                                                             ModelRecommendation recommendation, bool isSelected,
                                                             QWidget* parent)
    : QWidget(parent) {
    auto& library = store->modelLibrary();
    std::optional<double> progress;
    if (auto it = library.installProgressByID().find(recommendation.model.id); it != library.installProgressByID().end())
        progress = it->second;
    view_ = recommendationRowView(recommendation, isSelected, progress, store->state().isBusy);
    setObjectName("recommendation:" + qs(recommendation.model.id));

    auto* column = stack(this, 10);
    column->setContentsMargins(12, 12, 12, 12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(new QMText(qs(view_.title), qmFont(kit::textStyle(kit::TextStyle::headline)), QMColor::textPrimary));
    if (view_.isSelected) {
        auto* badge = new QMText("Selected", qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::accent);
        badge->setObjectName("selectedBadge");
        badge->setContentsMargins(8, 3, 8, 3);
        badge->setAutoFillBackground(true);
        badge->setStyleSheet(QString("background:%1;border-radius:8px;").arg(softAccentColor(1).name()));
        titleLine->addWidget(badge);
    }
    titleLine->addStretch();
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addLayout(titleLine);
    if (view_.reason) {
        auto* reason = captionText(qs(*view_.reason));
        reason->setObjectName("reason");
        texts->addWidget(reason);
    }
    top->addLayout(texts, 1);

    auto id = profileID;
    auto model = recommendation.model;
    using A = RecommendationRowView::Action;
    if (view_.action == A::downloading) {
        auto* area = new QWidget;
        area->setFixedWidth(140);
        auto* areaLayout = stack(area, 6);
        auto* text = captionText(qs(view_.progressText));
        text->setObjectName("downloadProgress");
        text->setAlignment(Qt::AlignRight);
        auto* bar = new QMProgressBar(*view_.progress);
        bar->setFixedWidth(130);
        areaLayout->addWidget(text);
        areaLayout->addWidget(bar, 0, Qt::AlignRight);
        top->addWidget(area, 0, Qt::AlignTop);
    } else {
        auto variant = view_.action == A::selected   ? kit::SettingsButtonVariant::ghost
                       : view_.action == A::useModel ? kit::SettingsButtonVariant::primary
                                                     : kit::SettingsButtonVariant::defaultVariant;
        auto* button = new SettingsButton(variant, kit::SettingsButtonSize::small, qs(view_.actionTitle));
        button->setObjectName("recommendationAction");
        button->setEnabled(view_.actionEnabled);
        if (view_.action == A::download) {
            std::weak_ptr<AppStore> weak = store;
            connect(button, &QAbstractButton::clicked, this, [weak, model] {
                if (auto s = weak.lock()) s->modelLibrary().install(model);
            });
        } else {
            connect(button, &QAbstractButton::clicked, this,
                    [store, id, model] { store->setProfileLocalTranscriptionModel(id, model.id); });
        }
        top->addWidget(button, 0, Qt::AlignTop);
    }
    column->addLayout(top);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(10);
    for (const auto& pill : view_.pills) pills->addWidget(new SettingsMetadataPill(qs(pill)));
    pills->addStretch();
    column->addLayout(pills);
}

void ProfileModelRecommendationRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double width = view_.isSelected ? 1.5 : 1.0;
    QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 18, 18);
    p.fillPath(shape, softAccentColor(0.16));
    p.setPen(QPen(view_.isSelected ? selectedBorderColor(0.72) : QColor(255, 255, 255, int(0.74 * 255)), width));
    p.drawPath(shape);
}

ProfileModelSettingsSection::ProfileModelSettingsSection(std::shared_ptr<AppStore> store, quill::UUID profileID,
                                                         std::function<void()> openModelLibrary, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), profileID_(profileID), openModelLibrary_(std::move(openModelLibrary)),
      layout_(stack(this, 18)) {
    if (auto profile = findProfile(store_->config(), profileID_)) vocabulary_.appear(profile->customVocabulary);
    observation_ = std::make_unique<StoreObservation>(store_, [this] { rebuild(); });
    rebuild();
}

ProfileModelSettingsSection::~ProfileModelSettingsSection() = default;

void ProfileModelSettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Coming on screen: the stored list replaces unsaved edits.
    if (auto profile = findProfile(store_->config(), profileID_)) {
        vocabulary_.appear(profile->customVocabulary);
        shownVocabulary_ = profile->customVocabulary;
        if (vocabularyEditor_ && vocabularyEditor_->toPlainText().toStdString() != vocabulary_.text())
            vocabularyEditor_->setPlainText(qs(vocabulary_.text()));
    }
}

void ProfileModelSettingsSection::rebuild() {
    const Profile* profile = findProfile(store_->config(), profileID_);
    if (!profile) {
        clearLayout(layout_);
        return;
    }
    if (shownVocabulary_ && *shownVocabulary_ != profile->customVocabulary) {
        vocabulary_.storedChanged(profile->customVocabulary);
        if (vocabularyEditor_ && vocabularyEditor_->toPlainText().toStdString() != vocabulary_.text())
            vocabularyEditor_->setPlainText(qs(vocabulary_.text()));
    }
    shownVocabulary_ = profile->customVocabulary;
    if (vocabularyClear_) vocabularyClear_->setEnabled(vocabulary_.clearEnabled(profile->customVocabulary));

    if (speech_) {
        layout_->removeWidget(speech_);
        speech_->hide();
        speech_->deleteLater();
    }
    speech_ = speechCard(*profile);
    layout_->insertWidget(0, speech_);

    bool supported = store_->supportsCustomVocabulary(store_->resolvedTranscriptionTarget(*profile));
    if (supported && !vocabularyCard_) {
        vocabularyCard_ = new SettingsCard("Names & Special Words",
                                           QString("Help supported models recognize names, product terms, and uncommon words."),
                                           true, false, [this] { return vocabularyContent(); });
        vocabularyCard_->setObjectName("vocabularyCard");
        layout_->addWidget(vocabularyCard_);
    } else if (!supported && vocabularyCard_) {
        layout_->removeWidget(vocabularyCard_);
        vocabularyCard_->hide();
        vocabularyCard_->deleteLater();
    }
}

QWidget* ProfileModelSettingsSection::speechCard(const Profile& profile) {
    auto store = store_;
    auto id = profileID_;
    auto target = store_->resolvedTranscriptionTarget(profile);
    auto group = store_->modelRecommendations(profileID_);

    auto* picker = makePreferredLanguagePicker(
        "Preferred language", profile.preferredLanguage,
        AppStore::languagePickerSections(BrooksoundEngineAdapter::supportedLanguages()),
        [store, id](const std::string& code) { store->setProfilePreferredLanguage(id, code); });
    picker->setObjectName("preferredLanguage");
    picker->setFixedWidth(220);
    auto* languageRow = new SettingsCompactRow(
        "Spoken language",
        "Choose the language you usually dictate with this profile. Auto works well when you switch languages often.",
        QString("globe"), false, picker);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(new SettingsInlineHeader("Recommended models", qs(recommendationsDescription(group)),
                                                  QString("sparkles")), 1);
    if (auto title = showAllModelsTitle(group, showsAllModels_)) {
        auto* toggle = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small,
                                          qs(*title));
        toggle->setObjectName("showAllModels");
        connect(toggle, &QAbstractButton::clicked, this, [this] {
            showsAllModels_ = !showsAllModels_;
            rebuild();
        });
        headerRow->addWidget(toggle, 0, Qt::AlignTop);
    }
    auto* models = new QWidget;
    auto* modelList = stack(models, 12);
    auto visible = visibleRecommendations(group, showsAllModels_);
    if (visible.empty()) {
        auto* placeholder = stackOf({new QMText("No Compatible Models", qmFont(QMFont::bodyStrong), QMColor::textPrimary),
                                     captionText("Try a different language, or refresh speech models in System.")},
                                    4);
        placeholder->setObjectName("noCompatibleModels");
        placeholder->setContentsMargins(0, 20, 0, 20);
        modelList->addWidget(placeholder);
    }
    for (const auto& r : visible)
        modelList->addWidget(new ProfileModelRecommendationRow(store_, profileID_, r, isRecommendationSelected(target, r)));

    QWidget* remote;
    const auto& remotes = store_->config().remoteTranscriptionModels;
    if (remotes.empty()) {
        remote = new QWidget;
        auto* row = new QHBoxLayout(remote);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(captionText("Add an OpenAI, OpenRouter, or Gemini speech model in Settings > Speech Models to "
                                   "use remote transcription."),
                       1);
        auto* open = new SettingsButton(kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonSize::small,
                                        "Open Speech Models");
        open->setObjectName("openSpeechModels");
        connect(open, &QAbstractButton::clicked, this, [this] {
            if (openModelLibrary_) openModelLibrary_();
        });
        row->addWidget(open);
    } else {
        remote = new QWidget;
        auto* list = stack(remote, 10);
        for (const auto& model : remotes) {
            auto* row = new RemoteModelRow(model, isRemoteModelSelected(target, model));
            auto modelID = model.id;
            connect(row, &QAbstractButton::clicked, this,
                    [store, id, modelID] { store->setProfileRemoteTranscriptionModel(id, modelID); });
            list->addWidget(row);
        }
        list->addWidget(captionText("Audio is uploaded to the selected provider and API usage may be billed. Realtime "
                                    "Preview is unavailable for remote models; Fast Transcribe still reduces final wait "
                                    "time."));
    }
    auto* remoteBlock = stackOf({new SettingsInlineHeader("Remote models",
                                                          QString("Fast Transcribe uploads completed speech segments "
                                                                  "while you record."),
                                                          QString("network")),
                                 remote},
                                12);

    auto* content = stackOf({languageRow, new QMDivider, stackOf({header, models}, 14), new QMDivider, remoteBlock}, 14);
    auto* card = new SettingsCard("Speech Recognition",
                                  QString("Tell Quillmere what you speak and choose an on-device or remote speech model."),
                                  false, true, [content] { return content; });
    card->setObjectName("speechRecognitionCard");
    return card;
}

QWidget* ProfileModelSettingsSection::vocabularyContent() {
    auto* box = new SettingsTextEditorBox(qs(vocabulary_.text()), 120, 160, true);
    box->setObjectName("vocabularyEditor");
    vocabularyEditor_ = box->editor();
    connect(box->editor(), &QPlainTextEdit::textChanged, this, [this] {
        if (!vocabularyEditor_) return;
        vocabulary_.setText(vocabularyEditor_->toPlainText().toStdString());
        if (auto profile = findProfile(store_->config(), profileID_); profile && vocabularyClear_)
            vocabularyClear_->setEnabled(vocabulary_.clearEnabled(profile->customVocabulary));
    });
    auto store = store_;
    auto id = profileID_;
    auto* clear = new SettingsButton(kit::SettingsButtonVariant::destructive, kit::SettingsButtonSize::small, "Clear");
    clear->setObjectName("clearVocabulary");
    if (auto profile = findProfile(store_->config(), profileID_))
        clear->setEnabled(vocabulary_.clearEnabled(profile->customVocabulary));
    vocabularyClear_ = clear;
    connect(clear, &QAbstractButton::clicked, this, [this, store, id] {
        vocabulary_.clear(*store, id);
        if (vocabularyEditor_) vocabularyEditor_->setPlainText(QString());
    });
    auto* save = new SettingsButton(kit::SettingsButtonVariant::primary, kit::SettingsButtonSize::small, "Save");
    save->setObjectName("saveVocabulary");
    connect(save, &QAbstractButton::clicked, this, [this, store, id] {
        vocabulary_.save(*store, id);
        if (vocabularyEditor_ && vocabularyEditor_->toPlainText().toStdString() != vocabulary_.text())
            vocabularyEditor_->setPlainText(qs(vocabulary_.text()));
    });
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(captionText("This profile's selected model can use this word list."), 1);
    row->addWidget(clear);
    row->addWidget(save);
    return stackOf({captionText("Add one word or phrase per line. Keep the list focused; shorter lists are usually "
                                "easier for the model to follow."),
                    box, actions},
                   12);
}

} // namespace quillmere::ui
