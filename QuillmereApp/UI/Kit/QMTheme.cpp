#include "QuillmereApp/UI/Kit/QMTheme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

namespace quillmere::ui {

namespace {
bool gAnimations = true;
QString gSans;
QString gMono;
} // namespace

QMTheme& QMTheme::instance() {
    static QMTheme* theme = new QMTheme; // lives as long as the application
    return *theme;
}

void QMTheme::setSystemAppearance(Appearance appearance) {
    const Appearance before = this->appearance();
    system_ = appearance;
    apply(before);
}

void QMTheme::force(std::optional<Appearance> appearance) {
    const Appearance before = this->appearance();
    forced_ = appearance;
    apply(before);
}

void QMTheme::apply(Appearance before) {
    if (before == appearance()) return;
    Q_EMIT appearanceChanged();
    for (QWidget* w : QApplication::allWidgets()) w->update();
}

bool QMTheme::animationsEnabled() { return gAnimations; }
void QMTheme::setAnimationsEnabled(bool enabled) { gAnimations = enabled; }

void QMTheme::setFontFamilies(const QString& sans, const QString& mono) {
    gSans = sans;
    gMono = mono;
}

QColor qmRgb(uint32_t rgb, double opacity) {
    QColor c((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QColor qmColor(QMColor color, double opacity) {
    return qmRgb(kit::resolve(color, QMTheme::instance().appearance()), opacity);
}

QColor qmToneForeground(QMTone tone) { return qmColor(kit::toneForeground(tone)); }
QColor qmToneFill(QMTone tone) { return qmColor(kit::toneFill(tone)); }

QFont qmFont(double pixelSize, kit::FontWeight weight, bool monospaced) {
    QString family = monospaced ? gMono : gSans;
    if (family.isEmpty())
        family = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                            : QApplication::font().family();
    QFont f(family);
    f.setPixelSize(static_cast<int>(pixelSize + 0.5));
    switch (weight) {
    case kit::FontWeight::regular: f.setWeight(QFont::Normal); break;
    case kit::FontWeight::medium: f.setWeight(QFont::Medium); break;
    case kit::FontWeight::semibold: f.setWeight(QFont::DemiBold); break;
    case kit::FontWeight::bold: f.setWeight(QFont::Bold); break;
    }
    if (monospaced) f.setStyleHint(QFont::Monospace);
    return f;
}

QFont qmFont(const kit::FontSpec& spec) { return qmFont(spec.pixelSize, spec.weight, spec.monospaced); }
QFont qmFont(QMFont font) { return qmFont(kit::fontSpec(font)); }

namespace {
const QHash<QString, QString>& symbolTable() {
    static const QHash<QString, QString> table{
        {"mic.fill", "audio-input-microphone-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"chevron.up.chevron.down", "pan-down-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"chevron.up", "pan-up-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"questionmark.circle", "help-about-symbolic"},
        {"ellipsis", "view-more-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"exclamationmark.circle.fill", "dialog-error-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        // The tray menu's keys and header.
        {"timer", "alarm-symbolic"},
        {"ear", "audio-volume-high-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"arrow.down.circle", "software-update-available-symbolic"},
        {"waveform", "microphone-sensitivity-high-symbolic"},
        // The home page: setup cards' check mark.
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        // The settings sidebar and tabs.
        {"house", "user-home-symbolic"},
        {"clock", "document-open-recent-symbolic"},
        {"mic", "audio-input-microphone-symbolic"},
        {"keyboard", "input-keyboard-symbolic"},
        {"plus", "list-add-symbolic"},
        {"doc.text", "text-x-generic-symbolic"},
        {"waveform.badge.magnifyingglass", "audio-x-generic-symbolic"},
        // The profile page.
        {"person.text.rectangle", "avatar-default-symbolic"}, {"keyboard.badge.ellipsis", "input-keyboard-symbolic"},
        {"text.cursor", "insert-text-symbolic"}, {"arrow.turn.down.right", "mail-forward-symbolic"},
        {"text.bubble", "chat-message-new-symbolic"}, {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"globe", "preferences-desktop-locale-symbolic"},         {"network", "network-wired-symbolic"},         {"circle", "radio-symbolic"}, {"waveform.badge.exclamationmark", "dialog-warning-symbolic"},
        {"wand.and.stars", "document-edit-symbolic"}, {"lifepreserver", "help-faq-symbolic"},
        {"cpu", "applications-system-symbolic"}, {"dial.low", "emblem-system-symbolic"},
        {"text.badge.star", "format-justify-left-symbolic"}, {"list.bullet.clipboard", "view-list-bullet-symbolic"},
        {"testtube.2", "applications-science-symbolic"},         {"app.badge", "view-app-grid-symbolic"}, {"trash.fill", "user-trash-full-symbolic"},
        {"minus", "list-remove-symbolic"}, {"app.dashed", "application-x-executable-symbolic"},
        // The model library pages.
        {"character.book.closed", "accessories-dictionary-symbolic"}, {"waveform.badge.mic", "audio-input-microphone-symbolic"},
        {"pencil", "document-edit-symbolic"}, {"plus.circle", "list-add-symbolic"},
    };
    return table;
}

// Symbols the icon theme lacks, drawn in black into a square of side s (recoloured where painted).
void drawWaveform(QPainter& p, double s) {
    const double heights[] = {0.3, 0.62, 0.9, 0.55, 0.25};
    const double bar = s * 0.1, gap = s * 0.09;
    double x = (s - (5 * bar + 4 * gap)) / 2;
    for (double h : heights) {
        p.drawRoundedRect(QRectF(x, (s - h * s) / 2, bar, h * s), bar / 2, bar / 2);
        x += bar + gap;
    }
}

void drawSparkles(QPainter& p, double s) {
    auto star = [&](double cx, double cy, double r) {
        QPainterPath path;
        path.moveTo(cx, cy - r);
        path.quadTo(cx, cy, cx + r, cy);
        path.quadTo(cx, cy, cx, cy + r);
        path.quadTo(cx, cy, cx - r, cy);
        path.quadTo(cx, cy, cx, cy - r);
        p.drawPath(path);
    };
    star(s * 0.4, s * 0.58, s * 0.36);
    star(s * 0.78, s * 0.22, s * 0.18);
    star(s * 0.8, s * 0.82, s * 0.12);
}

void drawTopThirdPanel(QPainter& p, double s) {
    const double line = s * 0.08;
    const QRectF frame(s * 0.1 + line / 2, s * 0.16 + line / 2, s * 0.8 - line, s * 0.68 - line);
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, line));
    p.drawRoundedRect(frame, s * 0.1, s * 0.1);
    p.restore();
    const QRectF inner = frame.adjusted(line * 1.5, line * 1.5, -line * 1.5, 0);
    p.drawRoundedRect(QRectF(inner.left(), inner.top(), inner.width(), frame.height() / 3 - line), s * 0.04, s * 0.04);
}

const QHash<QString, void (*)(QPainter&, double)>& drawnSymbols() {
    static const QHash<QString, void (*)(QPainter&, double)> table{
        {"waveform", drawWaveform},
        {"sparkles", drawSparkles},
        {"rectangle.topthird.inset.filled", drawTopThirdPanel},
    };
    return table;
}

QIcon drawnSymbol(void (*draw)(QPainter&, double)) {
    QIcon icon;
    for (int side : {16, 32, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        draw(p, side);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

QString qmSymbolIconName(const QString& name) { return symbolTable().value(name); }

QStringList qmSymbolNames() { return symbolTable().keys() + drawnSymbols().keys(); }

QIcon qmSymbol(const QString& name) {
    if (auto draw = drawnSymbols().value(name)) return drawnSymbol(draw);
    const QString icon = qmSymbolIconName(name);
    if (icon.isEmpty()) return {};
    if (QIcon::themeName() != QLatin1String("Adwaita")) QIcon::setThemeName(QStringLiteral("Adwaita"));
    return QIcon::fromTheme(icon);
}

QColor qmMix(const QColor& from, const QColor& to, double t) {
    auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace quillmere::ui
