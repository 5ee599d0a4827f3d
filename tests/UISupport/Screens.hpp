#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "QuillmereApp/Pages/Kit/KitTokens.hpp"

namespace quill::uitest {

using quillmere::kit::Appearance;

// Forces the kit's appearance for what follows.
void theme(Appearance appearance);
Appearance currentTheme();
const char* themeName();

// A saved picture: `<QUILL_SCREENSHOT_DIR or build/screenshots>/<label>/<name>-<light|dark>.png`.
struct Shot {
    QImage image;
    std::string path;
};
// Shows the widget if needed, lets it paint and saves it.
Shot grab(QWidget* widget, const std::string& name);
Shot grab(const QImage& image, const std::string& name);
// The folder the program's pictures go to.
std::string screenshotFolder();

// Lets pending events and paints run (no wall-clock sleep).
void settle();
// Runs the event loop until the condition holds (events from the X server arrive asynchronously);
// false if it never does within the bound. The bound is generous: it returns as soon as the condition
// holds, and a starved Xvfb on a loaded machine can take seconds to deliver a pointer crossing.
bool waitUntil(const std::function<bool()>& condition, int boundMs = 20000);

QColor rgb(uint32_t value);
// Whether a colour is within `tolerance` per channel of the expected one.
bool near(const QColor& actual, const QColor& expected, int tolerance = 0);
std::string describe(const QColor& color);
// The share of pixels in `rect` within `tolerance` of the colour.
double fractionOf(const QImage& image, const QRect& rect, const QColor& color, int tolerance = 2);
// Lightness 0..255 (for "darker than").
int luminance(const QColor& color);

} // namespace quill::uitest

// Colour checks that name the saved picture when they fail.
#define EXPECT_PIXEL(shot, x, y, expected, tolerance)                                                       \
    EXPECT_TRUE(::quill::uitest::near((shot).image.pixelColor((x), (y)), (expected), (tolerance)))           \
        << "pixel (" << (x) << "," << (y) << ") is " << ::quill::uitest::describe((shot).image.pixelColor((x), (y))) \
        << ", expected " << ::quill::uitest::describe(expected) << " in " << (shot).path
