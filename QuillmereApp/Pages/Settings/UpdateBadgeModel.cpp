#include "QuillmereApp/Pages/Settings/UpdateBadgeModel.hpp"

#include "Platform/Concurrency.hpp"

namespace quillmere {

UpdateBadgeModel::~UpdateBadgeModel() {
    if (tooltipTask_) tooltipTask_->cancel();
}

void UpdateBadgeModel::setHovering(bool hovering) {
    isHovering_ = hovering;
    if (tooltipTask_) tooltipTask_->cancel();
    if (!hovering) {
        setShowsTooltip(false);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto clock = clock_;
    // A delay that already woke but was superseded must not show the card early.
    auto generation = ++generation_;
    tooltipTask_ = quill::spawn(quill::mainExecutor(), [this, alive, clock, generation]() -> asio::awaitable<void> {
        bool interrupted = false;
        try {
            co_await clock->sleepSeconds(tooltipDelaySeconds);
        } catch (const quill::CancellationError&) {
            interrupted = true;
        }
        if (interrupted || alive.expired() || generation != generation_) co_return;
        if (isHovering_) setShowsTooltip(true);
    });
}

void UpdateBadgeModel::disappear() {
    ++generation_;
    if (tooltipTask_) tooltipTask_->cancel();
}

void UpdateBadgeModel::click(const SettingsNotificationPoster& post) {
    if (post) post(checkForUpdatesNotification);
}

} // namespace quillmere
