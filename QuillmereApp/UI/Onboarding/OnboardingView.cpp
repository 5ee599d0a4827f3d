#include "QuillmereApp/UI/Onboarding/OnboardingView.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Onboarding/OnboardingStepViews.hpp"

namespace quillmere::ui {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::string stateKey(const OnboardingVoiceEngineState& state) {
    return std::to_string(int(state.kind)) + "/" + std::to_string(state.progress);
}

QMButtonVariant variantOf(OnboardingFooterButton::Variant variant) {
    switch (variant) {
    case OnboardingFooterButton::Variant::primary: return QMButtonVariant::primary;
    case OnboardingFooterButton::Variant::quiet: return QMButtonVariant::quiet;
    case OnboardingFooterButton::Variant::plain: return QMButtonVariant::plain;
    }
    return QMButtonVariant::primary;
}

// The footer's raised surface.
class FooterBar final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qmColor(kit::role::raisedSurface));
    }
};

class Canvas final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qmColor(kit::role::windowBackground));
    }
};

QVBoxLayout* stack(QWidget* owner, QMargins margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return layout;
}

} // namespace

OnboardingView::OnboardingView(std::shared_ptr<AppStore> store, OnboardingEnvironment environment,
                               OnboardingStep initialStep, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    setObjectName("onboardingView");
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    QPointer<OnboardingView> self(this);
    if (!environment.closeWindow) {
        environment.closeWindow = [self] {
            if (self) self->window()->close();
        };
    }
    if (!environment.openAccessibilitySettings) {
        environment.openAccessibilitySettings = [] {
            const auto command = accessibilitySettingsCommand(qgetenv("XDG_CURRENT_DESKTOP").toStdString());
            QStringList arguments;
            for (std::size_t i = 1; i < command.size(); ++i) arguments << qs(command[i]);
            QProcess::startDetached(qs(command.front()), arguments);
        };
    }
    flow_ = OnboardingFlow::make(store_, std::move(environment), initialStep);

    auto* root = stack(this, {});
    auto* canvas = new Canvas;
    root->addWidget(canvas);
    auto* layout = stack(canvas, {});
    layout->addSpacing(30); // clear of the title bar
    progressHolder_ = new QWidget;
    auto* progressLayout = stack(progressHolder_, {40, 6, 40, 0});
    progress_ = new OnboardingProgressBar(flow_->step());
    progressLayout->addWidget(progress_);
    layout->addWidget(progressHolder_);
    pageHolder_ = new QWidget;
    pageHolder_->setObjectName("pageHolder");
    stack(pageHolder_, {40, 28, 40, 0});
    layout->addWidget(pageHolder_, 1);

    footer_ = new FooterBar;
    footer_->setObjectName("footer");
    footer_->setFixedHeight(kFooterHeight);
    auto* footerColumn = stack(footer_, {});
    auto* divider = new QMDivider(Qt::Horizontal);
    divider->setObjectName("footerDivider");
    footerColumn->addWidget(divider);
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(40, 0, 24, 0);
    footerRow->setSpacing(12);
    leadingGroup_ = new QWidget;
    new QHBoxLayout(leadingGroup_);
    leadingGroup_->layout()->setContentsMargins(0, 0, 0, 0);
    leadingGroup_->layout()->setSpacing(12);
    actionGroup_ = new QWidget;
    new QHBoxLayout(actionGroup_);
    actionGroup_->layout()->setContentsMargins(0, 0, 0, 0);
    actionGroup_->layout()->setSpacing(8);
    footerRow->addWidget(leadingGroup_, 0, Qt::AlignVCenter);
    footerRow->addStretch(1);
    footerRow->addSpacing(12);
    footerRow->addWidget(actionGroup_, 0, Qt::AlignVCenter);
    footerColumn->addLayout(footerRow, 1);
    layout->addWidget(footer_);

    // The elapsed time of a practice recording moves without store changes.
    durationTimer_.setInterval(250);
    connect(&durationTimer_, &QTimer::timeout, this, [this] { render(); });
    flow_->onChange = [self] {
        if (self) self->render();
    };
    render();
}

OnboardingView::~OnboardingView() {
    flow_->onChange = nullptr;
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    flow_->appear();
    setFocus();
}

QList<QMButton*> OnboardingView::actionButtons() const {
    QList<QMButton*> shown;
    for (auto* button : actionGroup_->findChildren<QMButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!button->isHidden()) shown.append(button); // replaced ones wait for their deletion hidden
    }
    return shown;
}

