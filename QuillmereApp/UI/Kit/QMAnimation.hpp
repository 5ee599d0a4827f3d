#pragma once
#include <functional>

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

// A value a kit widget draws with that eases to each new target (press, focus, selection, level).
// With the kit's animations off it jumps to the target at once.
class QMAnimatedValue {
public:
    QMAnimatedValue(QWidget* owner, double initial, int durationMs, QEasingCurve::Type curve)
        : QMAnimatedValue(owner, [owner] { owner->update(); }, initial, durationMs, curve) {}
    // For a painter that is not a widget: `changed` runs on every new value; `context` owns the animation.
    QMAnimatedValue(QObject* context, std::function<void()> changed, double initial, int durationMs,
                    QEasingCurve::Type curve)
        : owner_(context), changed_(std::move(changed)), value_(initial), target_(initial), duration_(durationMs),
          curve_(curve) {}

    double value() const { return value_; }
    double target() const { return target_; }

    // Without an animation, for a widget nobody sees yet.
    void jumpTo(double target) {
        if (animation_) animation_->stop();
        target_ = value_ = target;
        changed_();
    }

    void animateTo(double target) {
        if (target == target_) return;
        if (!QMTheme::animationsEnabled()) {
            jumpTo(target);
            return;
        }
        target_ = target;
        if (animation_) animation_->stop();
        animation_ = new QVariantAnimation(owner_);
        animation_->setDuration(duration_);
        animation_->setEasingCurve(curve_);
        animation_->setStartValue(value_);
        animation_->setEndValue(target);
        QObject::connect(animation_, &QVariantAnimation::valueChanged, owner_, [this](const QVariant& v) {
            value_ = v.toDouble();
            changed_();
        });
        animation_->start(QAbstractAnimation::DeleteWhenStopped);
    }

private:
    QObject* owner_;
    std::function<void()> changed_;
    double value_;
    double target_;
    int duration_;
    QEasingCurve::Type curve_;
    QPointer<QVariantAnimation> animation_;
};

} // namespace quillmere::ui
