#pragma once
#include <functional>
#include <memory>

#include <QObject>

#include "QuillmereApp/Indicator/IndicatorPorts.hpp"

class QScreen;

namespace quill::desktop {
class X11RootWatcher;
}

namespace quillmere::ui {

// The screens as Qt reports them (global coordinates, available geometry, pixel ratio) and the pointer.
// Screens, the active window and the workspace changing call the handler. "Built-in" is read from the output name by the placement rules; no real screen has a notch.
class QtIndicatorScreens final : public QObject, public IndicatorScreenProviding {
public:
    QtIndicatorScreens();
    ~QtIndicatorScreens() override;

    std::vector<IndicatorScreen> screens() const override;
    std::optional<std::size_t> primaryScreenIndex() const override;
    std::optional<IndicatorPoint> pointerLocation() const override;
    void setEnvironmentChangeHandler(std::function<void()> handler) override;

private:
    void watch(QScreen* screen);
    void changed();

    std::function<void()> handler_;
    // The active window and the workspace, on X11.
    std::unique_ptr<quill::desktop::X11RootWatcher> rootWatcher_;
};

} // namespace quillmere::ui
