#include "QuillmereApp/Store/FeatureStates.hpp"

#include <algorithm>

namespace quillmere {

void AppAlertState::enqueue(AppAlert alert) {
    if (std::any_of(queue_.begin(), queue_.end(), [&](const AppAlert& queued) { return queued.id == alert.id; })) return;
    queue_.push_back(std::move(alert));
    notify(Property::queue);
}

void AppAlertState::dismiss(const quill::UUID& id) {
    std::erase_if(queue_, [&](const AppAlert& queued) { return queued.id == id; });
    notify(Property::queue);
}

} // namespace quillmere
