#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brooksound {

// Timings of one recognition run.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    std::string summary() const;
    friend bool operator==(const ASRPerformanceMetrics&, const ASRPerformanceMetrics&) = default;
};

void to_json(nlohmann::json& j, const ASRPerformanceMetrics& m);
void from_json(const nlohmann::json& j, ASRPerformanceMetrics& m); // requires the six timing keys

} // namespace brooksound
