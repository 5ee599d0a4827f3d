#include "QuillmereApp/UI/Indicator/RecordingIndicatorView.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>

#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {
namespace {

using kit::FontWeight;
namespace palette = overlay_palette;

QColor colorOf(std::uint32_t rgb, double opacity = 1) { return qmRgb(rgb, opacity); }
QString qs(const std::string& text) { return QString::fromStdString(text); }
QFont font(double px, FontWeight weight, bool mono = false) { return qmFont(px, weight, mono); }

} // namespace

QPainterPath notchShape(const QRectF& rect, double top, double bottom) {
    auto path = notchShapePath({rect.x(), rect.y(), rect.width(), rect.height()}, top, bottom);
    QPainterPath out(QPointF(path.startX, path.startY));
    for (const auto& s : path.segments) {
        if (s.isCurve) {
            out.quadTo(QPointF(s.controlX, s.controlY), QPointF(s.endX, s.endY));
        } else {
            out.lineTo(QPointF(s.endX, s.endY));
        }
    }
    return out;
}

void paintRecordingOverlayKeyBackground(QPainter& k, const QRectF& whole, double radius) {
    // The base lies under the whole face, so the face's 0.98 blends with the base, never with what is behind.
    k.save();
    k.fillPath(qmShape(whole, radius), colorOf(palette::keyBase));
    QRectF face(whole.x(), whole.y(), whole.width(), whole.height() - 4);
    k.fillPath(qmShape(face, radius), colorOf(palette::keySurface, 0.98));
    k.setClipRect(QRectF(face.x(), face.y(), face.width(), 2), Qt::IntersectClip);
    k.setPen(QPen(colorOf(palette::keyEdgeHighlight), 1));
    k.setBrush(Qt::NoBrush);
    k.drawPath(qmShape(face.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    k.restore();
}

void paintRecordingOverlaySmallKey(QPainter& p, const QRectF& rect, bool accent) {
    p.fillPath(qmShape(rect, 5), colorOf(accent ? palette::accentKeyBase : palette::smallKeyBase));
    p.fillPath(qmShape(rect.adjusted(0, 0, 0, -2), 5), colorOf(accent ? palette::accent : palette::smallKeyFace));
}

RecordingIndicatorView::RecordingIndicatorView(RecordingIndicatorPanelModel& model, RecordingIndicatorViewConstants c)
    : constants(c), model_(model) {}

const PreviewLayoutSnapshot& RecordingIndicatorView::layout() {
    return previewLayoutSnapshot(model_, constants.miniRealtimePreviewUnitsPerLine, cache_);
}

double RecordingIndicatorView::dotScale() const {
    if (animated_) return dotScale_;
    return model_.isVoiceDetected() ? 1.08 : 0.92;
}

bool RecordingIndicatorView::tick(double seconds) {
    bool moving = false;
    // The dot eases between its sizes over 0.18 s.
    double target = model_.isVoiceDetected() ? 1.08 : 0.92;
    double step = 0.16 * seconds / 0.18;
    dotScale_ = dotScale_ < target ? std::min(target, dotScale_ + step) : std::max(target, dotScale_ - step);
    moving |= dotScale_ != target;
    // One wave step every 0.5 s while active; back to rest over 0.2 s.
    if (model_.isLevelAnimationActive()) {
        barPhase_ = std::fmod(barPhase_ + seconds / 0.5, 12.0);
        moving = true;
    } else if (barPhase_ > 0) {
        barPhase_ = barPhase_ <= seconds / 0.2 * 12 ? 0 : barPhase_ - seconds / 0.2 * 12;
        moving |= barPhase_ > 0;
    }
    // The spinner turns once a second while the session works.
    if (!model_.outcome() && model_.flow() != AppFlowState::recording) {
        spinnerAngle_ = std::fmod(spinnerAngle_ + 360 * seconds, 360.0);
        moving = true;
    }
    return moving;
}

std::string RecordingIndicatorView::accessibilityValue() const {
    return model_.isVoiceDetected() ? "Recording and detecting voice" : "Recording";
}

QImage RecordingIndicatorView::render(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p, QSizeF(size));
    return image;
}

bool RecordingIndicatorView::click(QPointF pos) {
    if (!drawn_.holdButton || !drawn_.holdButton->contains(pos)) return false;
    // A copy: the action may replace itself.
    auto action = model_.onHoldButtonTap();
    if (action) action();
    return true;
}

void RecordingIndicatorView::paint(QPainter& p, const QSizeF& size) {
    drawn_ = {};
    followLayout(layout());
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    if (model_.style() == RecordingOverlayStyle::mini) {
        paintMini(p);
    } else {
        paintNotch(p, size);
    }
    p.restore();
}

double RecordingIndicatorView::drawText(QPainter& p, const QRectF& rect, const std::string& text, const QFont& f,
                                        const QColor& color, int flags) {
    if (text.empty() || rect.width() <= 0) return 0;
    bool wraps = flags & Qt::TextWordWrap;
    auto key = std::make_tuple(text, f.key(), static_cast<int>(rect.width() * 4), wraps);
    auto found = texts_.find(key);
    if (found == texts_.end()) {
        if (texts_.size() > 256) texts_.clear();
        QFontMetricsF metrics(f);
        LaidOutText laid;
        QString shown = wraps ? qs(text) : metrics.elidedText(qs(text), Qt::ElideRight, rect.width());
        laid.text.setText(shown);
        laid.text.setTextFormat(Qt::PlainText);
        if (wraps) laid.text.setTextWidth(rect.width());
        laid.text.prepare(QTransform(), f);
        laid.width = std::min(laid.text.size().width(), rect.width());
        laid.height = wraps ? laid.text.size().height() : metrics.height();
        found = texts_.emplace(key, std::move(laid)).first;
    }
    const auto& laid = found->second;
    double x = rect.x();
    if (flags & Qt::AlignRight) x = rect.right() - laid.width;
    if (flags & Qt::AlignHCenter) x = rect.center().x() - laid.width / 2;
    double y = rect.y();
    if (flags & Qt::AlignVCenter) y = rect.center().y() - laid.height / 2;
    p.save();
    if (wraps) p.setClipRect(rect);
    p.setFont(f);
    p.setPen(color);
    p.drawStaticText(QPointF(x, y), laid.text);
    p.restore();
    drawn_.texts.push_back(text);
    return laid.width;
}

void RecordingIndicatorView::paintKeyBackground(QPainter& p, const QRectF& rect, double radius) {
    // Sharp on scaled screens: drawn at the device's pixel ratio.
    qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QSize size(static_cast<int>(std::ceil(rect.width() * ratio)), static_cast<int>(std::ceil(rect.height() * ratio)));
    if (keyBackground_.size() != size || keyBackground_.devicePixelRatio() != ratio) {
        keyBackground_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        keyBackground_.setDevicePixelRatio(ratio);
        keyBackground_.fill(Qt::transparent);
        QPainter k(&keyBackground_);
        k.setRenderHint(QPainter::Antialiasing, true);
        paintRecordingOverlayKeyBackground(k, QRectF(0, 0, rect.width(), rect.height()), radius);
    }
    p.drawImage(rect.topLeft(), keyBackground_);
}

void RecordingIndicatorView::paintSmallKey(QPainter& p, const QRectF& rect, bool accent) {
    paintRecordingOverlaySmallKey(p, rect, accent);
}

void RecordingIndicatorView::paintRecordingDot(QPainter& p, QPointF c) {
    QColor tint = colorOf(tintColor(statusTint(model_.outcome(), model_.flow())));
    double scale = dotScale();
    // The shadow as a soft ring: opacity 0.6 over 5 points with voice, 0.22 over 2 without.
    double blur = model_.isVoiceDetected() ? 5 : 2;
    QRadialGradient glow(c, 8.5 * scale + blur);
    QColor shadow = tint;
    shadow.setAlphaF(model_.isVoiceDetected() ? 0.6 : 0.22);
    glow.setColorAt(0.5, shadow);
    glow.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, 8.5 * scale + blur, 8.5 * scale + blur);
    QColor halo = tint;
    halo.setAlphaF(0.22);
    p.setBrush(halo);
    p.drawEllipse(c, 8.5 * scale, 8.5 * scale);
    p.setBrush(tint);
    p.drawEllipse(c, 4.5 * scale, 4.5 * scale);
    drawn_.statusDot = QRectF(c.x() - 4.5 * scale, c.y() - 4.5 * scale, 9 * scale, 9 * scale);
}

