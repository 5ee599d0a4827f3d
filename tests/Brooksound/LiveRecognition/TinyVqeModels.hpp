#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace vqetest {

// What the tiny enhancement model puts out as "enhanced".
enum class Enhanced {
    delayLine, // mic + ref, exactly 256 samples late, through the state "h"
    half,      // the first N/2 samples of mic
    doubled,   // mic twice (2N values)
    float16,   // mic as fp16
};

// A model with inputs "mic" and "ref" of [1, N] and a state "in_h"/"out_h" of [1, 256]. A first mic sample
// of 100 or more makes the prediction fail (a gather index out of range).
std::filesystem::path writeModel(const std::filesystem::path& folder, int64_t samplesPerCall,
                                 Enhanced enhanced = Enhanced::delayLine);

// A program text for contract checks: `params` and `outputs` as given, each output a slice of "mic".
std::filesystem::path writeRaw(const std::filesystem::path& folder, const std::string& params, const std::string& body,
                               const std::string& outputs);

} // namespace vqetest
