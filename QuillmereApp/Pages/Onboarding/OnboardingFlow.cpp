#include "QuillmereApp/Pages/Onboarding/OnboardingFlow.hpp"

#include <algorithm>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {

using Button = OnboardingFooterButton;
using Variant = OnboardingFooterButton::Variant;
using Kind = OnboardingVoiceEngineState::Kind;

std::string trimmed(std::string_view text) {
    return quill::trimmingWhitespaceAndNewlines(text);
}

} // namespace

std::shared_ptr<OnboardingFlow> OnboardingFlow::make(std::shared_ptr<AppStore> store, OnboardingEnvironment environment,
                                                     OnboardingStep initialStep) {
    std::shared_ptr<OnboardingFlow> flow(new OnboardingFlow(std::move(store), std::move(environment), initialStep));
    flow->attach();
    return flow;
}

OnboardingFlow::OnboardingFlow(std::shared_ptr<AppStore> store, OnboardingEnvironment environment,
                               OnboardingStep initialStep)
    : store_(std::move(store)), env_(std::move(environment)), step_(initialStep) {
    if (!env_.clock) env_.clock = quill::Clock::system();
}

OnboardingFlow::~OnboardingFlow() {
    store_->removeObserver(storeObserver_);
    store_->modelLibrary().removeObserver(libraryObserver_);
    // The flow's own tasks end with it; permission requests already asked of the store run on.
    if (loadTask_) loadTask_->cancel();
    if (pollTask_) pollTask_->cancel();
}

void OnboardingFlow::attach() {
    std::weak_ptr<OnboardingFlow> weak = weak_from_this();
    storeObserver_ = store_->addObserver([weak](AppStoreProperty) {
        if (auto self = weak.lock()) self->observeInstall();
    });
    libraryObserver_ = store_->modelLibrary().addObserver([weak](ModelLibraryStore::Property) {
        if (auto self = weak.lock()) self->observeInstall();
    });
    lastChosenInstalled_ = isChosenModelInstalled();
    restartPermissionPoll();
}

void OnboardingFlow::changed() {
    if (onChange) onChange();
}

// A download that completes on any later step still gives the profile its model.
void OnboardingFlow::observeInstall() {
    const bool installed = isChosenModelInstalled();
    const bool becameInstalled = installed && !lastChosenInstalled_;
    lastChosenInstalled_ = installed;
    if (becameInstalled) applyChosenModelToProfile();
    changed();
}

void OnboardingFlow::appear() {
    if (appeared_) return;
    appeared_ = true;
    std::weak_ptr<OnboardingFlow> weak = weak_from_this();
    auto load = [weak]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        if (self->env_.readPermissions) self->permissionStatus_ = self->env_.readPermissions();
        self->permissionStatus_.speechGranted = true;
        self->changed();
        auto store = self->store_;
        self.reset();
        co_await store->modelLibrary().refreshCatalog();
    };
    loadTask_ = quill::spawn(quill::mainExecutor(), load);
}

void OnboardingFlow::setLaunchAtLogin(bool on) {
    launchAtLogin_ = on;
    changed();
}

quill::UUID OnboardingFlow::targetProfileID() const {
    const auto& config = store_->config();
    const auto& profiles = config.profiles;
    if (std::any_of(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == config.activeProfileID; }))
        return config.activeProfileID;
    if (!profiles.empty()) return profiles.front().id;
    return config.activeProfileID;
}

std::string OnboardingFlow::onboardingLanguageCode() const {
    const auto id = targetProfileID();
    const auto& profiles = store_->config().profiles;
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
    const std::string preferred = it != profiles.end() ? it->preferredLanguage : store_->activeProfile().preferredLanguage;
    return quill::lowercasedInCurrentLocale(trimmed(TranscriptionLanguage::normalizedCode(preferred)));
}

