#include "QuillmereApp/Store/IdleModelRelease.hpp"

namespace quillmere {

asio::awaitable<void> applyIdleModelReleaseInterval(int minutes,
                                                    std::vector<std::shared_ptr<IdleModelReleaseConfiguring>> targets,
                                                    std::function<asio::awaitable<void>(int)> setPreviewInterval) {
    for (const auto& target : targets)
        if (target) co_await target->setIdleReleaseInterval(minutes);
    if (setPreviewInterval) co_await setPreviewInterval(minutes);
}

} // namespace quillmere
