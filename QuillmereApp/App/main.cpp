// The program: builds the application on the Qt event loop, headless (no window, no icon) or with a
// tray icon, and quits on the icon's Quit, SIGINT or SIGTERM after writing the pending settings.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "Platform/Concurrency.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Indicator/AtspiCaretSource.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "QuillmereApp/Shell/AppcastFeed.hpp"
#include "QuillmereApp/Shell/UpdateCheckCoordinator.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/UI/MenuBar/AppcastParser.hpp"
#include "QuillmereApp/UI/MenuBar/MenuBarTray.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"
#include "QuillmereApp/UI/MenuBar/UpdateAlerts.hpp"
#include "QuillmereApp/UI/Indicator/QtIndicatorScreens.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorPanel.hpp"
#include "QuillmereApp/UI/QtAlertSurface.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"

using namespace quillmere;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop reads the pipe.
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

bool hasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints "ready" once the start-up load is done, then each new status line.
void printStatusLines(const std::shared_ptr<AppStore>& store) {
    auto lastStatus = std::make_shared<std::optional<std::string>>();
    auto printedReady = std::make_shared<bool>(false);
    std::weak_ptr<AppStore> weak = store;
    auto report = [weak, lastStatus, printedReady](AppStoreProperty) {
        auto alive = weak.lock();
        if (!alive || !alive->hasLoadedInitialData()) return;
        if (!*printedReady) {
            *printedReady = true;
            printLine("ready");
        }
        // A recording's status is shown once its capture runs: sound before that is not recorded.
        if (alive->pendingRecordingCaptureSessionID()) return;
        const std::string& status = alive->state().statusMessage;
        if (*lastStatus == status) return;
        const bool first = !lastStatus->has_value();
        *lastStatus = status;
        if (!first) printLine("status: " + status);
    };
    store->addObserver(report);
    report(AppStoreProperty::hasLoadedInitialData);
}

} // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    }
    const bool hasDisplay = hasEnv("DISPLAY") || hasEnv("WAYLAND_DISPLAY");
    if (!hasDisplay) {
        if (!headless) std::fprintf(stderr, "Quillmere: no display; running headless\n");
        headless = true;
        // Hotkeys and delivery report themselves unavailable through their own statuses.
        if (!hasEnv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    const auto productFolder = makeApplicationSupportDirectory();
    if (!acquireInstanceLock(productFolder)) {
        std::fprintf(stderr, "Quillmere is already running\n");
        return 1;
    }

    std::unique_ptr<QGuiApplication> app;
    if (headless) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);

    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        std::perror("Quillmere: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    auto pasteboard = std::make_shared<QtClipboardPasteboard>();
    std::shared_ptr<AlertSurface> alerts;
    if (headless) alerts = std::make_shared<ConsoleAlertSurface>();
    else alerts = std::make_shared<QtAlertSurface>();

    std::optional<AppContainer> container;
    std::unique_ptr<RecordingIndicatorPanelController> indicator;
    std::unique_ptr<ui::MenuBarTray> tray;
    std::shared_ptr<QtShellApplication> shellApplication;
    std::shared_ptr<SettingsWindowActivator> settingsActivator;
    std::unique_ptr<SettingsWindowController> settingsWindow;
    std::shared_ptr<SparkleUpdaterDelegate> updaterDelegate;
    std::shared_ptr<UpdaterController> updater;
    std::unique_ptr<UpdateCheckCoordinator> updateChecks;
    std::shared_ptr<OnboardingWindowController> onboarding;

    bool quitting = false;
    auto quit = [&] {
        if (quitting) return;
        quitting = true;
        // Whatever happens, the process ends within 2 s of the request.
        QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
        std::shared_ptr<AppStore> store = container ? container->store : nullptr;
        std::shared_ptr<SystemAudioControlService> sound =
            container ? container->services.coordinatorServices.systemAudioControl : nullptr;
        auto flush = [store, sound]() -> asio::awaitable<void> {
            try {
                co_await prepareForQuit(store, sound);
            } catch (...) {
            }
            QCoreApplication::exit(0);
        };
        quill::spawn(quill::mainExecutor(), flush);
    };

    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] auto read = ::read(signalPipe[0], &byte, 1);
        quit();
    });

    auto buildShell = [&](const std::shared_ptr<AppStore>& store) {
        std::shared_ptr<PermissionsManager> permissions = container->services.permissionsManager;
        auto readPermissions = [permissions] {
            PermissionsSnapshot snapshot = permissions ? permissions->currentSnapshot() : PermissionsSnapshot{};
            snapshot.speechGranted = true;
            return snapshot;
        };
        shellApplication = std::make_shared<QtShellApplication>();
        settingsActivator = SettingsWindowActivator::make(shellApplication, quill::Clock::system());
        ui::SettingsWindowEnvironment settingsEnvironment;
        settingsEnvironment.post = [](std::string_view name) { NotificationCenter::shared().post(name); };
        settingsEnvironment.readPermissions = readPermissions;
        settingsWindow = std::make_unique<SettingsWindowController>(
            shellApplication, settingsActivator,
            [store, settingsEnvironment]() -> QWidget* { return new ui::SettingsRootView(store, settingsEnvironment); });
        std::weak_ptr<SettingsWindowActivator> weakActivator = settingsActivator;
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [weakActivator](Qt::ApplicationState state) {
            auto activator = weakActivator.lock();
            if (activator && state == Qt::ApplicationActive) activator->applicationDidBecomeActive();
        });

        ui::MenuBarEnvironment environment;
        environment.readPermissions = readPermissions;
        environment.openSettings = [&] { settingsWindow->openSettingsWindow(); };
        environment.quit = [&] { quit(); };
        tray = std::make_unique<ui::MenuBarTray>(store, std::move(environment));
        if (!tray->show()) std::fprintf(stderr, "Quillmere: no system tray; running without an icon\n");
    };

    auto start = [&, pasteboard, alerts]() -> asio::awaitable<void> {
        auto platform = co_await connectLivePlatform(pasteboard);
        container = makeAppContainer(std::move(platform), alerts);
        // The panel is a plain Qt window, so it also runs headless (without a display it never maps).
        indicator = std::make_unique<RecordingIndicatorPanelController>(
            ui::RecordingIndicatorPanel::factory(), std::make_shared<ui::QtIndicatorScreens>(), makeAtspiCaretSource());
        indicator->attach(container->store);
        if (!headless) {
            const auto& store = container->store;
            updaterDelegate = std::make_shared<SparkleUpdaterDelegate>(store);
            updater = std::make_shared<UpdaterController>(configuredAppcastURL(), parseLatestAppcastItem, updaterDelegate,
                                                          std::make_shared<UpdaterState>(UpdaterState::defaultFile()),
                                                          quill::Clock::system());
            std::weak_ptr<UpdaterController> weakUpdater = updater;
            updateChecks = std::make_unique<UpdateCheckCoordinator>(updater, [weakUpdater](const UpdateCheckResult& r) {
                if (auto alive = weakUpdater.lock()) presentUpdateCheckResult(alive, r);
            });
            onboarding = std::make_shared<OnboardingWindowController>();
            startOnboardingStartupPoll(onboarding, store, quill::Clock::system());
            buildShell(store);
        }
        printStatusLines(container->store);
    };
    quill::spawn(quill::mainExecutor(), start);

    const int code = app->exec();
    // Services own threads and server connections; the process ends here without tearing them down.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