std::vector<ModelRecommendation> OnboardingFlow::engineChoices() const {
    const auto group = store_->modelRecommendations(targetProfileID());
    std::vector<ModelRecommendation> candidates;
    if (group.topRecommended) candidates.push_back(*group.topRecommended);
    for (const auto* list : {&group.recommendedInstalled, &group.recommendedDownloadable, &group.otherCompatible})
        candidates.insert(candidates.end(), list->begin(), list->end());
    const auto language = quill::lowercasedInCurrentLocale(trimmed(onboardingLanguageCode()));
    return onboardingEngineChoices(language, store_->modelLibrary().availableModels(), candidates);
}

std::optional<ModelDescriptor> OnboardingFlow::chosenModel() const {
    const auto choices = engineChoices();
    if (choices.empty()) return std::nullopt;
    if (chosenModelID_) {
        for (const auto& c : choices) {
            if (c.model.id == *chosenModelID_) return c.model;
        }
    }
    return choices.front().model;
}

bool OnboardingFlow::isChosenModelInstalled() const {
    const auto model = chosenModel();
    return model && store_->modelLibrary().isModelIDInstalled(model->id);
}

OnboardingVoiceEngineState OnboardingFlow::voiceEngineState() const {
    const auto& library = store_->modelLibrary();
    const auto model = chosenModel();
    if (!model) {
        // An empty catalog has not loaded yet; a loaded one with nothing for the language is final.
        return library.availableModels().empty() ? OnboardingVoiceEngineState::notStarted()
                                                 : OnboardingVoiceEngineState::unavailable();
    }
    const auto& progress = library.installProgressByID();
    if (auto it = progress.find(model->id); it != progress.end())
        return OnboardingVoiceEngineState::downloading(it->second);
    if (library.isModelIDInstalled(model->id)) return OnboardingVoiceEngineState::ready();
    return engineRequested_ ? OnboardingVoiceEngineState::failed() : OnboardingVoiceEngineState::notStarted();
}

std::string OnboardingFlow::latestDictationText() const {
    const auto* session = store_->state().displayedSession();
    if (!session) return "";
    return session->processedTranscript.empty() ? session->rawTranscript : session->processedTranscript;
}

std::optional<std::string> OnboardingFlow::practiceResult() const {
    if (step_ != OnboardingStep::tryIt) return std::nullopt;
    auto text = trimmed(latestDictationText());
    if (text.empty() || (practiceBaseline_ && *practiceBaseline_ == text)) return std::nullopt;
    return text;
}

std::string OnboardingFlow::talkKeyDisplay() const {
    return store_->config().pushToTalkHotkey.display;
}

bool OnboardingFlow::isRecording() const {
    return store_->state().displayedFlowState() == AppFlowState::recording;
}

double OnboardingFlow::recordingDuration() const {
    return store_->displayedRecordingElapsedSeconds();
}

OnboardingFooter OnboardingFlow::footer() const {
    using A = OnboardingAction;
    OnboardingFooter footer;
    footer.leading = step_ == OnboardingStep::welcome ? OnboardingFooter::Leading::privacyLabel
                     : step_ == OnboardingStep::done  ? OnboardingFooter::Leading::openSettings
                                                      : OnboardingFooter::Leading::back;
    footer.showsEnginePill = showsEnginePill(step_);
    auto primary = [](std::string title, A action, std::string symbol = {}) {
        return Button{std::move(title), Variant::primary, std::move(symbol), true, action};
    };
    auto quiet = [](std::string title, A action) { return Button{std::move(title), Variant::quiet, {}, false, action}; };
    auto& actions = footer.actions;
    switch (step_) {
    case OnboardingStep::welcome:
        actions = {quiet("I've used it before", A::finish), primary("Get started · 2 min", A::advance)};
        break;
    case OnboardingStep::language: actions = {primary("Continue", A::advance)}; break;
    case OnboardingStep::voiceEngine: {
        const auto state = voiceEngineState();
        if (state.kind == Kind::notStarted || state.kind == Kind::failed) {
            actions = {quiet("Skip for now", A::advance),
                       primary(state.kind == Kind::failed ? "Try again" : "Download", A::requestVoiceEngine,
                               "arrow.down.circle")};
        } else if (state.kind == Kind::downloading) {
            actions = {primary("Continue while it downloads", A::advance)};
        } else {
            actions = {primary("Continue", A::advance)};
        }
        break;
    }
    case OnboardingStep::microphone:
        actions = {permissionStatus_.microphoneGranted ? primary("Continue", A::advance)
                                                       : primary("Allow microphone", A::requestMicrophone, "mic.fill")};
        break;
    case OnboardingStep::typing:
        if (permissionStatus_.accessibilityGranted) actions = {primary("Continue", A::advance)};
        else actions = {quiet("Skip, I'll paste it myself", A::advance), primary("Open Settings", A::requestAccessibility)};
        break;
    case OnboardingStep::talkKey: actions = {primary("Use " + talkKeyDisplay(), A::advance)}; break;
    case OnboardingStep::tryIt:
        if (practiceResult()) actions = {quiet("Try again", A::resetPractice), primary("It worked!", A::advance)};
        else actions = {quiet("Skip", A::advance)};
        break;
    case OnboardingStep::done: actions = {primary("Start using Quillmere", A::finish)}; break;
    }
    return footer;
}

