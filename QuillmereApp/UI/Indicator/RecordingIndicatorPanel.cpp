#include "QuillmereApp/UI/Indicator/RecordingIndicatorPanel.hpp"

#include <cmath>

#include <QAccessible>
#include <QAccessibleObject>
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

// The whole panel is one accessible element: its parts (the caret among them) are not read on their own.
class PanelAccessible final : public QAccessibleObject {
public:
    explicit PanelAccessible(RecordingIndicatorPanel* panel) : QAccessibleObject(panel), panel_(panel) {}
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qGuiApp); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QWindow* window() const override { return panel_; }
    QRect rect() const override { return panel_->geometry(); }
    QAccessible::Role role() const override { return QAccessible::Indicator; }
    QAccessible::State state() const override { return {}; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Recording indicator");
        if (t == QAccessible::Value) return QString::fromStdString(panel_->view().accessibilityValue());
        return {};
    }

private:
    RecordingIndicatorPanel* panel_;
};

QAccessibleInterface* panelAccessibleFactory(const QString&, QObject* object) {
    if (auto* panel = dynamic_cast<RecordingIndicatorPanel*>(object)) return new PanelAccessible(panel);
    return nullptr;
}

} // namespace

RecordingIndicatorPanel::RecordingIndicatorPanel(RecordingIndicatorPanelModel& model) : model_(model), view_(model) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(panelAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    resize(385, 120);
    create();
    quill::desktop::markFloatingPanel(x11Display(), x11Window(), false);
    observer_ = model_.addObserver([this](RecordingIndicatorModelProperty p) { modelChanged(p); });
    view_.setAnimated(QMTheme::animationsEnabled());
    view_.setAnimationFrameHandler([this] { update(); });
    frameTimer_.setInterval(33);
    QObject::connect(&frameTimer_, &QTimer::timeout, [this] {
        if (!view_.tick(0.033)) frameTimer_.stop();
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
    if (QMTheme::animationsEnabled() && !frameTimer_.isActive()) frameTimer_.start();
    auto* display = x11Display();
    if (!hasBeenMapped_) {
        hasBeenMapped_ = true;
        quill::desktop::markFloatingPanel(display, x11Window(), true);
    }
    // Without a window manager nothing else keeps the panel above a window mapped later.
    quill::desktop::raiseWindow(display, x11Window());
    update();
}

void RecordingIndicatorPanel::hide() {
    frameTimer_.stop();
    QWindow::hide();
}

void RecordingIndicatorPanel::setIgnoresMouseEvents(bool ignores) { setFlag(Qt::WindowTransparentForInput, ignores); }

void RecordingIndicatorPanel::modelChanged(RecordingIndicatorModelProperty property) {
    if (property == RecordingIndicatorModelProperty::isVoiceDetected && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, QString::fromStdString(view_.accessibilityValue()));
        QAccessible::updateAccessibility(&event);
    }
    bool animated = QMTheme::animationsEnabled();
    view_.setAnimated(animated);
    if (animated && QWindow::isVisible() && !frameTimer_.isActive()) frameTimer_.start();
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
