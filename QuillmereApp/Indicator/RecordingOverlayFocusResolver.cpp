#include "QuillmereApp/Indicator/RecordingOverlayFocusResolver.hpp"

#include <mutex>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"

namespace quillmere {

std::optional<IndicatorScreen> screenContaining(const std::vector<IndicatorScreen>& screens, const IndicatorRect& rect) {
    for (const auto& screen : screens)
        if (screen.frame.contains(rect.midX(), rect.midY()) || screen.frame.intersects(rect)) return screen;
    return std::nullopt;
}

RecordingOverlayFocusResolver::RecordingOverlayFocusResolver(std::shared_ptr<CaretSource> caretSource,
                                                             std::shared_ptr<IndicatorScreenProviding> screens,
                                                             std::shared_ptr<quill::Clock> clock)
    : caretSource_(std::move(caretSource)), screens_(std::move(screens)), clock_(std::move(clock)) {}

asio::awaitable<std::optional<IndicatorRect>> RecordingOverlayFocusResolver::resolveCursorRect(
    RecordingOverlayStyle style, RecordingOverlayPlacement placement, quill::Clock::Instant now) {
    if (style != RecordingOverlayStyle::mini || placement != RecordingOverlayPlacement::nearTextCursor) {
        cachedCursorRect_.reset();
        lastCursorResolveDate_.reset();
        co_return std::nullopt;
    }
    if (lastCursorResolveDate_ && now - *lastCursorResolveDate_ < cursorResolveInterval) co_return cachedCursorRect_;
    // Dated before the wait: a second step during the read sees it as fresh.
    lastCursorResolveDate_ = now;
    auto rect = co_await readFocusedCaretRect();
    cachedCursorRect_ = rect;
    lastCursorResolveDate_ = now;
    co_return rect;
}

asio::awaitable<std::optional<IndicatorRect>> RecordingOverlayFocusResolver::readFocusedCaretRect() {
    if (!caretSource_) co_return std::nullopt;
    // The read and a timer race; the read is left to finish on its own when the timer wins.
    struct Race {
        std::mutex mutex;
        bool decided = false;
        std::optional<IndicatorRect> answer;
        std::shared_ptr<quill::OneShot> done = quill::OneShot::make();
        void decide(std::optional<IndicatorRect> value) {
            {
                std::lock_guard lock(mutex);
                if (decided) return;
                decided = true;
                answer = value;
            }
            done->wake();
        }
    };
    auto race = std::make_shared<Race>();
    auto source = caretSource_;
    auto clock = clock_;
    auto timeout = caretReadTimeout;
    auto reader = [race, source]() -> asio::awaitable<void> {
        std::optional<IndicatorRect> value;
        try {
            value = co_await source->readFocusedCaretRect();
        } catch (...) {
        }
        race->decide(value);
    };
    auto timer = [race, clock, timeout]() -> asio::awaitable<void> {
        try {
            co_await clock->sleep(timeout);
        } catch (const quill::CancellationError&) {
            co_return;
        }
        race->decide(std::nullopt);
    };
    quill::spawn(reader);
    auto timerTask = quill::spawn(timer);
    ++readsInFlight_;
    co_await race->done->waitIgnoringCancellation();
    --readsInFlight_;
    timerTask.cancel();
    auto rect = race->answer;
    if (!rect || !rect->isFinite()) co_return std::nullopt;
    co_return convertAccessibilityRect(*rect);
}

IndicatorRect RecordingOverlayFocusResolver::convertAccessibilityRect(const IndicatorRect& r) const {
    if (!screens_) return r;
    for (const auto& screen : screens_->screens()) {
        double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
        IndicatorRect candidate{r.x / ratio, r.y / ratio, r.width / ratio, r.height / ratio};
        candidate.width = candidate.width <= 1 ? 1 : candidate.width;
        candidate.height = candidate.height <= 1 ? 1 : candidate.height;
        if (screen.frame.contains(candidate.midX(), candidate.midY()) || screen.frame.intersects(candidate))
            return candidate;
    }
    return r;
}

std::optional<IndicatorScreen> RecordingOverlayFocusResolver::screenContaining(const IndicatorRect& rect) const {
    if (!screens_) return std::nullopt;
    return quillmere::screenContaining(screens_->screens(), rect);
}

asio::awaitable<std::optional<bool>> RecordingOverlayFocusResolver::focusMatches(
    quill::UUID sessionID, std::shared_ptr<FocusTargetTracking> tracker, quill::Clock::Instant now) {
    if (cachedFocusMatch_ && cachedFocusMatch_->sessionID == sessionID && now - cachedFocusMatch_->resolvedAt < focusMatchInterval)
        co_return cachedFocusMatch_->matches;
    std::optional<bool> answer;
    if (tracker) answer = co_await tracker->focusMatchesRememberedTarget(sessionID);
    cachedFocusMatch_ = FocusMatchCache{sessionID, answer, now};
    co_return answer;
}

void RecordingOverlayFocusResolver::reset() {
    cachedCursorRect_.reset();
    lastCursorResolveDate_.reset();
    cachedFocusMatch_.reset();
}

} // namespace quillmere