void OnboardingFlow::perform(OnboardingAction action) {
    switch (action) {
    case OnboardingAction::finish: finishOnboarding(); break;
    case OnboardingAction::finishAndOpenSettings: finishAndOpenSettings(); break;
    case OnboardingAction::advance: advanceStep(); break;
    case OnboardingAction::back: stepBack(); break;
    case OnboardingAction::requestVoiceEngine: requestVoiceEngine(); break;
    case OnboardingAction::requestMicrophone: requestMicrophone(); break;
    case OnboardingAction::requestAccessibility: requestAccessibility(); break;
    case OnboardingAction::resetPractice: resetPracticeBaseline(); break;
    }
}

void OnboardingFlow::setStep(OnboardingStep step) {
    step_ = step;
    restartPermissionPoll();
    changed();
}

void OnboardingFlow::advanceStep() {
    auto next = onboardingStepFromRaw(static_cast<int>(step_) + 1);
    if (!next) {
        finishOnboarding();
        return;
    }
    // A transcript from before the step never counts as the practice result.
    if (*next == OnboardingStep::tryIt) practiceBaseline_ = trimmed(latestDictationText());
    setStep(*next);
}

void OnboardingFlow::stepBack() {
    if (auto previous = onboardingStepFromRaw(static_cast<int>(step_) - 1)) setStep(*previous);
}

void OnboardingFlow::finishOnboarding() {
    if (finished_) return;
    finished_ = true;
    if (step_ == OnboardingStep::done && launchAtLogin_ != store_->config().launchAtLoginEnabled)
        store_->setLaunchAtLoginEnabled(launchAtLogin_);
    store_->mutateConfig([](AppConfig& c) { c.onboardingCompleted = true; });
    store_->scheduleConfigSave();
    // Closing may destroy this flow: nothing runs after it.
    if (env_.closeWindow) env_.closeWindow();
}

void OnboardingFlow::finishAndOpenSettings() {
    auto openSettings = env_.openSettings;
    finishOnboarding();
    if (openSettings) openSettings();
}

void OnboardingFlow::selectLanguage(const std::string& code) {
    store_->setProfilePreferredLanguage(targetProfileID(), code);
    chosenModelID_.reset();
    engineRequested_ = false;
    lastChosenInstalled_ = isChosenModelInstalled();
    changed();
}

void OnboardingFlow::selectVoiceEngine(const std::string& modelID) {
    chosenModelID_ = modelID;
    engineRequested_ = false;
    const bool installed = isChosenModelInstalled();
    lastChosenInstalled_ = installed;
    if (installed) applyChosenModelToProfile();
    changed();
}

void OnboardingFlow::requestVoiceEngine() {
    engineRequested_ = true;
    const auto model = chosenModel();
    if (!model) {
        changed();
        return;
    }
    if (isChosenModelInstalled()) applyChosenModelToProfile();
    else store_->modelLibrary().install(*model);
    changed();
}

