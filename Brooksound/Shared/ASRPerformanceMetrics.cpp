#include "Brooksound/Shared/ASRPerformanceMetrics.hpp"

#include <cstdio>

namespace brooksound {
namespace {
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}
} // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string gpu = gpuUtilization ? format("%.1f%%", *gpuUtilization) : "N/A";
    return "Performance Metrics:\n- Preprocessor: " + format("%.3f", preprocessorTime) + "s\n- Encoder: " +
           format("%.3f", encoderTime) + "s\n- Decoder: " + format("%.3f", decoderTime) + "s\n- Total: " +
           format("%.3f", totalProcessingTime) + "s\n- RTFx: " + format("%.1f", rtfx) + "x real-time\n- Peak Memory: " +
           format("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: " + gpu;
}

void to_json(nlohmann::json& j, const ASRPerformanceMetrics& m) {
    j = nlohmann::json{{"preprocessorTime", m.preprocessorTime},
                       {"encoderTime", m.encoderTime},
                       {"decoderTime", m.decoderTime},
                       {"totalProcessingTime", m.totalProcessingTime},
                       {"rtfx", m.rtfx},
                       {"peakMemoryMB", m.peakMemoryMB}};
    if (m.gpuUtilization) j["gpuUtilization"] = *m.gpuUtilization;
}

void from_json(const nlohmann::json& j, ASRPerformanceMetrics& m) {
    // at() throws for a missing key, get() for a wrong type: both fail the decode.
    m.preprocessorTime = j.at("preprocessorTime").get<double>();
    m.encoderTime = j.at("encoderTime").get<double>();
    m.decoderTime = j.at("decoderTime").get<double>();
    m.totalProcessingTime = j.at("totalProcessingTime").get<double>();
    m.rtfx = j.at("rtfx").get<float>();
    m.peakMemoryMB = j.at("peakMemoryMB").get<float>();
    if (auto it = j.find("gpuUtilization"); it != j.end() && !it->is_null()) {
        m.gpuUtilization = it->get<float>();
    } else {
        m.gpuUtilization.reset();
    }
}

} // namespace brooksound
