#include "QuillmereApp/UI/Indicator/RecordingIndicatorPanel.hpp"

#include <cmath>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSurfaceFormat>
#include <QtGui/qguiapplication_platform.h>

#include "Platform/Desktop/X11PanelWindow.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {
namespace {

void* x11Display() {
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) return x11->display();
    return nullptr;
}

} // namespace

RecordingIndicatorPanel::RecordingIndicatorPanel(RecordingIndicatorPanelModel& model) : model_(model), view_(model) {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    resize(385, 120);
    create();
    quill::desktop::markFloatingPanel(x11Display(), x11Window(), false);
    observer_ = model_.addObserver([this](RecordingIndicatorModelProperty p) { modelChanged(p); });
    barsTimer_.setInterval(500);
    QObject::connect(&barsTimer_, &QTimer::timeout, [this] {
        view_.advanceVoiceBars();
        update();
    });
}

RecordingIndicatorPanel::~RecordingIndicatorPanel() { model_.removeObserver(observer_); }

unsigned long RecordingIndicatorPanel::x11Window() const { return x11Display() ? static_cast<unsigned long>(winId()) : 0; }

IndicatorRect RecordingIndicatorPanel::frame() const {
    auto g = geometry();
    return {static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
            static_cast<double>(g.height())};
}

void RecordingIndicatorPanel::showAt(const IndicatorRect& f) {
    setGeometry(QRect(static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)),
                      static_cast<int>(std::lround(f.width)), static_cast<int>(std::lround(f.height))));
    setOpacity(1.0);
    if (!QWindow::isVisible()) show();
    auto* display = x11Display();
    if (!hasBeenMapped_) {
        hasBeenMapped_ = true;
        quill::desktop::markFloatingPanel(display, x11Window(), true);
    }
    // Without a window manager nothing else keeps the panel above a window mapped later.
    quill::desktop::raiseWindow(display, x11Window());
    update();
}

void RecordingIndicatorPanel::setIgnoresMouseEvents(bool ignores) { setFlag(Qt::WindowTransparentForInput, ignores); }

void RecordingIndicatorPanel::modelChanged(RecordingIndicatorModelProperty property) {
    if (property == RecordingIndicatorModelProperty::isLevelAnimationActive) {
        if (model_.isLevelAnimationActive() && QMTheme::animationsEnabled()) {
            barsTimer_.start();
        } else {
            barsTimer_.stop();
            view_.resetVoiceBars();
        }
    }
    update();
}

void RecordingIndicatorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    view_.paint(p, QSizeF(size()));
}

void RecordingIndicatorPanel::mousePressEvent(QMouseEvent* event) {
    if (view_.click(event->position())) event->accept();
}

IndicatorPanelFactory RecordingIndicatorPanel::factory() {
    return [](RecordingIndicatorPanelModel& model) -> std::unique_ptr<IndicatorPanelSurface> {
        return std::make_unique<RecordingIndicatorPanel>(model);
    };
}

} // namespace quillmere::ui
