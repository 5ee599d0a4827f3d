#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Indicator/IndicatorTypes.hpp"
#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"

namespace quillmere {

class RecordingIndicatorPanelModel;

// The floating window the indicator draws into. Main thread only.
class IndicatorPanelSurface {
public:
    virtual ~IndicatorPanelSurface() = default;
    virtual bool isVisible() const = 0;
    virtual IndicatorRect frame() const = 0;
    // Moves and sizes the panel, shows it at full opacity and puts it above every other window.
    virtual void showAt(const IndicatorRect& frame) = 0;
    virtual void hide() = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
};

// Builds the panel over the controller's model (the view keeps a reference to it).
using IndicatorPanelFactory = std::function<std::unique_ptr<IndicatorPanelSurface>(RecordingIndicatorPanelModel&)>;

struct IndicatorPoint {
    double x = 0;
    double y = 0;
};

// The screens, the pointer and the changes that call for re-placing the panel. Main thread only.
class IndicatorScreenProviding {
public:
    virtual ~IndicatorScreenProviding() = default;
    virtual std::vector<IndicatorScreen> screens() const = 0;
    // Index into screens() of the primary ("main") screen.
    virtual std::optional<std::size_t> primaryScreenIndex() const = 0;
    virtual std::optional<IndicatorPoint> pointerLocation() const = 0;
    // Screens added, removed or changed, another active window or workspace. Registered once.
    virtual void setEnvironmentChangeHandler(std::function<void()> handler) = 0;
};

// One read of the focused text's caret (or selection) bounds, in device pixels of the global screen
// space; none when there is no focused text or it cannot be read.
class CaretSource {
public:
    virtual ~CaretSource() = default;
    virtual asio::awaitable<std::optional<IndicatorRect>> readFocusedCaretRect() = 0;
};

} // namespace quillmere
