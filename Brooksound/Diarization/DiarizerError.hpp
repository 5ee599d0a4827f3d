#pragma once
#include <stdexcept>
#include <string>

namespace brooksound {

// Errors of the diarizers.
class DiarizerError : public std::runtime_error {
public:
    enum class Code {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    explicit DiarizerError(Code code, const std::string& message = {})
        : std::runtime_error(describe(code, message)), code_(code) {}
    static DiarizerError processingFailed(const std::string& message) { return DiarizerError(Code::processingFailed, message); }

    Code code() const { return code_; }

private:
    static std::string describe(Code code, const std::string& message) {
        switch (code) {
        case Code::processingFailed: return "Processing failed: " + message;
        case Code::notInitialized: return "Diarizer is not initialized";
        case Code::modelDownloadFailed: return "Model download failed";
        case Code::modelCompilationFailed: return "Model compilation failed";
        case Code::embeddingExtractionFailed: return "Embedding extraction failed";
        case Code::invalidAudioData: return "Invalid audio data";
        case Code::memoryAllocationFailed: return "Memory allocation failed";
        case Code::invalidArrayBounds: return "Invalid array bounds";
        }
        return message;
    }
    Code code_;
};

}  // namespace brooksound
