#include <algorithm>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"

namespace quillmere {

PlacementTrackingSignature PlacementTrackingSignature::of(const PanelSnapshot& s) {
    return {s.notchUI.enabled, s.notchUI.style,  s.notchUI.placement,       s.notchUI.fixedPosition, s.notchUI.display,
            s.flow,            s.outputMode,     s.insertTargetPreference, s.sessionID};
}

RecordingOverlayPlacement RecordingIndicatorPanelController::effectivePlacement(const PanelSnapshot& snapshot) {
    if (snapshot.notchUI.style == RecordingOverlayStyle::notch) return RecordingOverlayPlacement::notch;
    // A mini panel is never placed at the notch.
    if (snapshot.notchUI.placement == RecordingOverlayPlacement::notch) return RecordingOverlayPlacement::nearTextCursor;
    return snapshot.notchUI.placement;
}

bool RecordingIndicatorPanelController::usesCursorTracking(RecordingOverlayStyle style, RecordingOverlayPlacement placement) {
    return style == RecordingOverlayStyle::mini && placement == RecordingOverlayPlacement::nearTextCursor;
}

namespace {

// Keeps the frame `screenMargin` inside the available area; on a screen too small the right and top bounds win.
IndicatorRect clamped(const IndicatorRect& v, double x, double y, double w, double h) {
    constexpr double m = RecordingIndicatorPanelController::screenMargin;
    x = std::min(std::max(x, v.left() + m), v.right() - w - m);
    y = std::max(std::min(y, v.bottom() - h - m), v.top() + m);
    return {x, y, w, h};
}

bool isBuiltInName(const std::string& name) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace

IndicatorRect RecordingIndicatorPanelController::cursorAnchoredFrame(const IndicatorScreen& screen,
                                                                     const IndicatorRect& caret, double w, double h) {
    const auto& v = screen.availableFrame;
    double above = caret.top() - caretGap - h;
    double below = caret.bottom() + caretGap;
    bool caretInLowerHalf = caret.midY() > v.midY();
    double preferred = caretInLowerHalf ? above : below;
    double other = caretInLowerHalf ? below : above;
    bool fits = preferred >= v.top() + screenMargin && preferred + h <= v.bottom() - screenMargin;
    return clamped(v, caret.midX() - w / 2, fits ? preferred : other, w, h);
}

IndicatorRect RecordingIndicatorPanelController::fixedPositionFrame(const IndicatorScreen& screen,
                                                                    RecordingOverlayFixedPosition position, double w,
                                                                    double h) {
    const auto& v = screen.availableFrame;
    double x = 0, y = 0;
    switch (position) {
    case RecordingOverlayFixedPosition::topRight: x = v.right() - w - screenMargin; y = v.top() + screenMargin; break;
    case RecordingOverlayFixedPosition::bottomRight: x = v.right() - w - screenMargin; y = v.bottom() - h - screenMargin; break;
    case RecordingOverlayFixedPosition::bottomCenter: x = v.midX() - w / 2; y = v.bottom() - h - screenMargin; break;
    case RecordingOverlayFixedPosition::center: x = v.midX() - w / 2; y = v.midY() - h / 2; break;
    }
    return clamped(v, x, y, w, h);
}

std::optional<IndicatorScreen> RecordingIndicatorPanelController::primaryScreen(const std::vector<IndicatorScreen>& screens) const {
    if (screens.empty()) return std::nullopt;
    auto index = screens_->primaryScreenIndex();
    return index && *index < screens.size() ? screens[*index] : screens.front();
}

std::optional<IndicatorScreen> RecordingIndicatorPanelController::screenForDisplay(NotchUIDisplay display) const {
    if (!screens_) return std::nullopt;
    auto screens = screens_->screens();
    switch (display) {
    case NotchUIDisplay::activeScreen:
        if (auto pointer = screens_->pointerLocation())
            for (const auto& screen : screens)
                if (screen.frame.contains(pointer->x, pointer->y)) return screen;
        break;
    case NotchUIDisplay::builtInDisplay:
        for (const auto& screen : screens)
            if (isBuiltInName(screen.name)) return screen;
        break;
    case NotchUIDisplay::primaryScreen: break;
    }
    return primaryScreen(screens);
}

void RecordingIndicatorPanelController::updatePlacement(const PanelSnapshot& snapshot) {
    auto placement = effectivePlacement(snapshot);
    if (usesCursorTracking(snapshot.notchUI.style, placement)) {
        startPlacementTracking();
        // A size change shows at once instead of waiting for the next poll.
        if (panel_ && panel_->isVisible() && currentPlacement_ && currentFixedPosition_)
            positionPanel(snapshot, *currentPlacement_, *currentFixedPosition_, currentCursorRect_);
        return;
    }
    stopPlacementTracking();
    focusResolver_.reset();
    positionPanel(snapshot, placement, snapshot.notchUI.fixedPosition, std::nullopt);
}

void RecordingIndicatorPanelController::positionPanel(const PanelSnapshot& snapshot, RecordingOverlayPlacement placement,
                                                      RecordingOverlayFixedPosition fixedPosition,
                                                      const std::optional<IndicatorRect>& caret) {
    if (!panel_ || !isActiveFlow(snapshot.flow)) return;
    model_.setPlacement(placement);
    auto screen = screenForDisplay(snapshot.notchUI.display);
    if (!screen) return;
    auto screens = screens_->screens();
    model_.setGeometry(notchGeometry(*screen, screens));

    bool showsPreview = snapshot.isRealtimePreviewEnabled && snapshot.flow == AppFlowState::recording;
    // The background-audio footer the overlays draw needs room of its own.
    double footer = snapshot.usesBackgroundAudio ? warningFooterHeight : 0;
    IndicatorRect frame;
    if (snapshot.notchUI.style == RecordingOverlayStyle::mini &&
        (placement == RecordingOverlayPlacement::nearTextCursor || placement == RecordingOverlayPlacement::fixed)) {
        double w = showsPreview ? 420 : 300;
        double h = (showsPreview ? 90 + 20 * static_cast<double>(std::clamp<std::int64_t>(
                                                 snapshot.notchUI.miniRealtimeChunkLineLimit, 2, 10))
                                 : 106) +
                   footer;
        std::optional<IndicatorScreen> caretScreen;
        if (placement == RecordingOverlayPlacement::nearTextCursor && caret) {
            caretScreen = screenContaining(screens, *caret);
            if (!caretScreen) caretScreen = primaryScreen(screens);
        }
        frame = caretScreen ? cursorAnchoredFrame(*caretScreen, *caret, w, h)
                            : fixedPositionFrame(*screen, fixedPosition, w, h);
    } else {
        const auto& geometry = model_.geometry();
        double w = geometry.panelWidth;
        double h = (showsPreview ? geometry.notchHeight + 6 + 60 + 12 + 22 : 120) + footer;
        frame = {screen->frame.midX() - w / 2, screen->frame.top(), w, h};
    }
    if (panel_->isVisible() && panel_->frame() == frame) return;
    panel_->showAt(frame);
}

void RecordingIndicatorPanelController::startPlacementTracking() {
    if (placementTrackingTask_) return;
    std::uint64_t token = ++trackingToken_;
    std::weak_ptr<int> alive = alive_;
    auto clock = clock_;
    placementTrackingTask_ = quill::spawn(quill::mainExecutor(), [this, alive, token, clock]() -> asio::awaitable<void> {
        for (;;) {
            if (!alive.lock() || token != trackingToken_) co_return;
            co_await refreshTrackedPlacement();
            if (!alive.lock() || token != trackingToken_) co_return;
            try {
                co_await clock->sleepSeconds(caretPollInterval);
            } catch (const quill::CancellationError&) {
                co_return;
            }
        }
    });
}

void RecordingIndicatorPanelController::stopPlacementTracking() {
    if (placementTrackingTask_) placementTrackingTask_->cancel();
    placementTrackingTask_.reset();
    ++trackingToken_;
    currentPlacement_.reset();
    currentFixedPosition_.reset();
    currentCursorRect_.reset();
}

asio::awaitable<void> RecordingIndicatorPanelController::refreshTrackedPlacement() {
    std::weak_ptr<int> alive = alive_;
    if (!latestSnapshot_) co_return;
    PanelSnapshot s = *latestSnapshot_;
    if (!s.notchUI.enabled || !isActiveFlow(s.flow)) co_return;
    auto p = effectivePlacement(s);
    if (!usesCursorTracking(s.notchUI.style, p)) co_return;

    bool fallback = co_await shouldFallBackToFixedPosition(s);
    // Whatever changed during a wait is the snapshot pass's to handle.
    if (!alive.lock() || !latestSnapshot_ || !(PlacementTrackingSignature::of(s) == PlacementTrackingSignature::of(*latestSnapshot_)))
        co_return;
    PanelSnapshot c = *latestSnapshot_;
    auto placement = fallback ? RecordingOverlayPlacement::fixed : p;
    auto fixedPosition = fallback ? RecordingOverlayFixedPosition::bottomRight : c.notchUI.fixedPosition;
    auto now = clock_->now();
    auto caret = co_await focusResolver_.resolveCursorRect(c.notchUI.style, placement, now);
    if (!alive.lock() || !latestSnapshot_ || !(PlacementTrackingSignature::of(c) == PlacementTrackingSignature::of(*latestSnapshot_)))
        co_return;
    c = *latestSnapshot_;
    currentPlacement_ = placement;
    currentFixedPosition_ = fixedPosition;
    currentCursorRect_ = caret;
    positionPanel(c, placement, fixedPosition, caret);
}

asio::awaitable<bool> RecordingIndicatorPanelController::shouldFallBackToFixedPosition(PanelSnapshot s) {
    if (s.notchUI.style != RecordingOverlayStyle::mini) co_return false;
    if (s.notchUI.placement != RecordingOverlayPlacement::nearTextCursor && s.notchUI.placement != RecordingOverlayPlacement::notch)
        co_return false;
    if (s.outputMode != OutputMode::insertAtCursorPreferred) co_return false;
    if (s.insertTargetPreference != InsertTargetPreference::originalField) co_return false;
    if (!s.sessionID || !store_ || !store_->isAlive()) co_return false;
    auto tracker = store_->focusTargetTracker();
    auto matches = co_await focusResolver_.focusMatches(*s.sessionID, tracker, clock_->now());
    co_return matches.has_value() && !*matches;
}

void RecordingIndicatorPanelController::registerEnvironmentNotifications() {
    if (hasRegisteredNotifications_ || !screens_) return;
    hasRegisteredNotifications_ = true;
    std::weak_ptr<int> alive = alive_;
    screens_->setEnvironmentChangeHandler([this, alive] {
        if (alive.lock()) handlePlacementEnvironmentChange();
    });
}

void RecordingIndicatorPanelController::handlePlacementEnvironmentChange() {
    if (!latestSnapshot_) return;
    const PanelSnapshot s = *latestSnapshot_;
    if (!s.notchUI.enabled || !isActiveFlow(s.flow)) return;
    auto p = effectivePlacement(s);
    if (usesCursorTracking(s.notchUI.style, p)) {
        focusResolver_.reset();
        std::weak_ptr<int> alive = alive_;
        quill::spawn(quill::mainExecutor(), [this, alive]() -> asio::awaitable<void> {
            if (!alive.lock()) co_return;
            co_await refreshTrackedPlacement();
        });
        return;
    }
    positionPanel(s, p, s.notchUI.fixedPosition, std::nullopt);
}

} // namespace quillmere
