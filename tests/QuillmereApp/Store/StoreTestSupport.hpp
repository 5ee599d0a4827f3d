#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {

// Records every command; start and stop sinks are kept per session so a test can play events.
class FakeCoordinator final : public SessionCoordinating {
public:
    asio::awaitable<void> handleCommand(SessionCommand command) override;
    asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) override;
    asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy strategy,
                                                 std::optional<std::string> languageCode) override {
        previewPrewarms.emplace_back(strategy, std::move(languageCode));
        co_return;
    }

    std::vector<SessionCommand> commands;
    std::vector<std::pair<RealtimePreviewStrategy, std::optional<std::string>>> previewPrewarms;
    std::map<quill::UUID, SessionEventSink> sinks;
    // A start answers with its started event, as the real capture does once it runs.
    bool reportsStarted = true;

    std::vector<SessionStartRequest> startRequests() const;
    std::vector<SessionCommand::StopRecording> stops() const;
    std::vector<std::optional<quill::UUID>> cancels() const;
};

// Answers the microphone request after `microphoneDelay` on the clock.
class FakePermissions final : public PermissionsProviding {
public:
    explicit FakePermissions(std::shared_ptr<quill::Clock> clock) : clock_(std::move(clock)) {}
    asio::awaitable<bool> requestMicrophoneAccess() override;
    bool systemAudioCapturePreflight() override { return systemAudioAllowed; }
    bool microphoneAuthorized() override { return microphoneGranted; }
    asio::awaitable<bool> requestAccessibilityTrust() override;

    bool microphoneGranted = true;
    bool systemAudioAllowed = true;
    double microphoneDelay = 0;
    int microphoneRequests = 0;
    // Accessibility turns on this long after it was requested; never when negative.
    double accessibilityDelay = 0;

private:
    std::shared_ptr<quill::Clock> clock_;
};

class FakeFocusTracker final : public FocusTargetTracking {
public:
    asio::awaitable<void> rememberFocusTarget(quill::UUID id) override;
    asio::awaitable<void> forgetFocusTarget(quill::UUID id) override;
    asio::awaitable<std::optional<bool>> focusMatchesRememberedTarget(quill::UUID) override { co_return std::nullopt; }
    std::vector<quill::UUID> remembered;
    std::vector<quill::UUID> forgotten;
};

// Fires registrations in registration order, as the real service does for one key.
class FakeHotkeys final : public HotkeyRegistering {
public:
    void registerHotkey(const std::string& id, const HotkeyShortcut& shortcut, std::function<void()> onPress,
                        std::function<void()> onRelease) override;
    void unregister(const std::string& id) override;
    void press(const HotkeyShortcut& shortcut);
    void release(const HotkeyShortcut& shortcut);
    std::vector<std::string> ids() const;

private:
    struct Registration {
        std::string id;
        HotkeyShortcut shortcut;
        std::function<void()> onPress;
        std::function<void()> onRelease;
    };
    std::vector<Registration> registrations_;
};

// Keys in memory, under their credential ids.
class FakeCredentials final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string id) override {
        auto it = keys.find(id);
        co_return it == keys.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    asio::awaitable<void> setAPIKey(std::string apiKey, std::string id) override {
        keys[id] = std::move(apiKey);
        co_return;
    }
    asio::awaitable<void> deleteAPIKey(std::string id) override {
        keys.erase(id);
        co_return;
    }
    std::map<std::string, std::string> keys;
};

class FakeLevelTester final : public InputLevelTesting {
public:
    void startInputLevelTest(std::optional<std::string> source, std::function<void(double)>) override {
        isRunning = true;
        lastSource = std::move(source);
    }
    void stopInputLevelTest() override { isRunning = false; }
    bool running() const override { return isRunning; }
    bool isRunning = false;
    // The source the latest test was started on (none: the default input).
    std::optional<std::string> lastSource;
};

class FakeFrontmost final : public FrontmostApplicationProviding {
public:
    std::optional<FrontmostApplication> frontmostApplication() const override { return app; }
    std::optional<FrontmostApplication> app;
};

// The real configuration store, with every finished write noted (virtual time and document).
class ObservedConfigStore final : public AppConfigPersisting {
public:
    ObservedConfigStore(std::filesystem::path databaseURL, std::shared_ptr<quill::VirtualClock> clock);
    asio::awaitable<AppConfigLoadResult> load() override { return store_->load(); }
    asio::awaitable<void> save(AppConfig config) override;

