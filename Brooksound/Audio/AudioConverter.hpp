#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFormat.hpp"

namespace brooksound {

class AudioConverterError : public std::exception {
public:
    enum class Kind { conversionFailed, failedToCreateConverter, failedToCreateBuffer, failedToCreateSourceFormat };

    // `detail` is the underlying library's description, when there is one.
    static AudioConverterError conversionFailed(std::optional<std::string> detail) {
        return {Kind::conversionFailed, std::move(detail)};
    }
    static AudioConverterError failedToCreateConverter() { return {Kind::failedToCreateConverter, std::nullopt}; }
    static AudioConverterError failedToCreateBuffer() { return {Kind::failedToCreateBuffer, std::nullopt}; }
    static AudioConverterError failedToCreateSourceFormat() { return {Kind::failedToCreateSourceFormat, std::nullopt}; }

    Kind kind() const { return kind_; }
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    AudioConverterError(Kind kind, std::optional<std::string> detail);
    Kind kind_;
    std::string description_;
};

// Brings audio of any format, channel count and rate to mono 32-bit float samples at one target rate.
// Holds no mutable state: one converter may be used from any thread.
class AudioConverter {
public:
    // An absent format means 32-bit float, 16000 Hz, mono, deinterleaved.
    explicit AudioConverter(std::optional<quill::audio::AudioFormat> targetFormat = std::nullopt, bool debug = false);
    static AudioConverter initWithSampleRate(double sampleRate, bool debug = false);

    const quill::audio::AudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    // Whole files; errors of the file reader are thrown as they are (quill::audio::AudioError).
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    std::vector<float> resampleAudioFileAtPath(const std::string& path) const;
    // The file path over any reader; reads blocks of max(4096, file rate) frames.
    std::vector<float> resampleAudioFile(quill::audio::AudioFileReading& file) const;

    std::vector<float> resampleBuffer(const quill::audio::AudioBuffer& buffer) const;
    std::vector<float> resample(const std::vector<float>& samples, double sampleRate) const;
    std::vector<float> resampleSamples(const std::vector<float>& samples, double sourceRate, double destinationRate) const;
    // `destination` is mono, 32-bit float, deinterleaved.
    std::vector<float> convertBuffer(const quill::audio::AudioBuffer& buffer,
                                     const quill::audio::AudioFormat& destination) const;

    bool matchesTargetFormat(const quill::audio::AudioFormat& format) const;

private:
    std::vector<float> manualResample(const quill::audio::AudioBuffer& buffer,
                                      const quill::audio::AudioFormat& destination) const;

    AppLogger logger_;
    quill::audio::AudioFormat targetFormat_;
    bool debug_;
};


} // namespace brooksound
