#include "QuillmereApp/Store/SessionMetrics.hpp"

#include <cmath>

namespace quillmere {

double secondsSince(quill::Clock::WallTime date, quill::Clock::WallTime now) {
    double seconds = std::chrono::duration<double>(now - date).count();
    return seconds < 0 ? 0 : seconds;
}

std::int64_t millisecondsSince(const std::optional<quill::Clock::WallTime>& date, quill::Clock::WallTime now) {
    if (!date) return 0;
    return static_cast<std::int64_t>(std::round(secondsSince(*date, now) * 1000));
}

std::map<std::string, double> stepDurationsByName(const std::map<PipelineStepID, double>& durations) {
    std::map<std::string, double> named;
    for (const auto& [id, seconds] : durations) named[std::string(toString(id))] = seconds;
    return named;
}

std::map<std::string, double> stageDurationsByName(const std::map<TranscriptionStageID, double>& durations) {
    std::map<std::string, double> named;
    for (const auto& [id, seconds] : durations) named[std::string(enumName(id))] = seconds;
    return named;
}

} // namespace quillmere
