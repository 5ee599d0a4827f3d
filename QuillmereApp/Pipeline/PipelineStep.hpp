#pragma once
#include <string>

namespace quillmere {

// A post-processing step, as session results name it.
enum class PipelineStepID { dictionary, findReplace, openAIRewrite };

// A step that failed without stopping the pipeline.
struct PipelineStepFailure {
    PipelineStepID stepID = PipelineStepID::dictionary;
    // The error's user-facing description.
    std::string message;
    friend bool operator==(const PipelineStepFailure&, const PipelineStepFailure&) = default;
};

} // namespace quillmere
