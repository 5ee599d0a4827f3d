#include "QuillmereApp/Store/AppStore.hpp"

#include "QuillmereApp/Storage/SQLiteDatabase.hpp"
#include "QuillmereApp/Support/Text.hpp"

namespace quillmere {

namespace {
constexpr std::pair<RecordingStartTrigger, std::string_view> kTriggerNames[] = {
    {RecordingStartTrigger::menuBar, "menuBar"},
    {RecordingStartTrigger::generalHotkey, "generalHotkey"},
    {RecordingStartTrigger::profileHotkey, "profileHotkey"},
    {RecordingStartTrigger::wakeWord, "wakeWord"},
};
constexpr double kConfigSaveDelaySeconds = 0.3;
} // namespace

std::string_view toString(RecordingStartTrigger trigger) {
    for (auto [value, name] : kTriggerNames)
        if (value == trigger) return name;
    return {};
}

std::optional<RecordingStartTrigger> recordingStartTriggerFromString(std::string_view text) {
    for (auto [value, name] : kTriggerNames)
        if (name == text) return value;
    return std::nullopt;
}

std::shared_ptr<AppStore> AppStore::make(AppServices services) {
    auto store = std::shared_ptr<AppStore>(new AppStore(std::move(services)));
    // Held weakly: the library never keeps the store alive.
    store->modelLibrary_->setHost(store);
    return store;
}

AppStore::AppStore(AppServices services) : services_(std::move(services)) {
    if (!services_.clock) services_.clock = quill::Clock::system();
    modelLibrary_ = std::make_shared<ModelLibraryStore>(services_.modelLibraryOperations, services_.sessionCoordinator,
                                                        services_.clock);
}

std::string AppStore::userDescription(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.errorDescription();
    } catch (const CategorizedTranscriptionError& e) {
        return e.message();
    } catch (const SQLiteStoreError& e) {
        return std::string("Database error: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The operation couldn't be completed.";
    }
}

void AppStore::applyBootstrapSnapshot(AppConfig config, std::optional<AppConfigLoadIssue> issue) {
    mutateConfig([&](AppConfig& c) { c = std::move(config); });
    hasAppliedBootstrapSnapshot_ = true;
    if (issue) {
        auto message = issue->userMessage();
        mutateState([&](AppRuntimeState& s) { s.lastError = message; });
        setIsConfigAutoSaveSuspended(true);
    }
    // A profile whose remote model is gone gets its local model back; with a load issue the save waits.
    repairProfiles();
}

bool AppStore::shouldScheduleConfigSave(bool isAutomatic) {
    // Until the stored document was read, a save would write defaults over it.
    if (!hasAppliedBootstrapSnapshot_) return false;
    if (!isConfigAutoSaveSuspended_) return true;
    if (isAutomatic) return false;
    if (!hasLoadedInitialData_) return false;
    setIsConfigAutoSaveSuspended(false);
    return true;
}

bool AppStore::scheduleConfigSave(bool isAutomatic) {
    if (!shouldScheduleConfigSave(isAutomatic)) return false;
    if (pendingConfigSaveTask_) pendingConfigSaveTask_->cancel();
    pendingConfigSaveCopy_ = config_;
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto configStore = services_.configStore;
    auto clock = services_.clock;
    auto copy = config_;
    pendingConfigSaveTask_ = quill::spawn(quill::mainExecutor(), [weak, configStore, clock, copy]() -> asio::awaitable<void> {
        try {
            co_await clock->sleepSeconds(kConfigSaveDelaySeconds);
        } catch (...) {
            co_return;
        }
        if (co_await quill::isCancelled()) co_return;
        if (auto store = weak.lock()) store->pendingConfigSaveCopy_.reset();
        std::optional<std::string> errorText;
        try {
            co_await configStore->save(copy);
        } catch (...) {
            auto error = std::current_exception();
            if (!quill::isCancellation(error)) errorText = userDescription(error);
        }
        if (co_await quill::isCancelled()) co_return;
        if (!errorText) co_return;
        if (auto store = weak.lock()) {
            store->mutateState([&](AppRuntimeState& s) { s.lastError = errorText; });
        }
    });
    return true;
}

asio::awaitable<void> AppStore::flushPendingConfigSave() {
    if (!pendingConfigSaveCopy_) co_return;
    auto copy = std::move(*pendingConfigSaveCopy_);
    pendingConfigSaveCopy_.reset();
    if (pendingConfigSaveTask_) pendingConfigSaveTask_->cancel();
    auto configStore = services_.configStore;
    std::weak_ptr<AppStore> weak = weak_from_this();
    try {
        co_await configStore->save(std::move(copy));
    } catch (...) {
        auto text = userDescription(std::current_exception());
        if (auto store = weak.lock()) store->mutateState([&](AppRuntimeState& s) { s.lastError = text; });
    }
}

void AppStore::cancelHoldModeTimer() {
    if (pendingHotkeyHoldModeTask_) pendingHotkeyHoldModeTask_->cancel();
    pendingHotkeyHoldModeTask_.reset();
    setShouldEnableHoldModeAfterHotkeyRecordingStarts(false);
}

void AppStore::enableHoldMode(const std::string& message) {
    if (state_.displayedFlowState() != AppFlowState::recording || state_.isHotkeyHoldModeEnabled) return;
    mutateState([](AppRuntimeState& s) { s.isHotkeyHoldModeEnabled = true; });
    mutateState([&](AppRuntimeState& s) { s.statusMessage = message; });
}

} // namespace quillmere
