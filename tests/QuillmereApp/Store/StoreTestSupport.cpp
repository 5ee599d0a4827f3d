#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

namespace quillmere::testing {

asio::awaitable<void> FakeCoordinator::handleCommand(SessionCommand command) {
    commands.push_back(command);
    co_return;
}

asio::awaitable<void> FakeCoordinator::handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) {
    commands.push_back(command);
    if (auto* start = std::get_if<SessionCommand::StartRecording>(&command.value)) {
        auto id = start->request.sessionID;
        sinks[id] = sink;
        if (reportsStarted) {
            SessionEvent started{SessionEvent::Started{id, std::filesystem::path("/tmp/" + id.uuidString() + ".wav")}};
            co_await sink(std::move(started));
        }
    } else if (auto* stop = std::get_if<SessionCommand::StopRecording>(&command.value)) {
        sinks[stop->sessionID] = sink;
    }
}

std::vector<SessionStartRequest> FakeCoordinator::startRequests() const {
    std::vector<SessionStartRequest> requests;
    for (const auto& c : commands)
        if (auto* start = std::get_if<SessionCommand::StartRecording>(&c.value)) requests.push_back(start->request);
    return requests;
}

std::vector<SessionCommand::StopRecording> FakeCoordinator::stops() const {
    std::vector<SessionCommand::StopRecording> found;
    for (const auto& c : commands)
        if (auto* stop = std::get_if<SessionCommand::StopRecording>(&c.value)) found.push_back(*stop);
    return found;
}

std::vector<std::optional<quill::UUID>> FakeCoordinator::cancels() const {
    std::vector<std::optional<quill::UUID>> found;
    for (const auto& c : commands)
        if (auto* cancel = std::get_if<SessionCommand::Cancel>(&c.value)) found.push_back(cancel->sessionID);
    return found;
}

asio::awaitable<bool> FakePermissions::requestMicrophoneAccess() {
    ++microphoneRequests;
    if (microphoneDelay > 0) co_await clock_->sleepSeconds(microphoneDelay);
    co_return microphoneGranted;
}

asio::awaitable<bool> FakePermissions::requestAccessibilityTrust() {
    if (accessibilityDelay < 0) {
        co_await clock_->sleepSeconds(10.25);
        co_return false;
    }
    if (accessibilityDelay > 0) co_await clock_->sleepSeconds(accessibilityDelay);
    co_return true;
}

asio::awaitable<void> FakeFocusTracker::rememberFocusTarget(quill::UUID id) {
    remembered.push_back(id);
    co_return;
}

asio::awaitable<void> FakeFocusTracker::forgetFocusTarget(quill::UUID id) {
    forgotten.push_back(id);
    co_return;
}

void FakeHotkeys::registerHotkey(const std::string& id, const HotkeyShortcut& shortcut, std::function<void()> onPress,
                                 std::function<void()> onRelease) {
    unregister(id);
    registrations_.push_back({id, shortcut, std::move(onPress), std::move(onRelease)});
}

void FakeHotkeys::unregister(const std::string& id) {
    std::erase_if(registrations_, [&](const Registration& r) { return r.id == id; });
}

void FakeHotkeys::press(const HotkeyShortcut& shortcut) {
    auto registrations = registrations_;
    for (const auto& r : registrations)
        if (r.shortcut.keyCode == shortcut.keyCode && r.shortcut.modifierFlags == shortcut.modifierFlags) r.onPress();
}

void FakeHotkeys::release(const HotkeyShortcut& shortcut) {
    auto registrations = registrations_;
    for (const auto& r : registrations)
        if (r.shortcut.keyCode == shortcut.keyCode && r.shortcut.modifierFlags == shortcut.modifierFlags) r.onRelease();
}

std::vector<std::string> FakeHotkeys::ids() const {
    std::vector<std::string> ids;
    for (const auto& r : registrations_) ids.push_back(r.id);
    return ids;
}

ObservedConfigStore::ObservedConfigStore(std::filesystem::path databaseURL, std::shared_ptr<quill::VirtualClock> clock)
    : store_(std::make_shared<ConfigStore>(databaseURL, ConfigMigrator::standard(), clock)),
      // A folder where the database file should be: opening it fails.
      brokenStore_(std::make_shared<ConfigStore>(databaseURL.parent_path(), ConfigMigrator::standard(), clock)),
      clock_(std::move(clock)) {}

asio::awaitable<void> ObservedConfigStore::save(AppConfig config) {
    writes.push_back({clock_->now(), config});
    ++inFlight;
    auto target = failing ? brokenStore_ : store_;
    try {
        co_await target->save(std::move(config));
    } catch (...) {
        --inFlight;
        throw;
    }
    --inFlight;
}

namespace {
// Counts an operation while it runs; a failing one throws what the database would.
template <typename T>
asio::awaitable<T> counted(std::atomic<int>& inFlight, bool fails, asio::awaitable<T> operation) {
    struct Running {
        std::atomic<int>& n;
        ~Running() { --n; }
    };
    ++inFlight;
    Running running{inFlight};
    if (fails) throw SQLiteStoreError::step("disk I/O error");
    co_return co_await std::move(operation);
}
} // namespace

