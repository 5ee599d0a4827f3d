#pragma once
#include <optional>

#include <QAbstractButton>
#include <QProxyStyle>
#include <QScrollArea>
#include <QWidget>

#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

class QVBoxLayout;

namespace quillmere::ui {

// The settings window's thin overlay scroller: 8 wide, a rounded track and a 6-wide knob.
class QMThinScrollerStyle final : public QProxyStyle {
    Q_OBJECT
public:
    QMThinScrollerStyle();
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    static QColor trackColor();
    static QColor knobColor();
};

// Puts the thin scrollers on a scroll area (idempotent: a second call changes nothing).
void qmApplyThinScrollers(QAbstractScrollArea* area);

// A page body: a column of at most `maxWidth`, 28 from the sides, 12 from the top, 28 from the end,
// children 24 apart, centred in wide windows; scrolls vertically with thin scrollers.
class QMPageScroll final : public QScrollArea {
    Q_OBJECT
public:
    explicit QMPageScroll(double maxWidth, QWidget* parent = nullptr);
    void addWidget(QWidget* child);
    QWidget* column() const { return column_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutColumn();
    double maxWidth_;
    QWidget* content_;
    QWidget* column_;
    QVBoxLayout* layout_;
};

// A page header: large one-line title, optional subtitle, an accessory after the title and a trailing view.
class QMPageToolbar final : public QWidget {
    Q_OBJECT
public:
    QMPageToolbar(const QString& title, std::optional<QString> subtitle, QWidget* accessory = nullptr,
                  QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QMText* titleLabel() const { return title_; }
    QMText* subtitleLabel() const { return subtitle_; }

private:
    QMText* title_;
    QMText* subtitle_ = nullptr;
};

// A small upper-case heading over a group of sidebar entries.
class QMSidebarSectionHeader final : public QWidget {
    Q_OBJECT
public:
    QMSidebarSectionHeader(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QMText* titleLabel() const { return title_; }

private:
    QMText* title_;
};

// One sidebar entry: icon, title and optional trailing view; hover and press fills, the selected entry on
// the standard keycap. Its height never changes with the selection.
class QMSidebarEntry final : public QAbstractButton {
    Q_OBJECT
public:
    QMSidebarEntry(const QString& systemImage, const QString& title, QWidget* trailing = nullptr,
                   QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isHovering() const { return hovering_; }
    QRectF titleRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString symbol_;
    bool selected_ = false;
    bool hovering_ = false;
    QWidget* trailing_;
};

} // namespace quillmere::ui
