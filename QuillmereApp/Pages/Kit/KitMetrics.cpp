#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::kit {

KeycapMetrics keycapMetrics(double f) {
    const double lip = f >= 18 ? 5 : (f >= 13 ? 3 : 2);
    return {0.7 * f, 0.35 * f, 0.35 * f + lip, lip, std::max(0.6 * f, 6.0), f >= 18};
}

std::string keycapAccessibleName(const std::string& text) { return "Shortcut " + text; }

ButtonMetrics buttonMetrics(QMButtonSize size) {
    switch (size) {
    case QMButtonSize::small: return {{12, FontWeight::medium}, 10, 24, 3, 8, 2};
    case QMButtonSize::regular: return {{12, FontWeight::semibold}, 12, 28, 3, 8, 2};
    case QMButtonSize::large: return {{13, FontWeight::semibold}, 16, 36, 4, 10, 3};
    }
    return {{12, FontWeight::semibold}, 12, 28, 3, 8, 2};
}

bool isKeycapVariant(QMButtonVariant v) {
    return v == QMButtonVariant::primary || v == QMButtonVariant::secondary || v == QMButtonVariant::destructive;
}

QMColor buttonLabelColor(QMButtonVariant v) {
    switch (v) {
    case QMButtonVariant::primary: return QMColor::onAccent;
    case QMButtonVariant::secondary: return QMColor::textPrimary;
    case QMButtonVariant::plain: return QMColor::accentForeground;
    case QMButtonVariant::quiet: return QMColor::textSecondary;
    case QMButtonVariant::destructive: return QMColor::dangerForeground;
    }
    return QMColor::textPrimary;
}

ButtonState buttonState(QMButtonVariant variant, QMButtonSize size, bool enabled, bool pressedByPointer) {
    const ButtonMetrics m = buttonMetrics(size);
    const bool pressed = enabled && pressedByPointer;
    const bool keycap = isKeycapVariant(variant);
    ButtonState s{};
    s.pressed = pressed;
    s.lip = keycap ? (pressed ? 1.0 : m.restingLip) : 0.0;
    s.drop = keycap && pressed ? m.pressedDrop : 0.0;
    s.opacity = !enabled ? 0.45 : (!keycap && pressed ? 0.7 : 1.0);
    s.elevated = !pressed;
    s.height = m.minHeight + s.lip;
    return s;
}

double segmentHeight(QMButtonSize size) {
    switch (size) {
    case QMButtonSize::small: return 25;
    case QMButtonSize::regular: return 29;
    case QMButtonSize::large: return 38;
    }
    return 29;
}

double segmentedControlHeight(QMButtonSize size) { return segmentHeight(size) + 2 + 2 * 3; }

double selectMinHeight(QMButtonSize size) {
    switch (size) {
    case QMButtonSize::small: return 24;
    case QMButtonSize::regular: return 28;
    case QMButtonSize::large: return 37;
    }
    return 28;
}

double selectFontSize(QMButtonSize size) { return size == QMButtonSize::small ? 12 : 13; }

double textFieldMinHeight(QMButtonSize size) {
    switch (size) {
    case QMButtonSize::small: return 27;
    case QMButtonSize::regular: return 31;
    case QMButtonSize::large: return 40;
    }
    return 31;
}

double textFieldFontSize(QMButtonSize size) { return size == QMButtonSize::small ? 12 : 13; }

double drawnFraction(double value) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

std::string percentText(double fraction) {
    double v = std::isnan(fraction) ? 0.0 : fraction;
    // An infinite or out-of-range value reports the nearest end of what is drawn.
    if (std::isinf(v)) v = v > 0 ? 1.0 : 0.0;
    const double scaled = std::round(v * 100.0); // std::round: halves away from zero
    constexpr double limit = 1e15;
    const long long whole = static_cast<long long>(std::clamp(scaled, -limit, limit));
    return std::to_string(whole) + " percent";
}

LevelMeterModel levelMeter(double level, int segments) {
    LevelMeterModel m;
    m.segments = std::max(segments, 0);
    m.lit = static_cast<int>(std::round(drawnFraction(level) * m.segments));
    m.looks.reserve(m.segments);
    for (int i = 0; i < m.segments; ++i) {
        if (i >= m.lit) m.looks.push_back(SegmentLook::unlit);
        else if (static_cast<double>(i) / m.segments < 0.75) m.looks.push_back(SegmentLook::accent);
        else m.looks.push_back(SegmentLook::danger);
    }
    m.accessibleName = "Input level";
    m.accessibleValue = percentText(level);
    return m;
}

double snapSliderValue(double value, double lower, double upper, double step) {
    if (upper < lower) std::swap(lower, upper);
    if (std::isnan(value)) return lower;
    value = std::clamp(value, lower, upper);
    if (!(step > 0) || !std::isfinite(step)) return value;
    double snapped = lower + std::round((value - lower) / step) * step;
    // The last step may overshoot the upper bound; the highest reachable step is below it.
    if (snapped > upper + 1e-9) snapped -= step;
    return std::clamp(snapped, lower, upper);
}

QMButtonVariant kitVariant(SettingsButtonVariant v) {
    switch (v) {
    case SettingsButtonVariant::defaultVariant: return QMButtonVariant::secondary;
    case SettingsButtonVariant::ghost: return QMButtonVariant::plain;
    case SettingsButtonVariant::primary: return QMButtonVariant::primary;
    case SettingsButtonVariant::destructive: return QMButtonVariant::destructive;
    }
    return QMButtonVariant::secondary;
}

QMButtonSize kitSize(SettingsButtonSize s) {
    switch (s) {
    case SettingsButtonSize::small: return QMButtonSize::small;
    case SettingsButtonSize::normal: return QMButtonSize::regular;
    case SettingsButtonSize::big: return QMButtonSize::large;
    }
    return QMButtonSize::regular;
}

EditorBoxHeights editorBoxHeights(double minHeight, double maxHeight) {
    const double editorMin = std::max(minHeight - 16, 0.0);
    const double editorMax = std::max(maxHeight, editorMin);
    return {editorMin, editorMax, editorMin + 16, editorMax + 16};
}

PageColumn pageColumn(double offered, double maxWidth) {
    const double available = std::max(offered - 56, 0.0);
    const double width = std::min(available, maxWidth);
    // The padded column (width + 56) is centred in the offered width.
    const double x = (offered - (width + 56)) / 2 + 28;
    return {x, width};
}

std::string cardChevronLabel(const std::string& title, bool expanded) {
    return (expanded ? "Collapse " : "Expand ") + title;
}

} // namespace quillmere::kit