    struct Write {
        quill::Clock::Instant at;
        AppConfig config;
    };
    std::vector<Write> writes; // noted when the save is asked for
    std::atomic<int> inFlight{0};
    // When set, saves go to a store whose database cannot be opened.
    bool failing = false;

private:
    std::shared_ptr<ConfigStore> store_;
    std::shared_ptr<ConfigStore> brokenStore_;
    std::shared_ptr<quill::VirtualClock> clock_;
};

// The real history store; counts operations in flight so tests can wait for them.
class ObservedHistoryStore final : public SessionHistoryPersisting {
public:
    explicit ObservedHistoryStore(std::filesystem::path databaseURL)
        : store_(std::make_shared<SessionHistoryStore>(std::move(databaseURL), true)) {}

    asio::awaitable<void> insert(SessionRecord record) override;
    asio::awaitable<void> updateDeliveryStatus(UUID id, std::string status) override;
    asio::awaitable<void> deleteSession(UUID id) override;
    asio::awaitable<void> deleteAll() override;
    asio::awaitable<void> clearAudioFileColumns() override;
    asio::awaitable<HistoryPage> fetchPage(HistoryQuery query, int pageSize,
                                           std::optional<HistoryPageCursor> cursor) override;
    asio::awaitable<std::int64_t> count(HistoryQuery query) override;
    asio::awaitable<HistoryDistinctFilterValues> distinctFilterValues() override;
    asio::awaitable<std::optional<RecordingTrace>> recordingTrace(UUID id) override;
    asio::awaitable<std::vector<SessionAudioFileReference>> listAudioFiles() override;
    asio::awaitable<HistoryOverviewTotals> overviewTotals() override;
    asio::awaitable<HistoryDashboardAggregates> dashboardAggregates(HistoryDashboardQuery query) override;

    std::shared_ptr<SessionHistoryStore> real() const { return store_; }
    std::atomic<int> inFlight{0};
    int pageReads = 0;
    // Runs when a page read is asked for, before it starts.
    std::function<void()> onPageRead;
    std::vector<int> pageSizes;
    // Writes, or page and dashboard reads, fail with a database error while set.
    bool failing = false;
    bool failingReads = false;

private:
    std::shared_ptr<SessionHistoryStore> store_;
};

// A store over fakes and real stores on a temporary database, on the manual main loop.
struct StoreHarness {
    using CoordinatorFactory = std::function<std::shared_ptr<SessionCoordinating>(std::shared_ptr<quill::VirtualClock>)>;
    StoreHarness();
    // The store drives the coordinator the factory makes (on the harness clock) instead of the fake.
    // `extend` adds services the default harness leaves out.
    explicit StoreHarness(const CoordinatorFactory& makeCoordinator,
                          const std::function<void(AppServices&)>& extend = nullptr);
    ~StoreHarness();

    // Runs main-thread work (and store tasks reaching the database) until nothing is left to do.
    void settle();
    // Moves virtual time in small steps, settling after each.
    void advance(double seconds);
    // Plays one event through the sink the coordinator was given for the session.
    void play(const quill::UUID& sessionID, SessionEvent event);
    std::vector<SessionRecord> historyRows();

    quill::testing::TempDir dir;
    quill::ScopedManualMainLoop main;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>(clock);
    std::shared_ptr<FakeFocusTracker> focus = std::make_shared<FakeFocusTracker>();
    std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
    std::shared_ptr<FakeLevelTester> levelTester = std::make_shared<FakeLevelTester>();
    std::shared_ptr<FakeFrontmost> frontmost = std::make_shared<FakeFrontmost>();
    std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
    std::shared_ptr<ObservedConfigStore> configStore;
    std::shared_ptr<ObservedHistoryStore> history;
    std::shared_ptr<AppStore> store;
};

// Debug lines of the application log that start with a prefix, while alive.
class LogCapture {
public:
    explicit LogCapture(std::string prefix);
    ~LogCapture();
    std::vector<std::string> lines;

private:
    std::string prefix_;
    quill::LogType saved_;
};

// A configuration with two push-to-talk profiles, "General" (active) and "Mail".
AppConfig twoProfileConfig();

} // namespace quillmere::testing
