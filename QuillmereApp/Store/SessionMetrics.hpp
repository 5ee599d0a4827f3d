#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Pipeline/PipelineStep.hpp"
#include "QuillmereApp/Session/TranscriptionStage.hpp"

namespace quillmere {

// Whole milliseconds from the date to now (halves away from zero); 0 without a date or for a future one.
std::int64_t millisecondsSince(const std::optional<quill::Clock::WallTime>& date, quill::Clock::WallTime now);
// Seconds from the date to now, 0 when negative.
double secondsSince(quill::Clock::WallTime date, quill::Clock::WallTime now);
std::map<std::string, double> stepDurationsByName(const std::map<PipelineStepID, double>& durations);
std::map<std::string, double> stageDurationsByName(const std::map<TranscriptionStageID, double>& durations);

} // namespace quillmere
