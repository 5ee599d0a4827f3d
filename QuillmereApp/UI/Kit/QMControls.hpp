#pragma once
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QVariant>
#include <QWidget>

#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"
#include "QuillmereApp/UI/Kit/QMAnimation.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

using kit::QMButtonSize;
using kit::QMButtonVariant;

// A key or shortcut name on the standard keycap, sized from its font size.
class QMKeycapLabel final : public QWidget {
    Q_OBJECT
public:
    QMKeycapLabel(const QString& text, double fontSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double fontSize_;
};

// The kit's push button: a keycap that sinks while held, or a flat label that fades.
class QMButton : public QAbstractButton {
    Q_OBJECT
public:
    QMButton(const QString& text, QMButtonVariant variant, QMButtonSize size, QWidget* parent = nullptr);
    // A symbol instead of text, drawn with the same metrics.
    void setSymbol(const QString& name);
    // A symbol before the text, the pair centred together.
    void setLeadingSymbol(const QString& name);

    QMButtonVariant variant() const { return variant_; }
    QMButtonSize buttonSize() const { return size_; }
    kit::ButtonState state() const;
    // Where the key is drawn now (a pressed key keeps its bottom edge and loses its top by the drop).
    QRectF keyRect() const;
    // Where the label is drawn now.
    QRectF labelRect() const;
    double currentOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

    void changeEvent(QEvent*) override;

private:
    // 0 at rest ... 1 pressed; eases over 0.1 s.
    double pressAmount() const { return press_.value(); }
    void updateGlow();
    QMButtonVariant variant_;
    QMButtonSize size_;
    QString symbol_;
    QString leadingSymbol_;
    QMAnimatedValue press_{this, 0, 100, QEasingCurve::OutQuad};
};

// A square icon-only key, 28 by 28.
class QMIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    QMIconButton(const QString& systemImage, const QString& label, QMColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QMColor tint_;
};

struct QMSegment {
    QVariant value;
    QString title;
    bool showsDot = false;
    QString systemImage;
};

class QMSegmentButton;

// One value out of a short list: segments in a sunken track, the chosen one raised as a key.
class QMSegmentedControl final : public QWidget {
    Q_OBJECT
public:
    QMSegmentedControl(const QString& label, QList<QMSegment> segments, QMButtonSize size,
                       QWidget* parent = nullptr);
    void setSelection(const QVariant& value);
    QVariant selection() const { return selection_; }
    QList<QMSegmentButton*> segmentButtons() const { return buttons_; }
    // -1 when the selection matches no segment.
    int selectedIndex() const;

Q_SIGNALS:
    // Every click reports its segment's value, also a click on the selected one.
    void selected(const QVariant& value);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    friend class QMSegmentButton;
    QList<QMSegment> segments_;
    QList<QMSegmentButton*> buttons_;
    QVariant selection_;
    QMButtonSize size_;
};

class QMSegmentButton final : public QAbstractButton {
    Q_OBJECT
public:
    QMSegmentButton(QMSegmentedControl* owner, int index);
    bool isSelected() const;
    // 0 unselected ... 1 selected as drawn: eases over 0.12 s when animations are on.
    double drawnSelection() const { return selection_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    friend class QMSegmentedControl;
    QMSegmentedControl* owner_;
    int index_;
    QMAnimatedValue selection_{this, 0, 120, QEasingCurve::OutQuad};
};

// The on/off switch: a 38 by 22 pill with a sliding knob. The title is spoken, never drawn.
class QMSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit QMSwitch(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }
    // 0 off ... 1 on; follows the checked state, animated when animations are on.
    double knobPosition() const { return knob_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QMAnimatedValue knob_{this, 0, 160, QEasingCurve::InOutQuad};
};

} // namespace quillmere::ui
