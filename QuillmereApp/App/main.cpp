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

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include "Platform/Concurrency.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Indicator/AtspiCaretSource.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "QuillmereApp/Shell/AppcastFeed.hpp"
#include "QuillmereApp/Shell/UpdateCheckCoordinator.hpp"
#include "QuillmereApp/UI/MenuBar/AppcastParser.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"
#include "QuillmereApp/UI/MenuBar/UpdateAlerts.hpp"
#include "QuillmereApp/UI/Indicator/QtIndicatorScreens.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorPanel.hpp"
#include "QuillmereApp/UI/Onboarding/OnboardingView.hpp"
#include "QuillmereApp/UI/QtAlertSurface.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"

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

QIcon trayIcon() {
    QIcon themed = QIcon::fromTheme("audio-input-microphone");
    if (!themed.isNull()) return themed;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xd0, 0x3a, 0x2f));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(pixmap);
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
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QMenu> menu;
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

    auto buildTray = [&](const std::shared_ptr<AppStore>& store) {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            std::fprintf(stderr, "Quillmere: no system tray; running without an icon\n");
            return false;
        }
        menu = std::make_unique<QMenu>();
        QAction* status = menu->addAction(QString::fromStdString(store->state().statusMessage));
        status->setEnabled(false);
        QAction* record = menu->addAction("Start Recording");
        menu->addSeparator();
        QAction* quitAction = menu->addAction("Quit Quillmere");
        std::weak_ptr<AppStore> weak = store;
        QObject::connect(record, &QAction::triggered, [weak] {
            auto alive = weak.lock();
            if (!alive) return;
            if (alive->state().displayedFlowState() == AppFlowState::recording) alive->stopRecording();
            else alive->requestRecordingStart(RecordingStartTrigger::menuBar, false);
        });
        QObject::connect(quitAction, &QAction::triggered, [&] { quit(); });
        store->addObserver([weak, status, record](AppStoreProperty) {
            auto alive = weak.lock();
            if (!alive) return;
            status->setText(QString::fromStdString(alive->state().statusMessage));
            const bool recording = alive->state().displayedFlowState() == AppFlowState::recording;
            record->setText(recording ? "Stop Recording" : "Start Recording");
        });
        tray = std::make_unique<QSystemTrayIcon>(trayIcon());
        tray->setToolTip("Quillmere");
        tray->setContextMenu(menu.get());
        tray->show();
        return true;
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
            auto permissions = container->services.permissionsManager;
            onboarding = std::make_shared<OnboardingWindowController>([store, permissions] {
                return ui::makeOnboardingContent(store, ui::liveOnboardingEnvironment(permissions));
            });
            startOnboardingStartupPoll(onboarding, store, quill::Clock::system());
            buildTray(store);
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
