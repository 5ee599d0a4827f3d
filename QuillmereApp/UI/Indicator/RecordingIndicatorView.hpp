#pragma once
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>

#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"
#include "QuillmereApp/Indicator/PreviewLayout.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"
#include "QuillmereApp/UI/Kit/QMAnimation.hpp"

namespace quillmere::ui {

// The indicator's outlines and key caps, also drawn by the settings window's static preview.
QPainterPath notchShape(const QRectF& rect, double topCornerRadius, double bottomCornerRadius);
void paintRecordingOverlayKeyBackground(QPainter& p, const QRectF& rect, double radius);
void paintRecordingOverlaySmallKey(QPainter& p, const QRectF& rect, bool accent);

// Paints the recording indicator from its model: the black notch panel hanging from the top centre, or
// the dark key-shaped mini card at the top-left. Reads the model only; the hold button is its one action.
class RecordingIndicatorView {
public:
    explicit RecordingIndicatorView(RecordingIndicatorPanelModel& model, RecordingIndicatorViewConstants constants = {});

    // Paints over a transparent surface of `size`.
    void paint(QPainter& p, const QSizeF& size);
    // An ARGB picture of `size` with the overlay painted on transparency.
    QImage render(const QSize& size);
    // A click at `pos` on the hold button calls the model's action; false elsewhere.
    bool click(QPointF pos);

    // What the last paint drew, for hit tests and checks.
    struct Drawn {
        QRectF overlay;
        std::optional<QRectF> holdButton;
        std::optional<QRectF> footer;
        std::optional<QRectF> caret;
        std::optional<QRectF> statusDot;
        // The notch header slots' frames while recording.
        std::optional<QRectF> leadingSlot;
        std::optional<QRectF> trailingSlot;
        std::vector<std::string> texts;
    };
    const Drawn& drawn() const { return drawn_; }

    const PreviewLayoutSnapshot& layout();
    PreviewLayoutCache& layoutCache() { return cache_; }
    std::string accessibilityValue() const;
    // Animation: the panel's frame timer advances it while animations are on; without it the view draws
    // the resting values (dot at its target size, spinner still, bars at phase 0). Returns whether
    // anything still moves.
    bool tick(double seconds);
    void setAnimated(bool animated) { animated_ = animated; }
    double dotScale() const;
    double voiceBarPhase() const { return animated_ ? barPhase_ : 0; }
    // When the layout's line limit changes, the live text fades from the old layout to the new one over
    // 0.18 s; 1 at rest. `frame` runs on every step, so the host can redraw.
    double layoutTransition() const { return layoutTransition_.value(); }
    void setAnimationFrameHandler(std::function<void()> frame) { animationFrame_ = std::move(frame); }

    const RecordingIndicatorViewConstants constants;

private:
    void followLayout(const PreviewLayoutSnapshot& snapshot);
    // Paints the live text of `current`, over the fading text of the layout before a line-limit change.
    template <class PaintLive>
    void paintLiveTransition(QPainter& p, const PreviewLayoutSnapshot& current, PaintLive paintLive);
    void paintNotchSlot(QPainter& p, NotchUIContent content, double edge, double room, double centreY, bool leading);
    void paintMini(QPainter& p);
    void paintNotch(QPainter& p, const QSizeF& size);
    void paintKeyBackground(QPainter& p, const QRectF& rect, double radius);
    void paintSmallKey(QPainter& p, const QRectF& rect, bool accent);
    void paintStatusIcon(QPainter& p, QPointF centre);
    void paintRecordingDot(QPainter& p, QPointF centre);
    void paintBars(QPainter& p, const QRectF& rect);
    double paintElapsed(QPainter& p, double right, double centreY, double size);
    double paintHoldButton(QPainter& p, double right, double centreY, double fontSize);
    void paintHintRow(QPainter& p, const QRectF& rect, double scale);
    void paintFooter(QPainter& p, const QRectF& rect);
    void paintPreviewRows(QPainter& p, const QRectF& rect, const std::vector<std::string>& lines, std::int64_t rows,
                          double fontSize, double otherOpacity, double caretHeight);
    double drawText(QPainter& p, const QRectF& rect, const std::string& text, const QFont& font, const QColor& color,
                    int flags);

    // Laid-out texts by (text, font, width, wrapping): a frame mostly repeats the last one's texts.
    struct LaidOutText {
        QStaticText text;
        double width = 0;
        double height = 0;
    };
    std::map<std::tuple<std::string, QString, int, bool>, LaidOutText> texts_;

    RecordingIndicatorPanelModel& model_;
    PreviewLayoutCache cache_;
    Drawn drawn_;
    // The key background of the last card size, drawn once: it is most of a frame's pixels.
    QImage keyBackground_;
    QObject animationContext_;
    std::function<void()> animationFrame_;
    QMAnimatedValue layoutTransition_{&animationContext_, [this] { if (animationFrame_) animationFrame_(); }, 1, 180,
                                      QEasingCurve::OutCubic};
    // The layout last drawn (by the cache's compute count) and the one fading out.
    std::int64_t followedCompute_ = -1;
    std::optional<PreviewLayoutSnapshot> followedLayout_;
    std::optional<PreviewLayoutSnapshot> outgoingLayout_;
    bool animated_ = false;
    double dotScale_ = 0.92;
    double spinnerAngle_ = 0;
    double barPhase_ = 0;
};

} // namespace quillmere::ui
