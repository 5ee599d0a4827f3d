#pragma once
#include <functional>
#include <initializer_list>
#include <optional>

#include <QAbstractButton>
#include <QWidget>

#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

class QPlainTextEdit;
class QSlider;

namespace quillmere::ui {

class SettingsCardChevron;

// A titled group of settings on a card surface; an expandable card folds away by a click on its header
// or its chevron. Folding drops the body; unfolding builds it anew from `makeContent`.
class SettingsCard final : public QWidget {
    Q_OBJECT
public:
    SettingsCard(const QString& title, std::optional<QString> description, bool isExpandable, bool isExpanded,
                 std::function<QWidget*()> makeContent, QWidget* parent = nullptr);
    bool isExpanded() const { return expanded_; }
    QWidget* header() const { return header_; }
    QAbstractButton* chevron() const;
    QWidget* body() const { return body_; }
    void toggle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildBody();
    QString title_;
    bool expandable_;
    bool expanded_;
    std::function<QWidget*()> makeContent_;
    QWidget* header_;
    SettingsCardChevron* chevron_ = nullptr;
    QWidget* body_ = nullptr;
};

// A setting's title and explanation with its control at the trailing end.
class SettingsRow final : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& title, const QString& description, QWidget* accessory, QWidget* parent = nullptr);
};

// A dense row: optional icon, title and help button, the control inline or on a second line.
class SettingsCompactRow final : public QWidget {
    Q_OBJECT
public:
    SettingsCompactRow(const QString& title, const QString& help, std::optional<QString> symbolName,
                       bool inlineAccessory, QWidget* accessory, QWidget* parent = nullptr);
    QMHelpButton* helpButton() const { return help_; }

private:
    QMHelpButton* help_;
};

// Two columns sharing the width equally.
class SettingsCompactPair final : public QWidget {
    Q_OBJECT
public:
    SettingsCompactPair(QWidget* leading, QWidget* trailing, QWidget* parent = nullptr);
};

// A small caption over an input.
class SettingsLabeledField final : public QWidget {
    Q_OBJECT
public:
    SettingsLabeledField(const QString& title, QWidget* content, QWidget* parent = nullptr);
};

// A heading for a group of settings, with an optional icon and explanation.
class SettingsInlineHeader final : public QWidget {
    Q_OBJECT
public:
    SettingsInlineHeader(const QString& title, std::optional<QString> description, std::optional<QString> symbolName,
                         QWidget* parent = nullptr);
};

// A 220-wide slider with the caller's value line flush right under it.
class SettingsSliderValue final : public QWidget {
    Q_OBJECT
public:
    SettingsSliderValue(double value, double lower, double upper, double step, QWidget* label,
                        QWidget* parent = nullptr);
    double value() const;
    QSlider* slider() const { return slider_; }

Q_SIGNALS:
    void valueChanged(double value);

private:
    double lower_, upper_, step_;
    QSlider* slider_;
};

// A multi-line editor in the input chrome: the box is at least `minHeight` and the editor area at most
// `maxHeight` (raised to minHeight - 16 when given smaller); taller text scrolls inside.
class SettingsTextEditorBox final : public QMTextFieldChrome {
    Q_OBJECT
public:
    SettingsTextEditorBox(const QString& text, double minHeight, double maxHeight, bool usesMonospacedFont,
                          QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return editor_; }

private:
    void fit();
    kit::EditorBoxHeights heights_;
    QPlainTextEdit* editor_;
};

// The rows of a settings group on one box, a divider between consecutive rows.
QMGroupBox* settingsGroup(std::initializer_list<QWidget*> rows);
// Widgets one under the other; null entries are skipped.
QWidget* settingsColumn(std::initializer_list<QWidget*> children, int spacing = 24);

// The bare on/off switch of a settings row; its title is spoken, not drawn.
class SettingsSwitch final : public QMSwitch {
    Q_OBJECT
public:
    explicit SettingsSwitch(const QString& title, QWidget* parent = nullptr) : QMSwitch(title, parent) {}
};

// A small neutral tag.
class SettingsMetadataPill final : public QMBadge {
    Q_OBJECT
public:
    explicit SettingsMetadataPill(const QString& text, QWidget* parent = nullptr)
        : QMBadge(text, QMTone::neutral, false, parent) {}
};

// The settings pages' push button: the kit button under the settings' role and size names.
class SettingsButton final : public QMButton {
    Q_OBJECT
public:
    SettingsButton(kit::SettingsButtonVariant variant, kit::SettingsButtonSize size, const QString& text,
                   QWidget* parent = nullptr)
        : QMButton(text, kit::kitVariant(variant), kit::kitSize(size), parent) {}
};

// A settings switch, named by its title, that calls `change` with each new state.
SettingsSwitch* settingsSwitchFor(const QString& title, bool on, std::function<void(bool)> change);

} // namespace quillmere::ui
