#pragma once
#include <memory>

#include "Platform/Net/Http.hpp"

namespace brooksound {

// Time as the hub client sees it: retry waits and stall windows. Tests replace it with virtual time.
class HubClock {
public:
    virtual ~HubClock() = default;
    // Seconds on a steady scale.
    virtual double now() = 0;
    // Waits, ending early with a cancellation error when `cancellation` fires.
    virtual void sleep(double seconds, quill::HttpCancellation* cancellation) = 0;
};

std::shared_ptr<HubClock> systemHubClock();

// What the hub client's requests go through: connection settings, the caller's cancellation and the clock.
struct HubSession {
    quill::HttpSessionConfiguration configuration;
    std::shared_ptr<quill::HttpCancellation> cancellation; // empty: not cancellable
    std::shared_ptr<HubClock> clock;                       // empty: the system clock

    HubClock& clockOrSystem() const;
};

// The process-wide session: proxies from the environment, read once.
const HubSession& sharedDownloadSession();

} // namespace brooksound
