#pragma once
#include <stdexcept>
#include <string>

namespace brooksound {

// Errors of the chunked diarizer, its segmentation runner and the aligned-memory routines.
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
        case Code::notInitialized: return "Diarization system not initialized. Call initialize() first.";
        case Code::modelDownloadFailed: return "Failed to download required models.";
        case Code::modelCompilationFailed: return "Failed to compile CoreML models.";
        case Code::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
        case Code::invalidAudioData: return "Invalid audio data provided.";
        case Code::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
        case Code::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
        }
        return message;
    }
    Code code_;
};

}  // namespace brooksound