void OnboardingFlow::applyChosenModelToProfile() {
    const auto model = chosenModel();
    if (!model) return;
    const auto id = targetProfileID();
    const auto& profiles = store_->config().profiles;
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
    const std::string current = it != profiles.end() ? store_->resolvedModelKey(*it) : std::string();
    if (current == model->id) return;
    const std::string modelID = model->id;
    store_->updateProfile(id, [&](Profile& p) { AppStore::applyLocalModelSelection(p, modelID); });
}

void OnboardingFlow::restartPermissionPoll() {
    if (pollTask_) pollTask_->cancel();
    pollTask_.reset();
    if (step_ != OnboardingStep::microphone && step_ != OnboardingStep::typing) return;
    std::weak_ptr<OnboardingFlow> weak = weak_from_this();
    auto clock = env_.clock;
    auto poll = [weak, clock]() -> asio::awaitable<void> {
        for (;;) {
            co_await clock->sleepSeconds(1.0);
            auto self = weak.lock();
            if (!self) co_return;
            self->refreshPermissions();
        }
    };
    pollTask_ = quill::spawn(quill::mainExecutor(), poll);
}

void OnboardingFlow::refreshPermissions() {
    const bool wasGranted = permissionStatus_.accessibilityGranted;
    if (env_.readPermissions) permissionStatus_ = env_.readPermissions();
    permissionStatus_.speechGranted = true;
    if (step_ == OnboardingStep::typing && !wasGranted && permissionStatus_.accessibilityGranted) {
        advanceStep();
        return;
    }
    changed();
}

void OnboardingFlow::requestMicrophone() {
    std::weak_ptr<OnboardingFlow> weak = weak_from_this();
    auto store = store_;
    auto request = [weak, store]() -> asio::awaitable<void> {
        const bool granted = co_await store->requestMicrophonePermission();
        auto self = weak.lock();
        if (!self) co_return;
        self->permissionStatus_.microphoneGranted = granted;
        if (granted && self->step_ == OnboardingStep::microphone) self->advanceStep();
        else self->changed();
    };
    quill::spawn(quill::mainExecutor(), request);
}

void OnboardingFlow::requestAccessibility() {
    if (env_.openAccessibilitySettings) env_.openAccessibilitySettings();
    std::weak_ptr<OnboardingFlow> weak = weak_from_this();
    auto store = store_;
    auto request = [weak, store]() -> asio::awaitable<void> {
        const bool granted = co_await store->requestAccessibilityPermission();
        auto self = weak.lock();
        if (!self) co_return;
        // Never advances: only a poll that sees the grant first moves the step on.
        self->permissionStatus_.accessibilityGranted = granted;
        self->changed();
    };
    quill::spawn(quill::mainExecutor(), request);
}

void OnboardingFlow::resetPracticeBaseline() {
    practiceBaseline_ = trimmed(latestDictationText());
    changed();
}

void OnboardingFlow::chooseTalkKey(const OnboardingTalkKey& key) {
    store_->setPushToTalkHotkeyFromMacFlags(key.display, key.keyCode, key.modifierFlags);
}

void OnboardingFlow::captureTalkKey(std::uint16_t keyCode, std::uint64_t flags) {
    if (auto captured = quillmere::captureTalkKey(keyCode, flags))
        store_->setPushToTalkHotkeyFromMacFlags(captured->display, captured->keyCode, captured->flags);
}

std::vector<std::string> accessibilitySettingsCommand(std::string_view currentDesktop) {
    auto has = [&](std::string_view name) {
        return quill::lowercasedInCurrentLocale(currentDesktop).find(name) != std::string::npos;
    };
    if (has("gnome") || has("unity") || has("budgie")) return {"gnome-control-center", "universal-access"};
    if (has("kde")) return {"systemsettings", "kcm_access"};
    if (has("xfce")) return {"xfce4-accessibility-settings"};
    if (has("mate")) return {"mate-at-properties"};
    // No known panel: the desktop's handler for settings links.
    return {"xdg-open", "settings://accessibility"};
}

} // namespace quillmere
