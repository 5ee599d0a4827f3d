#include "QuillmereApp/UI/History/ActivitySpinner.hpp"

#include <QPainter>

#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

ActivitySpinner::ActivitySpinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(qmColor(QMColor::accent), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

void ActivitySpinner::showEvent(QShowEvent*) {
    if (QMTheme::animationsEnabled()) timer_.start();
}

void ActivitySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

} // namespace quillmere::ui
