#pragma once
#include <optional>

#include <QWidget>

#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"
#include "QuillmereApp/UI/Kit/QMAnimation.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

class QMStatusDot final : public QWidget {
    Q_OBJECT
public:
    QMStatusDot(QMTone tone, double size, bool hollow, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QMTone tone_;
    double size_;
    bool hollow_;
};

// A dot and a short text in a toned capsule, always 24 high.
class QMStatusLabel final : public QWidget {
    Q_OBJECT
public:
    QMStatusLabel(const QString& text, QMTone tone, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QMTone tone_;
};

// A compact toned tag at its ideal size: never wraps, truncates or stretches.
class QMBadge : public QWidget {
    Q_OBJECT
public:
    QMBadge(const QString& text, QMTone tone, bool uppercase, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QFont textFont() const;
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QMTone tone_;
    bool uppercase_;
};

// A 4-high bar for a fraction; the accessible value reads the value before clamping.
class QMProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit QMProgressBar(double value, QWidget* parent = nullptr);
    void setValue(double value);
    QSize sizeHint() const override { return {120, 4}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double value_;
};

// Square segments lit in proportion to an input level.
class QMLevelMeter final : public QWidget {
    Q_OBJECT
public:
    QMLevelMeter(double level, int segments, bool active, QWidget* parent = nullptr);
    void setLevel(double level);
    void setActive(bool active);
    const kit::LevelMeterModel& model() const { return model_; }
    double drawnOpacity() const { return active_ ? 1.0 : 0.5; }
    // The lit count as drawn: it eases to model().lit over 0.08 s when animations are on.
    double drawnLit() const { return lit_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int segments_;
    bool active_;
    kit::LevelMeterModel model_;
    QMAnimatedValue lit_;
};

// One statistic: caption, large value and optional detail, on a card or (emphasized) the dark keycap.
class QMStatTile final : public QWidget {
    Q_OBJECT
public:
    QMStatTile(const QString& label, const QString& value, std::optional<QString> detail, bool emphasized,
               QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The value's pixel size after shrinking to fit (28 down to 70 % of it), then elided.
    double valuePixelSize() const;
    QString shownValue() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    QString value_;
    std::optional<QString> detail_;
    bool emphasized_;
};

// A fact: key on the left, value on the right, elided in the middle.
class QMKeyValueRow final : public QWidget {
    Q_OBJECT
public:
    QMKeyValueRow(const QString& key, const QString& value, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QString shownValue() const;
    QRectF keyRect() const;
    QRectF valueRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString key_;
    QString value_;
};

} // namespace quillmere::ui
