#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace quillmere::kit {

enum class Appearance { light, dark };

// The kit's colour tokens, in declaration order. Every window draws with these; the other names the
// pages use (window background, well, accent fill, raised surface, ...) are aliases below.
enum class QMColor {
    canvas, neutralSoft, surface, surfaceSecondary, border, borderStrong,
    textPrimary, textSecondary, textTertiary,
    accentForeground, accent, accentDeep, accentEdge, onAccent, inverseAccent, accentSoft,
    keycapFace, keycapBase, keycapEdge, keycapDarkFace, keycapDarkBase, keycapDarkEdge,
    inverseText, inverseTextSecondary, shadow,
    successForeground, successSoft, warningForeground, warningSoft, dangerForeground, dangerSoft,
    track,
};

struct ColorToken {
    QMColor color;
    std::string_view name;
    uint32_t light; // 0xRRGGBB
    uint32_t dark;
};

inline constexpr std::size_t colorTokenCount = 32;
const std::array<ColorToken, colorTokenCount>& colorTokens();
const ColorToken& token(QMColor color);
// The value drawn for an appearance; alpha is always opaque.
uint32_t resolve(QMColor color, Appearance appearance);

// Role names used elsewhere for the same tokens.
namespace role {
inline constexpr QMColor windowBackground = QMColor::canvas;
inline constexpr QMColor well = QMColor::track;
inline constexpr QMColor accentFill = QMColor::accent;
inline constexpr QMColor accentTint = QMColor::accentSoft;
inline constexpr QMColor mutedSurface = QMColor::surfaceSecondary;
inline constexpr QMColor raisedSurface = QMColor::surface;
inline constexpr QMColor cardSurface = QMColor::surface;
} // namespace role

enum class QMTone { neutral, accent, success, warning, danger };
QMColor toneForeground(QMTone tone);
QMColor toneFill(QMTone tone);

enum class FontWeight { regular, medium, semibold, bold };

struct FontSpec {
    double pixelSize;
    FontWeight weight;
    bool monospaced = false;
};

// The kit's type tokens.
enum class QMFont { title, mono, body, bodyStrong, bodyLarge, detail, caption, captionStrong };
FontSpec fontSpec(QMFont font);

// Text styles of the platform, mapped to fixed sizes.
enum class TextStyle { headline, body, callout, subheadline, caption, caption2 };
FontSpec textStyle(TextStyle style);

} // namespace quillmere::kit
