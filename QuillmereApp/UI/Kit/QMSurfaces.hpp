#pragma once
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include "QuillmereApp/UI/Kit/QMTheme.hpp"

class QVBoxLayout;

namespace quillmere::ui {

// Text in a kit font and colour token; recoloured when the appearance changes.
class QMText : public QLabel {
    Q_OBJECT
public:
    QMText(const QString& text, const QFont& font, QMColor color, QWidget* parent = nullptr);
    void setColorToken(QMColor color);
    void setColor(std::function<QColor()> color);
    // One line, cut at the end (or the middle) when it does not fit.
    void setElide(Qt::TextElideMode mode);
    QString shownText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    std::function<QColor()> color_;
    std::optional<Qt::TextElideMode> elide_;
};

// Applies the kit's card shadow (qmShadow 8 %, blur 14, 10 down) to a widget, following the appearance.
void qmApplySurfaceShadow(QWidget* widget);

// Rows stacked on a surface of radius 12; content is cut along the corners.
class QMGroupBox final : public QWidget {
    Q_OBJECT
public:
    explicit QMGroupBox(QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QVBoxLayout* layout_;
};

// A one-point line in qmBorder.
class QMDivider final : public QWidget {
    Q_OBJECT
public:
    explicit QMDivider(Qt::Orientation axis = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A padded surface that spans the offered width (the kit's card modifier).
class QMCard final : public QWidget {
    Q_OBJECT
public:
    QMCard(double padding, double radius, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    QVBoxLayout* layout_;
};

// A titled block of a page: header line, content, optional footer note.
class QMSection final : public QWidget {
    Q_OBJECT
public:
    QMSection(const QString& title, std::optional<QString> footer, QWidget* content, QWidget* trailing = nullptr,
              QWidget* parent = nullptr);
    QMText* titleLabel() const { return title_; }
    QMText* footerLabel() const { return footer_; }

private:
    QMText* title_;
    QMText* footer_ = nullptr;
};

// A toned notice: title in the tone's colour, optional message, actions, on the tone's soft fill.
class QMBanner final : public QWidget {
    Q_OBJECT
public:
    QMBanner(const QString& title, std::optional<QString> message, QMTone tone, QWidget* actions = nullptr,
             QWidget* parent = nullptr);
    QMText* titleLabel() const { return title_; }
    QMText* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QMTone tone_;
    QMText* title_;
    QMText* message_ = nullptr;
};

class QMHelpPopover;

// The question mark after a setting's title: hovering or clicking shows the help text.
class QMHelpButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit QMHelpButton(const QString& help, QWidget* parent = nullptr);
    ~QMHelpButton() override;
    QSize sizeHint() const override { return {18, 18}; }
    bool isShowingHelp() const;
    QWidget* popover() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void setShowing(bool showing);
    QString help_;
    QMHelpPopover* popover_ = nullptr;
};

// One settings row: title (with help), optional detail, accessory at the trailing edge; at least 44 high.
class QMFormRow final : public QWidget {
    Q_OBJECT
public:
    QMFormRow(const QString& title, std::optional<QString> detail, std::optional<QString> help, QWidget* accessory,
              QWidget* parent = nullptr);
    QMText* titleLabel() const { return title_; }
    QMText* detailLabel() const { return detail_; }
    QMHelpButton* helpButton() const { return help_; }

private:
    QMText* title_;
    QMText* detail_ = nullptr;
    QMHelpButton* help_ = nullptr;
};

} // namespace quillmere::ui