QMButton* OnboardingView::defaultButton() const {
    for (auto* button : actionButtons()) {
        if (button->property("isDefault").toBool()) return button;
    }
    return nullptr;
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isRecordingHotkey_) {
        if (auto* button = defaultButton()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

std::string OnboardingView::pageKey() const {
    const auto& f = *flow_;
    std::string key = std::to_string(int(f.step())) + "|";
    switch (f.step()) {
    case OnboardingStep::welcome: break;
    case OnboardingStep::language: key += f.onboardingLanguageCode(); break;
    case OnboardingStep::voiceEngine:
        for (const auto& c : f.engineChoices())
            key += c.model.id + (store_->modelLibrary().isModelIDInstalled(c.model.id) ? "+" : "-") + ",";
        key += f.chosenModelID().value_or("") + "|" + stateKey(f.voiceEngineState());
        break;
    case OnboardingStep::microphone: key += f.permissionStatus().microphoneGranted ? "1" : "0"; break;
    case OnboardingStep::typing: key += f.permissionStatus().accessibilityGranted ? "1" : "0"; break;
    case OnboardingStep::talkKey: {
        const auto& hotkey = store_->config().pushToTalkHotkey;
        key += hotkey.display + "/" + std::to_string(hotkey.keyCode);
        break;
    }
    case OnboardingStep::tryIt:
        key += f.talkKeyDisplay() + "|" + stateKey(f.voiceEngineState()) + "|" + (f.isRecording() ? "r" : "-") +
               formatRecordingDuration(f.recordingDuration()) + "|" + f.practiceResult().value_or("\x01");
        break;
    case OnboardingStep::done: key += f.talkKeyDisplay(); break;
    }
    return key;
}

QWidget* OnboardingView::buildPage() {
    auto& f = *flow_;
    std::weak_ptr<OnboardingFlow> weak = flow_;
    auto with = [weak](auto action) {
        return [weak, action](auto&&... args) {
            if (auto flow = weak.lock()) action(*flow, args...);
        };
    };
    switch (f.step()) {
    case OnboardingStep::welcome: return makeWelcomeStep();
    case OnboardingStep::language:
        return makeLanguageStep(f.onboardingLanguageCode(),
                                AppStore::languagePickerSections(BrooksoundEngineAdapter::supportedLanguages()),
                                with([](OnboardingFlow& flow, std::string code) { flow.selectLanguage(code); }));
    case OnboardingStep::voiceEngine: {
        auto store = store_;
        // The page marks the engine the flow falls back to as well as an explicit pick.
        const auto chosen = f.chosenModel();
        return makeVoiceEngineStep(
            f.engineChoices(), chosen ? std::optional<std::string>(chosen->id) : std::nullopt, f.voiceEngineState(),
            [store](const std::string& id) { return store->modelLibrary().isModelIDInstalled(id); },
            with([](OnboardingFlow& flow, std::string id) { flow.selectVoiceEngine(id); }));
    }
    case OnboardingStep::microphone: return makeMicrophoneStep(f.permissionStatus().microphoneGranted);
    case OnboardingStep::typing: return makeTypingStep(f.permissionStatus().accessibilityGranted);
    case OnboardingStep::talkKey: {
        QPointer<OnboardingView> self(this);
        TalkKeyStepActions actions;
        actions.choose = with([](OnboardingFlow& flow, const OnboardingTalkKey& key) { flow.chooseTalkKey(key); });
        actions.capture = with([](OnboardingFlow& flow, std::uint16_t code, std::uint64_t flags) {
            flow.captureTalkKey(code, flags);
        });
        actions.recordingChanged = [self](bool recording) {
            if (self) self->isRecordingHotkey_ = recording;
        };
        // Each build of the page starts without recording.
        isRecordingHotkey_ = false;
        return makeTalkKeyStep(store_->config().pushToTalkHotkey, false, actions);
    }
    case OnboardingStep::tryIt:
        return makeTryItStep(f.talkKeyDisplay(), f.voiceEngineState(), f.isRecording(), f.recordingDuration(),
                             f.practiceResult());
    case OnboardingStep::done:
        return makeDoneStep(f.talkKeyDisplay(), f.launchAtLogin(),
                            with([](OnboardingFlow& flow, bool on) { flow.setLaunchAtLogin(on); }));
    }
    return new QWidget;
}

void OnboardingView::replacePage(QWidget* page) {
    const bool stepChanged = !page_ || page_->objectName() != page->objectName();
    // The old page may be the sender of the click that led here: it goes once the event is done.
    if (page_) {
        page_->hide();
        pageHolder_->layout()->removeWidget(page_);
        page_->deleteLater();
    }
    page_ = page;
    pageHolder_->layout()->addWidget(page);
    if (stepChanged && QMTheme::animationsEnabled()) {
        auto* fade = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", page);
        animation->setDuration(180);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

std::string OnboardingView::footerKey() const {
    const auto footer = flow_->footer();
    std::string key = std::to_string(int(footer.leading)) + "|";
    if (footer.showsEnginePill) key += stateKey(flow_->voiceEngineState());
    for (const auto& b : footer.actions) key += "|" + b.title + (b.isDefault ? "*" : "");
    return key;
}

void OnboardingView::buildFooter() {
    for (auto* group : {leadingGroup_, actionGroup_}) {
        while (auto* item = group->layout()->takeAt(0)) {
            if (auto* widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
    }
    const auto footer = flow_->footer();
    std::weak_ptr<OnboardingFlow> weak = flow_;
    auto button = [weak](const QString& title, QMButtonVariant variant, OnboardingAction action) {
        auto* b = new QMButton(title, variant, QMButtonSize::large);
        QObject::connect(b, &QAbstractButton::clicked, b, [weak, action] {
            if (auto flow = weak.lock()) flow->perform(action);
        });
        return b;
    };
    auto* leading = leadingGroup_->layout();
    switch (footer.leading) {
    case OnboardingFooter::Leading::privacyLabel: {
        auto* label = makeOnboardingSymbolLabel("lock", "Your voice stays on this computer", 12,
                                                kit::FontWeight::regular, QMColor::textSecondary);
        label->setObjectName("privacyLabel");
        leading->addWidget(label);
        break;
    }
    case OnboardingFooter::Leading::back: {
        auto* back = button("Back", QMButtonVariant::quiet, OnboardingAction::back);
        back->setObjectName("back");
        leading->addWidget(back);
        break;
    }
    case OnboardingFooter::Leading::openSettings: {
        auto* open = button("Open Settings", QMButtonVariant::plain, OnboardingAction::finishAndOpenSettings);
        open->setObjectName("openSettings");
        leading->addWidget(open);
        break;
    }
    }
    if (footer.showsEnginePill) {
        leading->addWidget(new OnboardingEnginePill(flow_->voiceEngineState(), [weak] {
            if (auto flow = weak.lock()) flow->requestVoiceEngine();
        }));
    }
    for (const auto& spec : footer.actions) {
        auto* b = button(qs(spec.title), variantOf(spec.variant), spec.action);
        b->setProperty("isDefault", spec.isDefault);
        b->setObjectName(qs("action:" + spec.title));
        actionGroup_->layout()->addWidget(b);
    }
}

void OnboardingView::render() {
    const auto step = flow_->step();
    progressHolder_->setVisible(showsProgressBar(step));
    progress_->setCurrent(step);
    if (auto key = pageKey(); key != pageKey_ || !page_) {
        pageKey_ = key;
        replacePage(buildPage());
    }
    if (auto key = footerKey(); key != footerKey_) {
        footerKey_ = key;
        buildFooter();
    }
    const bool recording = step == OnboardingStep::tryIt && flow_->isRecording();
    if (recording && !durationTimer_.isActive()) durationTimer_.start();
    if (!recording) durationTimer_.stop();
}

OnboardingEnvironment liveOnboardingEnvironment(std::shared_ptr<PermissionsManager> permissions) {
    OnboardingEnvironment env;
    env.readPermissions = [permissions] {
        if (!permissions) return PermissionsSnapshot{false, true, false};
        auto snapshot = permissions->currentSnapshot();
        auto refresh = [permissions]() -> asio::awaitable<void> { co_await permissions->isAccessibilityTrusted(); };
        quill::spawn(quill::makeSerialExecutor(), refresh);
        return snapshot;
    };
    return env;
}

QWidget* makeOnboardingContent(std::shared_ptr<AppStore> store, OnboardingEnvironment environment) {
    return new OnboardingView(std::move(store), std::move(environment));
}

} // namespace quillmere::ui
