#pragma once
#include <memory>

#include <QRasterWindow>
#include <QTimer>

#include "QuillmereApp/Indicator/IndicatorPorts.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorView.hpp"

namespace quillmere::ui {

// The indicator's frameless window: above other windows, never focused, transparent outside the drawn
// overlay. Created hidden at 385 x 120; shown, moved and hidden by the controller.
class RecordingIndicatorPanel final : public QRasterWindow, public IndicatorPanelSurface {
public:
    explicit RecordingIndicatorPanel(RecordingIndicatorPanelModel& model);
    ~RecordingIndicatorPanel() override;

    bool isVisible() const override { return QWindow::isVisible(); }
    IndicatorRect frame() const override;
    void showAt(const IndicatorRect& frame) override;
    void hide() override;
    void setIgnoresMouseEvents(bool ignores) override;

    RecordingIndicatorView& view() { return view_; }
    // The X window id (0 off X11).
    unsigned long x11Window() const;

    // The factory the program hands to the controller.
    static IndicatorPanelFactory factory();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void modelChanged(RecordingIndicatorModelProperty property);

    RecordingIndicatorPanelModel& model_;
    RecordingIndicatorView view_;
    RecordingIndicatorPanelModel::ObserverID observer_ = 0;
    // Drives the view's animations while any of them moves; idle otherwise.
    QTimer frameTimer_;
    bool hasBeenMapped_ = false;
};

} // namespace quillmere::ui
