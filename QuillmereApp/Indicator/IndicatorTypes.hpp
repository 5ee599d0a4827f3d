#pragma once
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere {

// A rectangle in global screen coordinates: top-left origin, y grows downward.
struct IndicatorRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double left() const { return x; }
    double right() const { return x + width; }
    double top() const { return y; }
    double bottom() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }
    bool contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
    bool intersects(const IndicatorRect& o) const {
        return width > 0 && height > 0 && o.width > 0 && o.height > 0 && x < o.right() && o.x < right() &&
               y < o.bottom() && o.y < bottom();
    }
    friend bool operator==(const IndicatorRect&, const IndicatorRect&) = default;
};

// The notch measurements of the screen showing the panel, and the notch-style panel width.
struct NotchGeometry {
    double notchWidth = 185;
    double notchHeight = 38;
    double panelWidth = 385;
    bool hasNotch = false;
    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

// The end of a session as the panel shows it: delivered with the output mode, or failed with the error text.
struct RecordingPanelOutcome {
    struct Delivered {
        OutputMode outputMode;
        friend bool operator==(const Delivered&, const Delivered&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Delivered, Failed> value;

    static RecordingPanelOutcome delivered(OutputMode mode) { return {Delivered{mode}}; }
    static RecordingPanelOutcome failed(std::string message) { return {Failed{std::move(message)}}; }
    const Delivered* asDelivered() const { return std::get_if<Delivered>(&value); }
    const Failed* asFailed() const { return std::get_if<Failed>(&value); }
    friend bool operator==(const RecordingPanelOutcome&, const RecordingPanelOutcome&) = default;
};

} // namespace quillmere
