#pragma once
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Indicator/IndicatorPorts.hpp"

namespace quillmere {

class FocusTargetTracking;

// Throttled caret reads and a short-lived answer to "is the focus still on the session's field?" for
// the mini panel that follows the caret. Main thread only.
class RecordingOverlayFocusResolver {
public:
    struct FocusMatchCache {
        quill::UUID sessionID;
        std::optional<bool> matches;
        quill::Clock::Instant resolvedAt;
    };

    RecordingOverlayFocusResolver(std::shared_ptr<CaretSource> caretSource,
                                  std::shared_ptr<IndicatorScreenProviding> screens,
                                  std::shared_ptr<quill::Clock> clock);

    const quill::Clock::Duration cursorResolveInterval = std::chrono::milliseconds(250);
    const quill::Clock::Duration focusMatchInterval = std::chrono::milliseconds(350);
    // A caret read that takes longer answers none, so a hung application cannot stall the indicator.
    const quill::Clock::Duration caretReadTimeout = std::chrono::milliseconds(250);

    // The caret rectangle in global coordinates, read at most once per 0.25 s; `now` is taken by the caller
    // before the read and dates the cache.
    asio::awaitable<std::optional<IndicatorRect>> resolveCursorRect(RecordingOverlayStyle style,
                                                                    RecordingOverlayPlacement placement,
                                                                    quill::Clock::Instant now);
    asio::awaitable<std::optional<bool>> focusMatches(quill::UUID sessionID, std::shared_ptr<FocusTargetTracking> tracker,
                                                      quill::Clock::Instant now);
    void reset();

    // One uncached read, bounded by the time-out.
    asio::awaitable<std::optional<IndicatorRect>> readFocusedCaretRect();
    // Device pixels to global coordinates of the screen holding the rectangle, at least 1 x 1; a rectangle
    // on no screen comes back as read.
    IndicatorRect convertAccessibilityRect(const IndicatorRect& rect) const;
    std::optional<IndicatorScreen> screenContaining(const IndicatorRect& rect) const;

    const std::optional<IndicatorRect>& cachedCursorRect() const { return cachedCursorRect_; }
    // Caret reads started and not yet answered (tests wait for them).
    int readsInFlight() const { return readsInFlight_; }

private:
    std::shared_ptr<CaretSource> caretSource_;
    std::shared_ptr<IndicatorScreenProviding> screens_;
    std::shared_ptr<quill::Clock> clock_;
    std::optional<IndicatorRect> cachedCursorRect_;
    std::optional<quill::Clock::Instant> lastCursorResolveDate_;
    std::optional<FocusMatchCache> cachedFocusMatch_;
    int readsInFlight_ = 0;
};

std::optional<IndicatorScreen> screenContaining(const std::vector<IndicatorScreen>& screens, const IndicatorRect& rect);

} // namespace quillmere
