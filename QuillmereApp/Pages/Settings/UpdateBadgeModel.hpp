#pragma once
#include <algorithm>
#include <memory>
#include <optional>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"
#include "QuillmereApp/Store/Observable.hpp"

namespace quillmere {

enum class UpdateBadgeProperty { showsTooltip };

// The sidebar's "Update" pill: its sizes and the delayed tooltip card.
class UpdateBadgeModel final : public Observable<UpdateBadgeProperty> {
public:
    static constexpr double tooltipDelaySeconds = 0.12;
    static constexpr double tooltipWidth = 190;
    static constexpr const char* accessibilityLabel = "Update available";

    explicit UpdateBadgeModel(std::shared_ptr<quill::Clock> clock) : clock_(std::move(clock)) {}
    ~UpdateBadgeModel();

    static double cornerRadius(double size) { return std::min(size * 0.25, 8.0); }
    static double dotDiameter(double size) { return size * 0.32; }

    bool isHovering() const { return isHovering_; }
    bool showsTooltip() const { return showsTooltip_; }

    // Entering starts the delay (restarting any running one); leaving cancels it and hides the card.
    void setHovering(bool hovering);
    // The badge left the window: a pending show is dropped; the card state stays as it is.
    void disappear();
    static void click(const SettingsNotificationPoster& post);

private:
    void setShowsTooltip(bool value) { assign(showsTooltip_, value, Property::showsTooltip); }

    std::shared_ptr<quill::Clock> clock_;
    bool isHovering_ = false;
    bool showsTooltip_ = false;
    unsigned generation_ = 0;
    std::optional<quill::Task<void>> tooltipTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere
