#pragma once
#include <cstdint>
#include <string>

namespace brooksound {

// Named intervals around long runs (clustering, model calls) for a tracing tool. This build carries no
// tracer, so intervals cost nothing and leave results alone; the names stay at the call sites.
class Signposter {
public:
    struct Interval {
        uint64_t id = 0;
    };

    Signposter() = default;
    Signposter(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    Interval beginInterval(const char* /*name*/) const { return {}; }
    void endInterval(const char* /*name*/, Interval /*interval*/) const {}

    // Ends the interval when the scope is left, on every return path.
    class Scope {
    public:
        Scope(const Signposter& signposter, const char* name)
            : signposter_(signposter), name_(name), interval_(signposter.beginInterval(name)) {}
        ~Scope() { signposter_.endInterval(name_, interval_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const Signposter& signposter_;
        const char* name_;
        Interval interval_;
    };

private:
    std::string subsystem_;
    std::string category_;
};

inline constexpr const char* kDiarizationSignpostSubsystem = "com.brooksound.diarization";
inline constexpr const char* kPointsOfInterestCategory = "PointsOfInterest";

} // namespace brooksound
