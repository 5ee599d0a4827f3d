#include "QuillmereApp/Pages/Kit/KitTokens.hpp"

namespace quillmere::kit {

const std::array<ColorToken, colorTokenCount>& colorTokens() {
    static const std::array<ColorToken, colorTokenCount> table{{
        {QMColor::canvas, "qmCanvas", 0xEEEEF1, 0x17161F},
        {QMColor::neutralSoft, "qmNeutralSoft", 0xE4E4EA, 0x1D1C27},
        {QMColor::surface, "qmSurface", 0xFFFFFF, 0x22212E},
        {QMColor::surfaceSecondary, "qmSurfaceSecondary", 0xF6F6F8, 0x2A2938},
        {QMColor::border, "qmBorder", 0xE8E8EE, 0x2E2D3F},
        {QMColor::borderStrong, "qmBorderStrong", 0xD6D6DE, 0x34334A},
        {QMColor::textPrimary, "qmTextPrimary", 0x1E1D2B, 0xEFEEF6},
        {QMColor::textSecondary, "qmTextSecondary", 0x45445A, 0xB9B8CB},
        {QMColor::textTertiary, "qmTextTertiary", 0x5E5D72, 0x9E9DB3},
        {QMColor::accentForeground, "qmAccentForeground", 0xC2410C, 0xF59A77},
        {QMColor::accent, "qmAccent", 0xF2805A, 0xF2805A},
        {QMColor::accentDeep, "qmAccentDeep", 0xCF6440, 0xCF6440},
        {QMColor::accentEdge, "qmAccentEdge", 0xF7A98E, 0xF7A98E},
        {QMColor::onAccent, "qmOnAccent", 0xFFFFFF, 0xFFFFFF},
        {QMColor::inverseAccent, "qmInverseAccent", 0xF7A98E, 0xF7A98E},
        {QMColor::accentSoft, "qmAccentSoft", 0xFDE6DC, 0x3A2620},
        {QMColor::keycapFace, "qmKeycapFace", 0xFFFFFF, 0x2A2938},
        {QMColor::keycapBase, "qmKeycapBase", 0xDCDCE3, 0x16151F},
        {QMColor::keycapEdge, "qmKeycapEdge", 0xFFFFFF, 0x3A3950},
        {QMColor::keycapDarkFace, "qmKeycapDarkFace", 0x2E2D40, 0x0F0E15},
        {QMColor::keycapDarkBase, "qmKeycapDarkBase", 0x1B1A28, 0x06060A},
        {QMColor::keycapDarkEdge, "qmKeycapDarkEdge", 0x45445A, 0x2A2938},
        {QMColor::inverseText, "qmInverseText", 0xECEBF5, 0xECEBF5},
        {QMColor::inverseTextSecondary, "qmInverseTextSecondary", 0xBDBBD3, 0xBDBBD3},
        {QMColor::shadow, "qmShadow", 0x28283C, 0x000000},
        {QMColor::successForeground, "qmSuccessForeground", 0x17664F, 0x6FD1B0},
        {QMColor::successSoft, "qmSuccessSoft", 0xDCEFE7, 0x1B332C},
        {QMColor::warningForeground, "qmWarningForeground", 0x8A4B06, 0xF0B066},
        {QMColor::warningSoft, "qmWarningSoft", 0xFBECD7, 0x3A2C1B},
        {QMColor::dangerForeground, "qmDangerForeground", 0xB3261E, 0xFF8F84},
        {QMColor::dangerSoft, "qmDangerSoft", 0xFBE4E1, 0x40221F},
        {QMColor::track, "qmTrack", 0xDDDDE4, 0x0F0E15},
    }};
    return table;
}

const ColorToken& token(QMColor color) { return colorTokens()[static_cast<std::size_t>(color)]; }

uint32_t resolve(QMColor color, Appearance appearance) {
    const ColorToken& t = token(color);
    return appearance == Appearance::dark ? t.dark : t.light;
}

QMColor toneForeground(QMTone tone) {
    switch (tone) {
    case QMTone::neutral: return QMColor::textSecondary;
    case QMTone::accent: return QMColor::accentForeground;
    case QMTone::success: return QMColor::successForeground;
    case QMTone::warning: return QMColor::warningForeground;
    case QMTone::danger: return QMColor::dangerForeground;
    }
    return QMColor::textSecondary;
}

QMColor toneFill(QMTone tone) {
    switch (tone) {
    case QMTone::neutral: return QMColor::neutralSoft;
    case QMTone::accent: return QMColor::accentSoft;
    case QMTone::success: return QMColor::successSoft;
    case QMTone::warning: return QMColor::warningSoft;
    case QMTone::danger: return QMColor::dangerSoft;
    }
    return QMColor::neutralSoft;
}

FontSpec fontSpec(QMFont font) {
    switch (font) {
    case QMFont::title: return {16, FontWeight::bold};
    case QMFont::mono: return {11, FontWeight::medium, true};
    case QMFont::body: return {13, FontWeight::regular};
    case QMFont::bodyStrong: return {13, FontWeight::semibold};
    case QMFont::bodyLarge: return {15, FontWeight::regular};
    case QMFont::detail: return {12, FontWeight::regular};
    case QMFont::caption: return {11, FontWeight::regular};
    case QMFont::captionStrong: return {11, FontWeight::semibold};
    }
    return {13, FontWeight::regular};
}

FontSpec textStyle(TextStyle style) {
    switch (style) {
    case TextStyle::headline: return {13, FontWeight::semibold};
    case TextStyle::body: return {13, FontWeight::regular};
    case TextStyle::callout: return {12, FontWeight::regular};
    case TextStyle::subheadline: return {11, FontWeight::regular};
    case TextStyle::caption: return {10, FontWeight::regular};
    case TextStyle::caption2: return {10, FontWeight::regular};
    }
    return {13, FontWeight::regular};
}

} // namespace quillmere::kit
