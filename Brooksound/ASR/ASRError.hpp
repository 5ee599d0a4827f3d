#pragma once
#include <exception>
#include <filesystem>
#include <string>

namespace brooksound {

// The speech recognizers' error, with the texts users read.
class ASRError : public std::exception {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message) {
        return ASRError(Kind::processingFailed, message, "ASR processing failed: " + message);
    }
    static ASRError unsupportedPlatform(const std::string& message) {
        return ASRError(Kind::unsupportedPlatform, message, message);
    }
    static ASRError streamingConversionFailed(const std::string& underlying) {
        return ASRError(Kind::streamingConversionFailed, underlying, "Streaming audio conversion failed: " + underlying);
    }
    static ASRError fileAccessFailed(const std::filesystem::path& url, const std::string& underlying) {
        return ASRError(Kind::fileAccessFailed, underlying,
                        "Failed to access audio file at " + url.string() + ": " + underlying);
    }
    static ASRError encoderInstantiationFailed(const std::string& message) {
        return ASRError(Kind::encoderInstantiationFailed, message, "Encoder ANE program failed to instantiate: " + message);
    }
    static ASRError notInitialized() {
        return ASRError(Kind::notInitialized, {}, "AsrManager not initialized. Call initialize() first.");
    }
    static ASRError invalidAudioData() {
        return ASRError(Kind::invalidAudioData, {}, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    }
    static ASRError modelLoadFailed() { return ASRError(Kind::modelLoadFailed, {}, "Failed to load Parakeet CoreML models."); }
    static ASRError modelCompilationFailed() {
        return ASRError(Kind::modelCompilationFailed, {}, "CoreML model compilation failed after recovery attempts.");
    }

    Kind kind() const { return kind_; }
    // The payload text (message, or the underlying error's description).
    const std::string& message() const { return message_; }
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ASRError(Kind kind, std::string message, std::string description)
        : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}
    Kind kind_;
    std::string message_;
    std::string description_;
};

} // namespace brooksound
