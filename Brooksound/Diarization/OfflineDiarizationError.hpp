#pragma once
#include <stdexcept>
#include <string>

namespace brooksound {

// The one error type of the offline diarizer; its description is a fixed prefix and the detail.
class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Code { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected };

    OfflineDiarizationError(Code code, std::string detail)
        : std::runtime_error(describe(code, detail)), code_(code), detail_(std::move(detail)) {}

    static OfflineDiarizationError modelNotLoaded(std::string d) { return {Code::modelNotLoaded, std::move(d)}; }
    static OfflineDiarizationError invalidConfiguration(std::string d) { return {Code::invalidConfiguration, std::move(d)}; }
    static OfflineDiarizationError invalidBatchSize(std::string d) { return {Code::invalidBatchSize, std::move(d)}; }
    static OfflineDiarizationError processingFailed(std::string d) { return {Code::processingFailed, std::move(d)}; }
    static OfflineDiarizationError exportFailed(std::string d) { return {Code::exportFailed, std::move(d)}; }
    static OfflineDiarizationError noSpeechDetected() { return {Code::noSpeechDetected, {}}; }

    Code code() const { return code_; }
    const std::string& detail() const { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    static std::string describe(Code code, const std::string& detail) {
        switch (code) {
        case Code::modelNotLoaded: return "Model not loaded: " + detail;
        case Code::invalidConfiguration: return "Invalid configuration: " + detail;
        case Code::invalidBatchSize: return "Invalid batch size: " + detail;
        case Code::processingFailed: return "Processing failed: " + detail;
        case Code::exportFailed: return "Failed to export data: " + detail;
        case Code::noSpeechDetected: return "No speech detected in audio";
        }
        return detail;
    }
    Code code_;
    std::string detail_;
};

} // namespace brooksound
