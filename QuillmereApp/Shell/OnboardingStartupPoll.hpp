#pragma once
#include <memory>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quillmere {

class AppStore;

// What the start-up poll needs of the onboarding window's controller.
class OnboardingWindowShowing {
public:
    virtual ~OnboardingWindowShowing() = default;
    virtual void showWindow() = 0;
};

// On the main executor: waits (checking every 0.12 s, the first time at once) until the store has loaded,
// then opens onboarding once if it was never completed. The controller is held only weakly until then.
quill::Task<void> startOnboardingStartupPoll(std::weak_ptr<OnboardingWindowShowing> controller,
                                             std::shared_ptr<AppStore> store, std::shared_ptr<quill::Clock> clock);

} // namespace quillmere
