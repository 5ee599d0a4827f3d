#include "Brooksound/Models/HubSession.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brooksound {
namespace {

class SystemHubClock final : public HubClock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds, quill::HttpCancellation* cancellation) override {
        std::mutex m;
        std::condition_variable cv;
        bool woken = false;
        std::uint64_t id = 0;
        if (cancellation)
            id = cancellation->addObserver([&] {
                std::lock_guard lock(m);
                woken = true;
                cv.notify_all();
            });
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return woken; });
        }
        if (cancellation) cancellation->removeObserver(id);
        if (cancellation && cancellation->isCancelled())
            throw quill::HttpError(quill::HttpErrorCode::cancelled, "The wait was cancelled.");
    }
};

} // namespace

std::shared_ptr<HubClock> systemHubClock() {
    static auto clock = std::make_shared<SystemHubClock>();
    return clock;
}

HubClock& HubSession::clockOrSystem() const { return clock ? *clock : *systemHubClock(); }

} // namespace brooksound
