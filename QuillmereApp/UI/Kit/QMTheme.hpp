#pragma once
#include <optional>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QString>

#include "QuillmereApp/Pages/Kit/KitTokens.hpp"

namespace quillmere::ui {

using kit::Appearance;
using kit::QMColor;
using kit::QMFont;
using kit::QMTone;

// The kit's appearance: the desktop's colour scheme unless a test forces one. Tokens are resolved at
// paint time, so a change only has to repaint the open windows.
class QMTheme final : public QObject {
    Q_OBJECT
public:
    static QMTheme& instance();

    Appearance appearance() const { return forced_.value_or(system_); }
    // What the desktop reports (the portal watcher sets it); light until it answers.
    void setSystemAppearance(Appearance appearance);
    // Tests pin the appearance; none follows the desktop again.
    void force(std::optional<Appearance> appearance);

    // Off: state changes jump to their end at once (screenshots show end states).
    static bool animationsEnabled();
    static void setAnimationsEnabled(bool enabled);

    static void setFontFamilies(const QString& sans, const QString& mono);

Q_SIGNALS:
    void appearanceChanged();

private:
    void apply(Appearance before);
    Appearance system_ = Appearance::light;
    std::optional<Appearance> forced_;
};

QColor qmColor(QMColor color, double opacity = 1.0);
// from at t = 0, to at t = 1, channel by channel in between.
QColor qmMix(const QColor& from, const QColor& to, double t);
QColor qmRgb(uint32_t rgb, double opacity = 1.0);
QColor qmToneForeground(QMTone tone);
QColor qmToneFill(QMTone tone);
QFont qmFont(const kit::FontSpec& spec);
QFont qmFont(QMFont font);
QFont qmFont(double pixelSize, kit::FontWeight weight, bool monospaced = false);

// A symbol of the kit ("mic.fill", "chevron.down", ...) from the desktop's symbolic icon theme; a null
// icon when the table has no entry.
QIcon qmSymbol(const QString& name);
// The theme icon name behind a symbol (empty when unknown).
QString qmSymbolIconName(const QString& name);
// Every symbol name the application uses.
QStringList qmSymbolNames();

} // namespace quillmere::ui
