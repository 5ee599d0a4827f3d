#pragma once
#include <stdexcept>
#include <string>

namespace quill::ml {

enum class MLErrorCode {
    fileNotFound,
    unsupportedFormat,
    malformedProgram,
    unsupportedOperation,
    invalidWeights,
    missingInput,
    typeMismatch,
    shapeMismatch,
    outputBackingMismatch,
    invalidState,
    invalidArgument,
    runtime,
};

const char* mlErrorCodeName(MLErrorCode code);

// Every failure of the model runtime: loading, validation and prediction.
class MLModelError : public std::runtime_error {
public:
    MLModelError(MLErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    MLErrorCode code() const { return code_; }

private:
    MLErrorCode code_;
};

}  // namespace quill::ml
