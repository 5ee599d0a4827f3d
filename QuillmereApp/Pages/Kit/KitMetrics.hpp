#pragma once
#include <string>
#include <vector>

#include "QuillmereApp/Pages/Kit/KitTokens.hpp"

namespace quillmere::kit {

enum class QMKeycapKind { standard, accent, dark };

// A key label drawn on the standard material, sized from its font size.
struct KeycapMetrics {
    double sidePadding;
    double topPadding;
    double bottomPadding; // includes the lip
    double lip;
    double radius;
    bool elevated;
};
KeycapMetrics keycapMetrics(double fontSize);
std::string keycapAccessibleName(const std::string& text);

enum class QMButtonVariant { primary, secondary, plain, quiet, destructive };
enum class QMButtonSize { small, regular, large };

struct ButtonMetrics {
    FontSpec font;
    double horizontalPadding;
    double minHeight;
    double restingLip;
    double radius;
    double pressedDrop; // resting lip - 1
};
ButtonMetrics buttonMetrics(QMButtonSize size);
bool isKeycapVariant(QMButtonVariant variant);
QMColor buttonLabelColor(QMButtonVariant variant);

// What a button shows for a press state: a disabled button never counts as pressed.
struct ButtonState {
    bool pressed;
    double lip;        // bottom padding under the label (0 for flat variants)
    double drop;       // how far label and keycap are drawn lower
    double opacity;
    bool elevated;
    double height;     // layout height for a label no taller than the minimum height
};
ButtonState buttonState(QMButtonVariant variant, QMButtonSize size, bool enabled, bool pressedByPointer);

double segmentHeight(QMButtonSize size);        // without the 2-point key offset
double segmentedControlHeight(QMButtonSize size);
double selectMinHeight(QMButtonSize size);      // face, without the 3-point lip
double selectFontSize(QMButtonSize size);
double textFieldMinHeight(QMButtonSize size);
double textFieldFontSize(QMButtonSize size);

// Level meter: which segments are lit and in which colour.
enum class SegmentLook { unlit, accent, danger };
struct LevelMeterModel {
    int segments;                  // never negative
    int lit;
    std::vector<SegmentLook> looks;
    std::string accessibleName;    // "Input level"
    std::string accessibleValue;   // "N percent"
};
LevelMeterModel levelMeter(double level, int segments);

// A fraction as the assistive text "N percent" (rounded, halves away from zero). NaN reads as 0,
// infinities as the nearest end of the drawn range.
std::string percentText(double fraction);
// The fraction a bar or meter draws: clamped to 0...1, NaN as 0.
double drawnFraction(double value);

// A slider position snapped to `step` counted from the lower bound, then kept inside the bounds.
double snapSliderValue(double value, double lower, double upper, double step);

enum class SettingsButtonVariant { defaultVariant, ghost, primary, destructive };
enum class SettingsButtonSize { small, normal, big };
QMButtonVariant kitVariant(SettingsButtonVariant variant);
QMButtonSize kitSize(SettingsButtonSize size);

// The editor area of a settings text box: at least minHeight - 16, at most maxHeight, where a maxHeight
// below that minimum is raised to it.
struct EditorBoxHeights {
    double editorMin;
    double editorMax;
    double boxMin;
    double boxMax;
};
EditorBoxHeights editorBoxHeights(double minHeight, double maxHeight);

// Page column: the content column's width and left edge for an offered width.
struct PageColumn {
    double x;
    double width;
};
PageColumn pageColumn(double offeredWidth, double maxWidth);

// Accessibility labels of a foldable settings card's chevron.
std::string cardChevronLabel(const std::string& title, bool expanded);

} // namespace quillmere::kit
