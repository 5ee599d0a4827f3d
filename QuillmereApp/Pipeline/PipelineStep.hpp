#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Pipeline/PipelineProfile.hpp"

namespace quillmere {

// Stored in session results and the history as "dictionary", "findReplace" and "openAIRewrite".
enum class PipelineStepID { dictionary, findReplace, openAIRewrite };
enum class PipelineStepSkipReason { disabled, noRules, missingCredential, notApplicable };
enum class PipelineFailurePolicy { stopPipeline, continuePipeline };

std::string_view toString(PipelineStepID id);
std::string_view toString(PipelineStepSkipReason reason);
std::optional<PipelineStepID> pipelineStepIDFromString(std::string_view text);
std::optional<PipelineStepSkipReason> pipelineStepSkipReasonFromString(std::string_view text);

struct PipelineStepSkip {
    PipelineStepID stepID = PipelineStepID::dictionary;
    PipelineStepSkipReason reason = PipelineStepSkipReason::noRules;
    friend bool operator==(const PipelineStepSkip&, const PipelineStepSkip&) = default;
};

struct PipelineStepFailure {
    PipelineStepID stepID = PipelineStepID::dictionary;
    // The error's user-facing description.
    std::string message;
    friend bool operator==(const PipelineStepFailure&, const PipelineStepFailure&) = default;
};

// Reading fails (nlohmann::json exceptions) on a missing key or a string that names no case.
void to_json(nlohmann::json& json, PipelineStepID value);
void from_json(const nlohmann::json& json, PipelineStepID& value);
void to_json(nlohmann::json& json, PipelineStepSkipReason value);
void from_json(const nlohmann::json& json, PipelineStepSkipReason& value);
void to_json(nlohmann::json& json, const PipelineStepSkip& value);
void from_json(const nlohmann::json& json, PipelineStepSkip& value);
void to_json(nlohmann::json& json, const PipelineStepFailure& value);
void from_json(const nlohmann::json& json, PipelineStepFailure& value);

// Handed to every step; filled by the caller.
struct PipelineContext {
    quill::UUID sessionID;
    // The transcription model's key.
    std::string modelID;
    std::chrono::system_clock::time_point createdAt = std::chrono::system_clock::now();
};

// What one pipeline run returns.
struct ProcessedTextResult {
    std::string text;
    // Seconds spent in apply, for every step that ran (succeeded or failed).
    std::map<PipelineStepID, double> stepDurations;
    // Steps whose output differed from their input, in run order.
    std::vector<PipelineStepID> appliedSteps;
    std::vector<PipelineStepSkip> skippedSteps;
    // Failures that did not stop the run, in run order.
    std::vector<PipelineStepFailure> failedSteps;
    friend bool operator==(const ProcessedTextResult&, const ProcessedTextResult&) = default;
};

// One post-processing step. The runner holds steps only through this interface.
class PipelineStep {
public:
    virtual ~PipelineStep() = default;
    virtual PipelineStepID id() const = 0;
    // Lower runs first.
    virtual int priority() const = 0;
    virtual PipelineFailurePolicy failurePolicy(const PipelineProfile& profile) const = 0;
    // With a reason the step is not run.
    virtual std::optional<PipelineStepSkipReason> skipReason(const PipelineProfile& profile) const = 0;
    virtual asio::awaitable<std::string> apply(std::string text, PipelineProfile profile, PipelineContext context) = 0;
};

} // namespace quillmere
