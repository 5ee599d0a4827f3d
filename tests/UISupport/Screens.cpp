#include "UISupport/Screens.hpp"

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include "QuillmereApp/UI/Kit/QMTheme.hpp"

#ifndef QUILL_DEFAULT_SCREENSHOT_DIR
#define QUILL_DEFAULT_SCREENSHOT_DIR "screenshots"
#endif

namespace quill::uitest {

std::string gScreenLabel = "ui"; // set by the test main

void theme(Appearance appearance) {
    quillmere::ui::QMTheme::instance().force(appearance);
    settle();
}

Appearance currentTheme() { return quillmere::ui::QMTheme::instance().appearance(); }

const char* themeName() { return currentTheme() == Appearance::dark ? "dark" : "light"; }

std::string screenshotFolder() {
    const char* env = std::getenv("QUILL_SCREENSHOT_DIR");
    const std::filesystem::path base = env && *env ? env : QUILL_DEFAULT_SCREENSHOT_DIR;
    return (base / gScreenLabel).string();
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool waitUntil(const std::function<bool()>& condition, int boundMs) {
    return QTest::qWaitFor(condition, boundMs);
}

Shot grab(const QImage& image, const std::string& name) {
    const std::filesystem::path folder = screenshotFolder();
    std::filesystem::create_directories(folder);
    Shot shot{image.convertToFormat(QImage::Format_RGB32),
              (folder / (name + "-" + themeName() + ".png")).string()};
    shot.image.save(QString::fromStdString(shot.path));
    return shot;
}

Shot grab(QWidget* widget, const std::string& name) {
    if (!widget->isVisible()) {
        widget->show();
        (void)QTest::qWaitForWindowExposed(widget->window());
    }
    settle();
    return grab(widget->grab().toImage(), name);
}

QColor rgb(uint32_t value) { return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF); }

bool near(const QColor& a, const QColor& e, int tolerance) {
    return std::abs(a.red() - e.red()) <= tolerance && std::abs(a.green() - e.green()) <= tolerance &&
           std::abs(a.blue() - e.blue()) <= tolerance;
}

std::string describe(const QColor& c) {
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) +
           ") " + c.name().toStdString();
}

double fractionOf(const QImage& image, const QRect& rect, const QColor& color, int tolerance) {
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return 0;
    int hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance)) ++hits;
    return static_cast<double>(hits) / (r.width() * r.height());
}

int luminance(const QColor& c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

} // namespace quill::uitest