asio::awaitable<void> ObservedHistoryStore::insert(SessionRecord record) {
    return counted(inFlight, failing, store_->insert(std::move(record)));
}
asio::awaitable<void> ObservedHistoryStore::updateDeliveryStatus(UUID id, std::string status) {
    return counted(inFlight, failing, store_->updateDeliveryStatus(id, std::move(status)));
}
asio::awaitable<void> ObservedHistoryStore::deleteSession(UUID id) { return store_->deleteSession(id); }
asio::awaitable<void> ObservedHistoryStore::deleteAll() { return store_->deleteAll(); }
asio::awaitable<void> ObservedHistoryStore::clearAudioFileColumns() { return store_->clearAudioFileColumns(); }
asio::awaitable<HistoryPage> ObservedHistoryStore::fetchPage(HistoryQuery query, int pageSize,
                                                             std::optional<HistoryPageCursor> cursor) {
    ++pageReads;
    pageSizes.push_back(pageSize);
    if (onPageRead) onPageRead();
    return counted(inFlight, failingReads, store_->fetchPage(std::move(query), pageSize, std::move(cursor)));
}
asio::awaitable<std::int64_t> ObservedHistoryStore::count(HistoryQuery query) {
    return counted(inFlight, false, store_->count(std::move(query)));
}
asio::awaitable<HistoryDistinctFilterValues> ObservedHistoryStore::distinctFilterValues() {
    return counted(inFlight, false, store_->distinctFilterValues());
}
asio::awaitable<std::optional<RecordingTrace>> ObservedHistoryStore::recordingTrace(UUID id) {
    return store_->recordingTrace(id);
}
asio::awaitable<std::vector<SessionAudioFileReference>> ObservedHistoryStore::listAudioFiles() {
    return store_->listAudioFiles();
}
asio::awaitable<HistoryOverviewTotals> ObservedHistoryStore::overviewTotals() {
    return counted(inFlight, false, store_->overviewTotals());
}
asio::awaitable<HistoryDashboardAggregates> ObservedHistoryStore::dashboardAggregates(HistoryDashboardQuery query) {
    return counted(inFlight, failingReads, store_->dashboardAggregates(std::move(query)));
}

StoreHarness::StoreHarness() : StoreHarness(CoordinatorFactory{}) {}

StoreHarness::StoreHarness(const CoordinatorFactory& makeCoordinator, const std::function<void(AppServices&)>& extend) {
    quill::setApplicationSupportOverride(dir.path());
    auto database = dir / "QuillDb.sqlite";
    configStore = std::make_shared<ObservedConfigStore>(database, clock);
    history = std::make_shared<ObservedHistoryStore>(database);
    AppServices services;
    services.sessionCoordinator = makeCoordinator ? makeCoordinator(clock) : coordinator;
    services.focusTargetTracker = focus;
    services.configStore = configStore;
    services.sessionHistoryStore = history;
    services.permissions = permissions;
    services.hotkeyService = hotkeys;
    services.inputLevelTester = levelTester;
    services.frontmostApplication = frontmost;
    services.remoteCredentials = credentials;
    services.clock = clock;
    if (extend) extend(services);
    store = AppStore::make(std::move(services));
}

StoreHarness::~StoreHarness() {
    settle();
    quill::setApplicationSupportOverride(std::nullopt);
}

void StoreHarness::settle() {
    for (int round = 0; round < 100; ++round) {
        main->runUntilIdle();
        if (history->inFlight == 0 && configStore->inFlight == 0) {
            if (main->runUntilIdle() == 0) return;
            continue;
        }
        main->runUntil([&] { return history->inFlight == 0 && configStore->inFlight == 0; });
    }
}

void StoreHarness::advance(double seconds) {
    // 10 ms steps: every sleeper wakes at its own deadline and what it starts runs before time moves on.
    auto steps = static_cast<int>(seconds * 100 + 0.5);
    settle(); // tasks started just now begin their sleeps at the current time
    for (int i = 0; i < steps; ++i) {
        clock->advanceBy(std::chrono::milliseconds(10));
        settle();
    }
}

void StoreHarness::play(const quill::UUID& sessionID, SessionEvent event) {
    auto sink = coordinator->sinks.at(sessionID);
    auto task = quill::spawn(quill::mainExecutor(), [sink, event]() -> asio::awaitable<void> { co_await sink(event); });
    ASSERT_TRUE(main->runUntil([&] { return task.isDone(); }));
    settle();
}

std::vector<SessionRecord> StoreHarness::historyRows() {
    auto store = history->real();
    auto task = quill::spawn(quill::mainExecutor(), [store]() -> asio::awaitable<HistoryPage> { co_return co_await store->fetchPage(HistoryQuery(), 500, std::nullopt); });
    EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
    return task.get().records;
}

LogCapture::LogCapture(std::string prefix) : prefix_(std::move(prefix)), saved_(quill::UnifiedLog::minimumEnabledType()) {
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& r) {
        if (r.message.starts_with(prefix_)) lines.push_back(r.message);
    });
}

LogCapture::~LogCapture() {
    quill::UnifiedLog::setSinkForTesting({});
    quill::UnifiedLog::setMinimumEnabledType(saved_);
}

AppConfig twoProfileConfig() {
    AppConfig config = AppConfig::defaultConfig();
    Profile general = Profile::defaultProfile();
    general.id = quill::UUID();
    general.name = "General";
    general.selectedModelID = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
    Profile mail = general;
    mail.id = quill::UUID();
    mail.name = "Mail";
    mail.appBundleIDs = {"org.gnome.Evolution.desktop"};
    config.profiles = {general, mail};
    config.activeProfileID = general.id;
    return config;
}

} // namespace quillmere::testing
