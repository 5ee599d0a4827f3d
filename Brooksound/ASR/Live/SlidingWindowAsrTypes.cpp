#include "Brooksound/ASR/Live/SlidingWindowAsrTypes.hpp"

#include <algorithm>
#include <cmath>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"

namespace brooksound {

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    static const SlidingWindowAsrConfig value{};
    return value;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::lowLatency() {
    static const SlidingWindowAsrConfig value{11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt};
    return value;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkSeconds, double confirmationThreshold) {
    return {chunkSeconds, std::min(chunkSeconds * 0.5, 1.0), 2.0, 2.0, 10.0, confirmationThreshold, std::nullopt,
            std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::customThresholdFirst(double confirmationThreshold, double chunkSeconds) {
    return custom(chunkSeconds, confirmationThreshold);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::withTdtConfig(std::optional<TdtConfig> config) const {
    auto copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::withLanguage(std::optional<Language> value) const {
    auto copy = *this;
    copy.language = value;
    return copy;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config = ASRConfig::defaultConfig();
    config.tdtConfig = tdtConfig.value_or(TdtConfig::defaultConfig());
    return config;
}

namespace {
// Truncation of a finite value that fits; anything else counts as zero samples (refused by validate()).
int64_t toSamples(double seconds) {
    const double v = seconds * SlidingWindowAsrConfig::kSampleRate;
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
    return static_cast<int64_t>(v);
}
}  // namespace

int64_t SlidingWindowAsrConfig::chunkSamples() const { return toSamples(chunkSeconds); }
int64_t SlidingWindowAsrConfig::leftSamples() const { return toSamples(leftContextSeconds); }
int64_t SlidingWindowAsrConfig::rightSamples() const { return toSamples(rightContextSeconds); }
int64_t SlidingWindowAsrConfig::totalWindowSamples() const { return leftSamples() + chunkSamples() + rightSamples(); }

void SlidingWindowAsrConfig::validate() const {
    const std::pair<const char*, double> values[] = {
        {"chunkSeconds", chunkSeconds},
        {"leftContextSeconds", leftContextSeconds},
        {"rightContextSeconds", rightContextSeconds},
        {"minContextForConfirmation", minContextForConfirmation},
        {"confirmationThreshold", confirmationThreshold},
    };
    for (const auto& [name, value] : values)
        if (!std::isfinite(value))
            throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must be a finite number");
    if (chunkSamples() < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + shortestDecimal(chunkSeconds) +
                                                          "s is shorter than one sample at 16 kHz");
    const int64_t n = totalWindowSamples();
    if (n > kMaxWindowSamples) {
        const double s = leftContextSeconds + chunkSeconds + rightContextSeconds;
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " + shortestDecimal(s) + "s (" +
            std::to_string(n) + " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    }
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {Code::streamAlreadyExists, "A stream already exists for source: " + std::string(toString(source))};
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
    return {Code::audioBufferProcessingFailed, "Audio buffer processing failed: " + errorDescription(error), error};
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr error) {
    return {Code::audioConversionFailed, "Audio conversion failed: " + errorDescription(error), error};
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr error) {
    return {Code::modelProcessingFailed, "Model processing failed: " + errorDescription(error), error};
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    return {Code::invalidConfiguration, "Invalid configuration: " + message};
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Code::modelsNotLoaded, "ASR models have not been loaded"};
}
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Code::bufferOverflow, "Audio buffer overflow occurred"};
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> out;
    for (const auto& t : tokenTimings) out.push_back(t.token);
    return out;
}

}  // namespace brooksound
