#include "QuillmereApp/UI/Indicator/QtIndicatorScreens.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "Platform/Desktop/X11RootWatcher.hpp"

namespace quillmere::ui {
namespace {

IndicatorRect rectOf(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

} // namespace

QtIndicatorScreens::QtIndicatorScreens() {
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        changed();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { changed(); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { changed(); });
    for (auto* screen : QGuiApplication::screens()) watch(screen);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Reported on the watcher's thread; handled on the GUI thread.
        rootWatcher_ = quill::desktop::X11RootWatcher::start(
            [this] { QMetaObject::invokeMethod(this, [this] { changed(); }, Qt::QueuedConnection); });
    }
}

QtIndicatorScreens::~QtIndicatorScreens() { rootWatcher_.reset(); }

void QtIndicatorScreens::watch(QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { changed(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, this, [this](const QRect&) { changed(); });
}

void QtIndicatorScreens::changed() {
    if (handler_) handler_();
}

std::vector<IndicatorScreen> QtIndicatorScreens::screens() const {
    std::vector<IndicatorScreen> out;
    for (auto* screen : QGuiApplication::screens()) {
        IndicatorScreen s;
        s.name = screen->name().toStdString();
        s.frame = rectOf(screen->geometry());
        s.availableFrame = rectOf(screen->availableGeometry());
        s.devicePixelRatio = screen->devicePixelRatio();
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::size_t> QtIndicatorScreens::primaryScreenIndex() const {
    auto screens = QGuiApplication::screens();
    auto index = screens.indexOf(QGuiApplication::primaryScreen());
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::optional<IndicatorPoint> QtIndicatorScreens::pointerLocation() const {
    auto pos = QCursor::pos();
    return IndicatorPoint{static_cast<double>(pos.x()), static_cast<double>(pos.y())};
}

void QtIndicatorScreens::setEnvironmentChangeHandler(std::function<void()> handler) { handler_ = std::move(handler); }

} // namespace quillmere::ui
