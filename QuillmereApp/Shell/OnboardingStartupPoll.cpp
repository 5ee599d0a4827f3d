#include "QuillmereApp/Shell/OnboardingStartupPoll.hpp"

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

quill::Task<void> startOnboardingStartupPoll(std::weak_ptr<OnboardingWindowShowing> controller,
                                             std::shared_ptr<AppStore> store, std::shared_ptr<quill::Clock> clock) {
    return quill::spawn(quill::mainExecutor(), [controller, store, clock]() -> asio::awaitable<void> {
        const auto shower = controller.lock();
        if (!shower) co_return;
        for (;;) {
            if (store->hasLoadedInitialData()) break;
            // A cancelled task ends here: retrying a sleep that keeps failing would spin.
            co_await clock->sleepSeconds(0.12);
        }
        if (!store->config().onboardingCompleted) shower->showWindow();
    });
}

} // namespace quillmere
