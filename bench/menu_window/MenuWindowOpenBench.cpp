// Times opening the tray's menu window (until its first frame is painted) with ten profiles and five
// microphones, against a bare 360-wide popup of the same height, in one run. The window is built at the
// first activation (menu_first_open_ms) and shown again at each later one (the median).
//
//   menu_window_open [runs]     default: 30 runs
//
// Output lines are key=value: menu_first_open_ms, menu_open_ms (median milliseconds), bare_open_ms and
// menu_open_vs_bare (target <= 3); lower is better.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/MenuBar/MenuBarWindow.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"

using namespace quillmere;

namespace {

// Notes the first paint of the watched window.
struct FirstPaint : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// From the call that opens the window to its first painted frame.
double openMilliseconds(QWidget* window, const std::function<void()>& open) {
    FirstPaint watch;
    window->installEventFilter(&watch);
    const auto start = std::chrono::steady_clock::now();
    open();
    QElapsedTimer bound;
    bound.start();
    while (!watch.painted && bound.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    window->removeEventFilter(&watch);
    window->hide();
    QCoreApplication::processEvents();
    return ms;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);

    AppServices services;
    std::vector<AudioInputDevice> devices;
    for (int i = 0; i < 5; ++i) devices.push_back({"mic" + std::to_string(i), "Microphone " + std::to_string(i + 1)});
    services.audioInputDevices = [devices] { return devices; };
    auto store = AppStore::make(std::move(services));
    store->mutateConfig([](AppConfig& config) {
        const Profile first = config.profiles.empty() ? Profile{} : config.profiles.front();
        config.profiles.clear();
        for (int i = 0; i < 10; ++i) {
            Profile profile = first;
            profile.id = quill::UUID();
            profile.name = "Profile " + std::to_string(i + 1);
            config.profiles.push_back(profile);
        }
        config.activeProfileID = config.profiles.front().id;
    });

    ui::MenuBarEnvironment environment;
    environment.devices = [devices] { return devices; };
    environment.readPermissions = [] { return PermissionsSnapshot{true, true, true}; };
    // The tray builds the window at its first activation and shows the same one afterwards.
    std::unique_ptr<ui::MenuBarWindow> menu;
    const auto firstStart = std::chrono::steady_clock::now();
    menu = std::make_unique<ui::MenuBarWindow>(store, environment);
    const double build = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    const double firstMs = build + openMilliseconds(menu.get(), [&] { menu->present({400, 0}); });
    QWidget bare(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    bare.setFixedSize(ui::MenuBarWindow::windowWidth, menu->height());
    std::vector<double> menuTimes, bareTimes;
    for (int i = 0; i < runs; ++i) {
        menuTimes.push_back(openMilliseconds(menu.get(), [&] { menu->present({400, 0}); }));
        bareTimes.push_back(openMilliseconds(&bare, [&] {
            bare.move(220, 0);
            bare.show();
        }));
    }
    const double menuMs = median(menuTimes);
    const double bareMs = median(bareTimes);

    std::printf("menu_first_open_ms=%.2f\n", firstMs);
    std::printf("menu_open_ms=%.2f\n", menuMs);
    std::printf("bare_open_ms=%.2f\n", bareMs);
    std::printf("menu_open_vs_bare=%.2f\n", menuMs / std::max(bareMs, 1e-3));
    quill::setMainDispatcher(nullptr);
    std::fflush(stdout);
    std::_Exit(0);
}
