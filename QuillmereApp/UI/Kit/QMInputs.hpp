#pragma once
#include <functional>

#include <QAbstractButton>
#include <QList>
#include <QVariant>
#include <QWidget>

#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"
#include "QuillmereApp/UI/Kit/QMAnimation.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

class QLineEdit;
class QMenu;
class QSlider;
class QHBoxLayout;

namespace quillmere::ui {

using kit::QMButtonSize;

// The text-entry frame: surface, 1-point border, and while the content has focus a 1.5-point accent
// border with a 2-point accent glow. The glow's margin is reserved inside the widget, so frameRect()
// is what the field measures.
class QMTextFieldChrome : public QWidget {
    Q_OBJECT
public:
    static constexpr int haloMargin = 2;
    QMTextFieldChrome(double minHeight, double horizontalPadding, double verticalPadding, double radius,
                      QWidget* parent = nullptr);
    // The row inside the frame's padding.
    QHBoxLayout* contentLayout() const { return row_; }
    QRectF frameRect() const;
    bool isFocused() const { return focused_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void updateFocus();
    double radius_;
    bool focused_ = false;
    QMAnimatedValue focus_{this, 0, 120, QEasingCurve::OutQuad};
    QHBoxLayout* row_;
};

// A one-line text field in the kit's chrome, sized by QMButtonSize.
class QMTextField final : public QMTextFieldChrome {
    Q_OBJECT
public:
    explicit QMTextField(QMButtonSize size, const QString& placeholder = {}, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }

private:
    QLineEdit* edit_;
};

class QMSymbolButton;

// The search box: magnifier, field and a clear button shown only while there is text.
class QMSearchField final : public QMTextFieldChrome {
    Q_OBJECT
public:
    QMSearchField(const QString& prompt, double width, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }
    QAbstractButton* clearButton() const;

private:
    QLineEdit* edit_;
    QMSymbolButton* clear_;
};

// A slider with its value printed beside it in a 64-wide right-aligned column.
class QMSliderAccessory final : public QWidget {
    Q_OBJECT
public:
    QMSliderAccessory(double value, double lower, double upper, double step, const QString& valueLabel,
                      double width, QWidget* parent = nullptr);
    double value() const { return value_; }
    void setValue(double value);
    void setValueLabel(const QString& text);
    QSlider* slider() const { return slider_; }
    QWidget* valueLabelWidget() const { return label_; }

Q_SIGNALS:
    void valueChanged(double value);

private:
    double lower_, upper_, step_, value_;
    QSlider* slider_;
    QWidget* label_;
};

// A bare slider snapped to steps from the lower bound (shared by the slider accessory and settings).
QSlider* qmMakeSteppedSlider(double lower, double upper, double step, QWidget* parent = nullptr);
double qmSteppedSliderValue(const QSlider* slider, double lower, double upper, double step);
void qmSetSteppedSliderValue(QSlider* slider, double value, double lower, double upper, double step);

struct QMOption {
    QVariant value;
    QString title;
};

// A pull-down whose face is a keycap; the menu offers the options with the chosen one checked.
class QMMenuFace : public QAbstractButton {
    Q_OBJECT
public:
    explicit QMMenuFace(QWidget* parent = nullptr);
    QMenu* menu() const { return menu_; }
    void setOptions(const QList<QMOption>& options);
    void setSelection(const QVariant& value);
    QVariant selection() const { return selection_; }
    // Opens the menu under the face (what a click does).
    void openMenu();

Q_SIGNALS:
    void selected(const QVariant& value);

protected:
    virtual void selectionDidChange() {}
    QMenu* menu_;
    QVariant selection_;
};

// The form control for one value: a full-width key showing `current` and an up-down chevron.
class QMSelect final : public QMMenuFace {
    Q_OBJECT
public:
    QMSelect(const QString& label, QList<QMOption> options, const QVariant& selection, const QString& current,
             QMButtonSize size, QWidget* parent = nullptr);
    void setCurrent(const QString& current);
    QString shownText() const;
    QRectF chevronRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF textRect() const;
    QString current_;
    QMButtonSize size_;
};

// A compact key sized to its text: a filter's current value and a down chevron.
class QMFilterChip final : public QMMenuFace {
    Q_OBJECT
public:
    QMFilterChip(const QString& label, QList<QVariant> options, const QVariant& selection,
                 std::function<QString(const QVariant&)> title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void selectionDidChange() override;

private:
    std::function<QString(const QVariant&)> title_;
};

// An icon-only key that opens a menu of arbitrary items.
class QMIconMenu final : public QMMenuFace {
    Q_OBJECT
public:
    QMIconMenu(const QString& systemImage, const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
};

} // namespace quillmere::ui
