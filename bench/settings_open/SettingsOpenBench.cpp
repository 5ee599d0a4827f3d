// Times opening the settings window on the General tab, over the live services with 20 profiles, until
// its first frame is painted, against a bare window of the same size painted the same way, and the
// switch between two tabs, in one run.
//
//   dbus-run-session -- settings_open [opens]     default: 20 opens (the kit needs a session bus)
//
// Output lines are key=value: settings_open_ms (median), settings_open_vs_bare (target <= 4) and
// tab_switch_ms (median); lower is better.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"

using namespace quillmere;

namespace {

double medianMilliseconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Lays the window out and paints it once into an image, as its first frame on screen would be.
void paintFirstFrame(QWidget& window) {
    window.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&frame);
}

void processUntil(const std::function<bool()>& done, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Private folders; the model hub is a loopback port where nothing listens.
    char folder[] = "/tmp/settings-open-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::filesystem::path root(folder);
    quill::setApplicationSupportOverride(root / "data");
    quill::setUserConfigOverride(root / "config");
    quill::setProcessTemporaryDirectoryOverride(root);
    setenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9", 1);

    QApplication app(argc, argv);
    QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);
    makeApplicationSupportDirectory();
    auto container = makeAppContainer(LivePlatform{}, std::make_shared<ConsoleAlertSurface>());
    auto store = container.store;
    processUntil([&] { return store->hasLoadedInitialData(); }, 30);
    if (!store->hasLoadedInitialData()) {
        std::fprintf(stderr, "the store did not load\n");
        std::_Exit(1);
    }
    while (store->config().profiles.size() < 20) store->createProfile();
    processUntil([] { return false; }, 1);

    ui::SettingsWindowEnvironment environment;
    environment.post = [](std::string_view) {};
    environment.readPermissions = [] { return PermissionsSnapshot{true, true, true}; };
    auto openSettings = [&] {
        ui::SettingsRootView view(store, environment);
        view.model().setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
        view.resize(1240, 800);
        paintFirstFrame(view);
        view.hide();
    };
    auto openBare = [] {
        QWidget bare;
        bare.resize(1240, 800);
        paintFirstFrame(bare);
        bare.hide();
    };
    openSettings(); // warm the fonts and icons once
    const double settingsMs = medianMilliseconds(opens, openSettings);
    const double bareMs = medianMilliseconds(opens, openBare);

    ui::SettingsRootView view(store, environment);
    view.model().setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
    view.resize(1240, 800);
    paintFirstFrame(view);
    int switches = 0;
    const double switchMs = medianMilliseconds(opens, [&] {
        view.model().setSystemTab(++switches % 2 ? SystemSettingsTab::audio : SystemSettingsTab::general);
        QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.render(&frame);
    });
    view.hide();

    std::printf("settings_open_ms=%.2f\n", settingsMs);
    std::printf("settings_open_vs_bare=%.2f\n", bareMs > 0 ? settingsMs / bareMs : 0.0);
    std::printf("tab_switch_ms=%.2f\n", switchMs);
    std::fflush(stdout);
    std::filesystem::remove_all(root);
    // The services own threads and connections; the process ends without tearing them down.
    std::_Exit(0);
}