void RecordingIndicatorView::paintStatusIcon(QPainter& p, QPointF c) {
    const auto& outcome = model_.outcome();
    QColor tint = colorOf(tintColor(statusTint(outcome, model_.flow())));
    QRectF box(c.x() - 8, c.y() - 8, 16, 16);
    if (outcome && outcome->asFailed()) {
        qmPaintSymbol(p, box, QStringLiteral("exclamationmark.circle.fill"), 13, tint);
    } else if (outcome) {
        qmPaintSymbol(p, box, QStringLiteral("checkmark"), 13, tint);
    } else if (model_.flow() == AppFlowState::recording) {
        paintRecordingDot(p, c);
    } else {
        // The small indeterminate spinner; it stands still while animations are off.
        p.setPen(QPen(colorOf(palette::busyTint), 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(c.x() - 6, c.y() - 6, 12, 12), static_cast<int>((90 - spinnerAngle_) * 16), -270 * 16);
    }
}

void RecordingIndicatorView::paintBars(QPainter& p, const QRectF& rect) {
    VoiceBarsShape shape;
    double total = static_cast<double>(shape.barCount) * shape.barWidth +
                   static_cast<double>(shape.barCount - 1) * shape.spacing;
    double x = rect.center().x() - total / 2;
    p.setPen(Qt::NoPen);
    for (std::int64_t i = 0; i < shape.barCount; ++i) {
        double h = voiceBarHeight(shape, model_.isLevelAnimationActive(), i, voiceBarPhase());
        QRectF bar(x, rect.center().y() - h / 2, shape.barWidth, h);
        QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
        gradient.setColorAt(0, colorOf(palette::accent, 0.7));
        gradient.setColorAt(1, colorOf(palette::accent));
        p.setBrush(gradient);
        p.drawRoundedRect(bar, shape.barWidth / 2, shape.barWidth / 2);
        x += shape.barWidth + shape.spacing;
    }
}

double RecordingIndicatorView::paintElapsed(QPainter& p, double right, double centreY, double size) {
    QFont f = font(size, FontWeight::medium, true);
    auto text = formattedElapsedTime(model_.recordingDuration());
    double w = QFontMetricsF(f).horizontalAdvance(qs(text)) + 1;
    drawText(p, QRectF(right - w, centreY - size, w, size * 2), text, f, colorOf(palette::secondaryText),
             Qt::AlignRight | Qt::AlignVCenter);
    return w;
}

double RecordingIndicatorView::paintHoldButton(QPainter& p, double right, double centreY, double fontSize) {
    bool hold = model_.isHotkeyHoldModeEnabled();
    QFont f = font(fontSize, FontWeight::medium, true);
    QFontMetricsF metrics(f);
    auto label = holdModeButtonLabel(hold);
    double w = metrics.horizontalAdvance(qs(label)) + 14;
    double h = metrics.height() + 8;
    QRectF key(right - w, centreY - h / 2, w, h);
    paintSmallKey(p, key, hold);
    drawText(p, QRectF(key.x() + 7, key.y() + 3, w - 14, h - 8), label, f,
             colorOf(hold ? palette::lockedLabel : palette::secondaryText), Qt::AlignCenter);
    drawn_.holdButton = key;
    return w;
}

void RecordingIndicatorView::paintHintRow(QPainter& p, const QRectF& rect, double scale) {
    QFont f = font(scale * 8.5, FontWeight::medium);
    QFontMetricsF metrics(f);
    double x = rect.x();
    double cy = rect.center().y();
    auto name = profileKeyCapText(model_.activeProfileName(), 16);
    if (!name.empty()) {
        double w = metrics.horizontalAdvance(qs(name)) + 14;
        double h = metrics.height() + 4;
        QRectF key(x, cy - h / 2, w, h);
        paintSmallKey(p, key, false);
        drawText(p, QRectF(key.x() + 7, key.y() + 1, w - 14, h - 4), name, f, colorOf(palette::primaryText), Qt::AlignCenter);
        x += w + 6;
    }
    auto hint = holdHintText(model_.isHotkeyHoldModeEnabled());
    double hintWidth = metrics.horizontalAdvance(qs(hint)) + 1;
    double languageRoom = std::max(0.0, rect.right() - hintWidth - 6 - x);
    drawText(p, QRectF(x, rect.y(), languageRoom, rect.height()), model_.activeProfileLanguage(), f,
             colorOf(palette::secondaryText), Qt::AlignLeft | Qt::AlignVCenter);
    drawText(p, QRectF(rect.right() - hintWidth, rect.y(), hintWidth, rect.height()), hint, f,
             colorOf(palette::secondaryText), Qt::AlignRight | Qt::AlignVCenter);
}

void RecordingIndicatorView::paintFooter(QPainter& p, const QRectF& rect) {
    p.fillRect(QRectF(rect.x(), rect.y(), rect.width(), 1), QColor(255, 255, 255, 26));
    QFont f = font(9.5, FontWeight::medium);
    const std::string text = "Background Audio on \u00B7 mic not used";
    double textWidth = std::min(QFontMetricsF(f).horizontalAdvance(qs(text)) + 1, rect.width() - 24 - 15);
    double total = 9 + 6 + textWidth;
    double x = rect.center().x() - total / 2;
    QRectF row(x, rect.y() + 1, total, rect.height() - 1);
    qmPaintSymbol(p, QRectF(row.x(), row.center().y() - 5, 10, 10), QStringLiteral("exclamationmark.triangle.fill"), 9,
                  colorOf(palette::warningTint));
    drawText(p, QRectF(row.x() + 15, row.y(), textWidth, row.height()), text, f, colorOf(palette::secondaryText),
             Qt::AlignLeft | Qt::AlignVCenter);
    drawn_.footer = rect;
}

void RecordingIndicatorView::paintPreviewRows(QPainter& p, const QRectF& rect, const std::vector<std::string>& lines,
                                              std::int64_t rows, double fontSize, double otherOpacity, double caretHeight) {
    QFont f = font(fontSize, FontWeight::regular);
    for (std::int64_t i = 0; i < rows; ++i) {
        QRectF row(rect.x(), rect.y() + 20 * static_cast<double>(i), rect.width(), 20);
        std::string line = static_cast<size_t>(i) < lines.size() ? lines[static_cast<size_t>(i)] : std::string();
        bool last = i == rows - 1;
        double width = drawText(p, row.adjusted(0, 0, -4, 0), line, f,
                                colorOf(palette::primaryText, last ? 1.0 : otherOpacity), Qt::AlignLeft | Qt::AlignVCenter);
        if (last && !line.empty()) {
            QRectF caret(row.x() + width + 2, row.center().y() - caretHeight / 2, 2, caretHeight);
            p.fillPath(qmShape(caret, 1), colorOf(palette::accent));
            drawn_.caret = caret;
        }
    }
}

void RecordingIndicatorView::followLayout(const PreviewLayoutSnapshot& snapshot) {
    // Only a newly computed layout can change the limit; an answer from the cache is the one followed.
    if (cache_.computeCount != followedCompute_) {
        followedCompute_ = cache_.computeCount;
        if (followedLayout_ && followedLayout_->statusLineLimit != snapshot.statusLineLimit) {
            outgoingLayout_ = followedLayout_;
            layoutTransition_.jumpTo(0);
            layoutTransition_.animateTo(1);
        }
        followedLayout_ = snapshot;
    }
    if (layoutTransition_.value() >= 1) outgoingLayout_.reset();
}

template <class PaintLive>
void RecordingIndicatorView::paintLiveTransition(QPainter& p, const PreviewLayoutSnapshot& current, PaintLive paintLive) {
    double t = layoutTransition_.value();
    double opacity = p.opacity();
    if (outgoingLayout_ && t < 1) {
        p.setOpacity(opacity * (1 - t));
        paintLive(*outgoingLayout_);
    }
    if (t > 0) {
        p.setOpacity(opacity * t);
        paintLive(current);
    }
    p.setOpacity(opacity);
}

void RecordingIndicatorView::paintNotchSlot(QPainter& p, NotchUIContent content, double edge, double room, double centreY,
                                            bool leading) {
    double scale = constants.notchTextScale;
    QFont labelFont = font(10 * scale, FontWeight::medium);
    std::string label;
    double ideal = 9; // the dot
    if (content == NotchUIContent::timer) {
        ideal = QFontMetricsF(font(10 * scale, FontWeight::medium, true))
                    .horizontalAdvance(qs(formattedElapsedTime(model_.recordingDuration()))) + 1;
    } else if (content == NotchUIContent::waveform) {
        VoiceBarsShape shape;
        ideal = static_cast<double>(shape.barCount) * shape.barWidth + static_cast<double>(shape.barCount - 1) * shape.spacing;
    } else if (content == NotchUIContent::profileName || content == NotchUIContent::profileLanguage) {
        label = content == NotchUIContent::profileName ? profileKeyCapText(model_.activeProfileName(), 10)
                                                       : model_.activeProfileLanguage();
        ideal = QFontMetricsF(labelFont).horizontalAdvance(qs(label)) + 1;
    }
    // At least the slot's minimum width, but never over the notch.
    double width = std::min(std::max(notchSlotMinimumWidth(content), ideal), std::max(0.0, room));
    QRectF frame(leading ? edge : edge - width, centreY - 15, width, 30);
    (leading ? drawn_.leadingSlot : drawn_.trailingSlot) = frame;
    // The content keeps its ideal width, against the panel edge its slot starts from.
    double shown = std::min(ideal, width);
    QRectF box(leading ? frame.x() : frame.right() - shown, frame.y(), shown, frame.height());
    switch (content) {
    case NotchUIContent::status: paintRecordingDot(p, box.center()); break;
    case NotchUIContent::timer: paintElapsed(p, box.right(), centreY, 10 * scale); break;
    case NotchUIContent::waveform: paintBars(p, box); break;
    case NotchUIContent::profileName:
    case NotchUIContent::profileLanguage:
        drawText(p, box, label, labelFont, colorOf(palette::busyTint), Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
}

void RecordingIndicatorView::paintMini(QPainter& p) {
    const auto& snapshot = layout();
    bool preview = snapshot.shouldShowRealtimePreviewLine;
    bool recording = isRecordingWithoutOutcome(model_.outcome(), model_.flow());
    double width = preview ? 420 : 300;
    double height = miniPanelHeight(preview, snapshot.miniRealtimePreviewLineLimit, model_.usesBackgroundAudio(), constants);
    QRectF card(0, 0, width, height);
    drawn_.overlay = card;
    paintKeyBackground(p, card, 18);

    double footer = model_.usesBackgroundAudio() ? constants.warningFooterHeight : 0;
    QRectF content(14, 11, width - 28, height - 4 - footer - 11 - 6);
    double headerCentre = content.y() + 11;
    paintStatusIcon(p, QPointF(content.x() + 8, headerCentre));

    double right = content.right();
    if (model_.flow() == AppFlowState::recording) right -= paintHoldButton(p, right, headerCentre, 11) + 9;
    if (recording) {
        paintBars(p, QRectF(right - 46, headerCentre - 11, 46, 22));
        right -= 46 + 9;
        right -= paintElapsed(p, right, headerCentre, 12) + 9;
    }
    double titleX = content.x() + 16 + 9;
    drawText(p, QRectF(titleX, headerCentre - 10, std::max(0.0, right - 4 - titleX), 20),
             miniTitle(model_.outcome(), model_.flow(), model_.isHotkeyHoldModeEnabled()), font(13, FontWeight::semibold),
             colorOf(palette::primaryText), Qt::AlignLeft | Qt::AlignVCenter);

    QRectF text(content.x(), content.y() + 22 + 8, content.width(), 0);
    const auto& outcome = model_.outcome();
    if (outcome && outcome->asFailed()) {
        QFont f = font(12.5, FontWeight::regular);
        text.setHeight(QFontMetricsF(f).lineSpacing() * 2 + 1);
        drawText(p, text, failureDetailText(outcome->asFailed()->message), f, colorOf(palette::secondaryText),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    } else if (!outcome) {
        paintLiveTransition(p, snapshot, [&](const PreviewLayoutSnapshot& live) {
            if (live.shouldShowRealtimePreviewLine) {
                const auto& lines = live.miniRealtimePreviewLines;
                paintPreviewRows(p, QRectF(text.x(), text.y(), text.width(), 20.0 * static_cast<double>(lines.size())),
                                 lines, static_cast<std::int64_t>(lines.size()), 15, 0.48, 16);
                return;
            }
            drawText(p, QRectF(text.x(), text.y(), text.width(), 20), live.miniStatusLine, font(14, FontWeight::regular),
                     colorOf(palette::secondaryText), Qt::AlignLeft | Qt::AlignVCenter);
        });
    }
    if (recording) {
        double hintHeight = constants.miniTextScale * 8.5 * 1.6 + 4;
        paintHintRow(p, QRectF(content.x(), content.bottom() - hintHeight, content.width(), hintHeight), constants.miniTextScale);
    }
    if (model_.usesBackgroundAudio()) paintFooter(p, QRectF(0, height - 4 - footer, width, footer));
}

void RecordingIndicatorView::paintNotch(QPainter& p, const QSizeF& size) {
    const auto& snapshot = layout();
    const auto& g = model_.geometry();
    bool preview = snapshot.shouldShowRealtimePreviewLine;
    bool recording = isRecordingWithoutOutcome(model_.outcome(), model_.flow());
    double width = g.panelWidth;
    double height = notchPanelHeight(model_, preview, constants);
    QRectF overlay((size.width() - width) / 2, 0, width, height);
    drawn_.overlay = overlay;
    p.save();
    QPainterPath shape = notchShape(overlay, 6, 20);
    p.setClipPath(shape);
    p.fillPath(shape, Qt::black);

    // Header: a slot on each side of the notch (no gap on a screen without one).
    double scale = constants.notchTextScale;
    double centreY = g.notchHeight / 2;
    double leftEnd = g.hasNotch ? overlay.center().x() - g.notchWidth / 2 : overlay.center().x();
    double rightStart = g.hasNotch ? overlay.center().x() + g.notchWidth / 2 : overlay.center().x();
    double leadingX = overlay.x() + 14;
    if (recording) {
        paintNotchSlot(p, model_.leftContent(), leadingX, leftEnd - leadingX, centreY, true);
    } else {
        paintStatusIcon(p, QPointF(leadingX + 8, centreY));
    }
    double trailing = overlay.right() - (model_.flow() == AppFlowState::recording ? 14 : 34);
    if (model_.flow() == AppFlowState::recording) trailing -= paintHoldButton(p, trailing, centreY, 9.5 * scale) + 8;
    if (recording) {
        paintNotchSlot(p, model_.rightContent(), trailing, trailing - rightStart, centreY, false);
    } else if (!model_.outcome()) {
        auto title = statusTitle(std::nullopt, model_.flow());
        drawText(p, QRectF(rightStart, centreY - 10, std::max(0.0, trailing - rightStart), 20), title,
                 font(9.5 * scale, FontWeight::medium), colorOf(tintColor(statusTint(std::nullopt, model_.flow()))),
                 Qt::AlignRight | Qt::AlignVCenter);
    }

    // Text section.
    double top = g.notchHeight + (preview ? constants.notchRealtimePreviewTopPadding : 4);
    double textHeight = preview ? constants.notchRealtimePreviewLineHeight * static_cast<double>(constants.notchRealtimePreviewLineLimit) : 18;
    QRectF text(overlay.x() + 18, top, width - 36, textHeight);
    const auto& outcome = model_.outcome();
    if (outcome) {
        QFont titleFont = font(10.5 * scale, FontWeight::semibold);
        double titleHeight = QFontMetricsF(titleFont).height();
        drawText(p, QRectF(text.x(), text.y(), text.width(), titleHeight), statusTitle(outcome, model_.flow()), titleFont,
                 colorOf(tintColor(statusTint(outcome, model_.flow()))), Qt::AlignCenter);
        if (const auto* failed = outcome->asFailed())
            drawText(p, QRectF(text.x(), text.y() + titleHeight + 2, text.width(), 9 * scale * 1.4),
                     failureDetailText(failed->message), font(9 * scale, FontWeight::regular), colorOf(palette::secondaryText),
                     Qt::AlignCenter);
    } else {
        paintLiveTransition(p, snapshot, [&](const PreviewLayoutSnapshot& live) {
            if (live.shouldShowRealtimePreviewLine) {
                paintPreviewRows(p, text, live.notchRealtimePreviewLines, constants.notchRealtimePreviewLineLimit,
                                 11 * scale, 0.42, 15);
                return;
            }
            QFont f = font(11 * scale, FontWeight::medium);
            double lines = static_cast<double>(live.statusLineLimit);
            drawText(p, QRectF(text.x(), text.y(), text.width(), std::max(textHeight, QFontMetricsF(f).lineSpacing() * lines)),
                     live.statusLine, f, colorOf(palette::secondaryText), Qt::AlignHCenter | Qt::AlignTop);
        });
    }
    if (recording) {
        double y = top + textHeight + 4;
        paintHintRow(p, QRectF(overlay.x() + 18, y, width - 36, 22), scale);
    }
    if (model_.usesBackgroundAudio())
        paintFooter(p, QRectF(overlay.x(), height - constants.warningFooterHeight, width, constants.warningFooterHeight));
    p.restore();
}

} // namespace quillmere::ui
